// Leaks of the system's font and display libraries, which Qt loads and never
// frees; they are not ours to mend. Link this file into Qt test programs.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libfreetype.so\n"
           "leak:libdbus-1.so\n";
}
