// Sanitizer settings every fuzzer starts with (the environment may still
// override them). A small quarantine keeps freed memory coming back instead
// of fresh pages, so a long run neither pays a page fault per allocation nor
// creeps up to the memory limit with memory that is already free; shorter
// allocation stacks make each allocation cheaper. Use-after-free is still
// caught for recently freed blocks.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=16:malloc_context_size=10";
}
