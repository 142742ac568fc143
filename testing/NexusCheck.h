#pragma once
// NeXus files read by h5py, the way the Python lab stack reads them: the
// script nexus/tests/check_nexus.py compares each with its data file.
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

namespace orv::test {

// The script's exit code when h5py or numpy is missing.
inline constexpr int kH5pyMissing = 77;

// Runs the script with the interpreter python on its arguments ("FILE.nxs
// FILE.ovd ... [--raw RAW.ovd]"); its exit code, and what it printed in output.
inline int CheckWithH5py(const std::string& python, const std::string& script,
                         const std::vector<std::string>& args, std::string& output) {
    std::string cmd = "'" + python + "' '" + script + "'";
    for (const auto& a : args)
        cmd += " '" + a + "'";
    cmd += " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        output.append(buf, n);
    const int status = ::pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace orv::test

// In a test: the files pass h5py's reading, or the test is skipped when
// python3-h5py is not installed.
#define ORV_EXPECT_H5PY_READS(...)                                                           \
    do {                                                                                     \
        std::string h5pyOut_;                                                                \
        const int h5pyRc_ =                                                                  \
            orv::test::CheckWithH5py(ORV_PYTHON3, ORV_NEXUS_CHECK, {__VA_ARGS__}, h5pyOut_); \
        if (h5pyRc_ == orv::test::kH5pyMissing) GTEST_SKIP() << h5pyOut_;                    \
        EXPECT_EQ(h5pyRc_, 0) << h5pyOut_;                                                   \
    } while (0)
