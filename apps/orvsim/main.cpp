// orvsim: starts a bench of simulated serial instruments on pseudo-terminals
// and serves them until Ctrl+C.
//
//   orvsim BENCHFILE [--env FILE] [--realtime]
//
// Prints one line per instrument, "COM<n> <kind> <device path>"; with --env
// also writes "ORV_COM<n>=<device path>" lines to FILE for scripts to source.
// --realtime serves the instruments at a real-time priority where allowed,
// so that their timing holds on a busy machine.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "Bench.h"
#include "SimHost.h"

namespace {

const char* kUsage =
    "usage: orvsim BENCHFILE [--env FILE] [--realtime]\n"
    "  Starts the simulated instruments of BENCHFILE, each on a pseudo-terminal,\n"
    "  prints \"COM<n> <kind> <device>\" for each and serves them until Ctrl+C.\n"
    "  --env FILE   also write ORV_COM<n>=<device> lines to FILE\n"
    "  --realtime   serve at a real-time priority where the system allows it\n"
    "  --version    print the version\n"
    "exit codes: 0 stopped by a signal, 1 the bench could not start, 2 usage\n";

int Usage() {
    std::cerr << kUsage;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string benchFile;
    std::string envFile;
    bool realtime = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--env" && i + 1 < argc) {
            envFile = argv[++i];
        } else if (arg == "--realtime") {
            realtime = true;
        } else if (arg == "-h" || arg == "--help") {
            std::cout << kUsage;
            return 0;
        } else if (arg == "--version") {
            std::cout << "orvsim " ORV_VERSION "\n";
            return 0;
        } else if (benchFile.empty() && !arg.empty() && arg[0] != '-') {
            benchFile = arg;
        } else {
            return Usage();
        }
    }
    if (benchFile.empty()) return Usage();

    // Ctrl+C and kill are taken by sigwait below; block them before the host
    // thread starts so that it inherits the mask.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    try {
        orv::sim::SimHost host;
        std::vector<orv::sim::BenchInstrument> bench;
        std::string err;
        if (!orv::sim::LoadBench(benchFile, host, bench, err)) {
            std::cerr << "orvsim: " << err << "\n";
            return 1;
        }
        if (bench.empty()) {
            std::cerr << "orvsim: " << benchFile << ": no instruments\n";
            return 1;
        }
        host.SetRealtime(realtime);
        host.Start();
        for (const auto& b : bench)
            std::cout << "COM" << b.com << " " << b.name << " " << b.devicePath << "\n";
        std::cout.flush();
        if (!envFile.empty()) {
            std::ofstream env(envFile, std::ios::trunc);
            for (const auto& b : bench)
                env << "ORV_COM" << b.com << "=" << b.devicePath << "\n";
            if (!env.flush()) {
                std::cerr << "orvsim: " << envFile << ": cannot be written\n";
                return 1;
            }
        }
        std::cerr << "orvsim: running; Ctrl+C stops\n";
        int sig = 0;
        sigwait(&stop, &sig);
        host.Stop();
        if (!envFile.empty()) std::remove(envFile.c_str());
    } catch (const std::exception& e) {
        std::cerr << "orvsim: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
