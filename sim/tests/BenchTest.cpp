// Bench files: what orvsim accepts, what it refuses and why; and orvsim
// itself, started as the README shows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "Bench.h"
#include "ModMsComm.h"

using namespace orv;
using namespace orv::sim;

namespace {

// The result does not follow the order of the lines: bench[0] is the second line, the one without
// com=, which takes COM1 because the first line claims 3, and it also gets the defaults of 9600
// baud. Comments after # and blank lines add no instrument.
TEST(Bench, InstrumentsGetTheirPortsAndSettings) {
    SimHost host;
    std::vector<BenchInstrument> bench;
    std::string err;
    ASSERT_TRUE(
        LoadBenchText("# two meters\n"
                      "linemeter baud=19200 latency_ms=0.5 com=3\n"
                      "\n"
                      "  linemeter   delimiter=cr   # CR only\n",
                      host, bench, err))
        << err;
    ASSERT_EQ(bench.size(), 2u);
    EXPECT_EQ(bench[0].com, 1);  // the lowest free number
    EXPECT_EQ(bench[0].baud, 9600);
    // delimiter=cr makes the meter end its lines with CR alone, while the one without that setting
    // keeps CR LF, as bench[1] shows.
    EXPECT_EQ(bench[0].instrument->InputDelimiter(), "\r");
    EXPECT_EQ(bench[1].com, 3);
    EXPECT_EQ(bench[1].baud, 19200);
    EXPECT_EQ(bench[1].latencyMs, 0.5);
    EXPECT_EQ(bench[1].instrument->InputDelimiter(), "\r\n");
    // Each instrument gets its own device, and latency_ms reaches the host's faults for that
    // device, not only the bench entry.
    EXPECT_NE(bench[0].devicePath, bench[1].devicePath);
    EXPECT_EQ(host.FaultsOf(bench[1].devicePath).latencyMs, 0.5);
}

TEST(Bench, BadLinesAreRefusedWithTheirNumberAndReason) {
    const struct {
        const char* text;
        const char* err;  // how the message begins
    } cases[] = {
        {"voltmeter baud=9600\n", "line 1: unknown instrument 'voltmeter' (known: "},
        {"\nlinemeter baud\n", "line 2: 'baud' is not key=value"},
        {"linemeter baud=14400\n", "line 1: bad baud '14400'"},
        {"linemeter latency_ms=-1\n", "line 1: bad latency_ms '-1'"},
        {"linemeter com=9\n", "line 1: com must be 1..8, not '9'"},
        {"linemeter com=2\nlinemeter com=2\n", "line 2: COM2 is taken twice"},
        {"linemeter delimiter=TAB\n",
         "line 1: linemeter: delimiter must be CR, LF or CRLF, not 'TAB'"},
        {"linemeter speed=9600\n", "line 1: unknown setting 'speed' for linemeter"},
        {"linemeter\nlinemeter\nlinemeter\nlinemeter\nlinemeter\nlinemeter\nlinemeter\n"
         "linemeter\nlinemeter\n",
         "more than 8 instruments"},
    };
    for (const auto& c : cases) {
        SimHost host;
        std::vector<BenchInstrument> bench;
        std::string err;
        EXPECT_FALSE(LoadBenchText(c.text, host, bench, err)) << c.text;
        // rfind with position 0 only looks at the start, so this checks that err begins with the
        // expected text.
        EXPECT_EQ(err.rfind(c.err, 0), 0u) << err;
        EXPECT_TRUE(bench.empty());
    }
    SimHost host;
    std::vector<BenchInstrument> bench;
    std::string err;
    // A file that cannot be read is named with its path and no line number.
    EXPECT_FALSE(LoadBench("/nonexistent/bench.txt", host, bench, err));
    EXPECT_EQ(err, "/nonexistent/bench.txt: cannot be read");
}

#ifdef ORVSIM_PATH
TEST(Orvsim, ServesTheBenchUntilInterrupted) {
    // mkdtemp replaces the XXXXXX in place, so dir then holds the name of the directory it made.
    char dir[] = "/tmp/orvsimXXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string benchFile = std::string(dir) + "/bench.txt";
    const std::string envFile = std::string(dir) + "/env";
    std::ofstream(benchFile) << "linemeter baud=115200 latency_ms=0 com=4\n";
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // In the child, stdout goes into the pipe. _exit(127) is only reached if execl fails, so the
    // forked copy never goes on to run the remaining tests.
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::execl(ORVSIM_PATH, "orvsim", benchFile.c_str(), "--env", envFile.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    // Reading a byte at a time stops at the first newline and takes nothing from the lines after
    // it.
    while (::read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    ::close(out[0]);
    ASSERT_EQ(line.rfind("COM4 linemeter /dev/pts/", 0), 0u) << line;
    const std::string path = line.substr(std::string("COM4 linemeter ").size());

    // The env file is written before orvsim says it runs; wait for it by its content.
    std::string envLine;
    // Up to 500 tries 10 ms apart, about five seconds; an empty first line counts as not yet
    // written.
    for (int i = 0; i < 500 && envLine.empty(); ++i) {
        std::ifstream env(envFile);
        std::getline(env, envLine);
        if (envLine.empty()) ::usleep(10000);
    }
    EXPECT_EQ(envLine, "ORV_COM4=" + path);

    SetComDevicePath(4, path);
    ComPort* port = GetComPort(4);
    ASSERT_TRUE(OpenComPort(port, 115200, "N", 8, 1, 0)) << gCommLastErrorText;
    SendComText(port, "*IDN?\r\n");
    EXPECT_EQ(ReceiveComLine(port, "\r\n", TimeOfDay{2}, false), "ORVALIS,LINEMETER,1.0");
    CloseComPort(port);
    SetComDevicePath(4, "");

    ::kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // SIGINT must lead to an ordinary exit with code 0, not an end by the signal.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::remove(benchFile.c_str());
    std::remove(envFile.c_str());
    ::rmdir(dir);
}
#endif

}  // namespace
