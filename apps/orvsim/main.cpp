// orvsim: starts a bench of simulated serial instruments on pseudo-terminals
// and serves them until Ctrl+C.
//
//   orvsim BENCHFILE [--env FILE] [--realtime] [--usb-socket PATH]
//
// Prints one line per instrument, "COM<n> <kind> <device path>", and one per
// simulated USB unit, "USB <kind> unit <n> <socket>"; with --env also writes
// "ORV_COM<n>=<device path>" lines (and "ORV_USB_SIM=<socket>" when the bench
// has USB units) to FILE for scripts to source. The USB units are served on
// a Unix-domain socket: PATH, or orvsim-usb-<pid>.sock in the temporary folder.
// --realtime serves the instruments at a real-time priority where allowed,
// so that their timing holds on a busy machine.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include <unistd.h>

#include "Bench.h"
#include "SimHost.h"
#include "UsbBenchFile.h"
#include "UsbSocket.h"

namespace {

const char* kUsage =
    "usage: orvsim BENCHFILE [--env FILE] [--realtime] [--usb-socket PATH]\n"
    "  Starts the simulated instruments of BENCHFILE, each serial one on a\n"
    "  pseudo-terminal and the USB units on one Unix-domain socket, prints\n"
    "  \"COM<n> <kind> <device>\" or \"USB <kind> unit <n> <socket>\" for each and\n"
    "  serves them until Ctrl+C.\n"
    "  --env FILE   also write ORV_COM<n>=<device> (and ORV_USB_SIM=<socket>) lines to FILE\n"
    "  --usb-socket PATH  serve the USB units on PATH (default: in the temporary folder)\n"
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
    std::string usbSocket;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--env" && i + 1 < argc) {
            envFile = argv[++i];
        } else if (arg == "--usb-socket" && i + 1 < argc) {
            usbSocket = argv[++i];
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
        // The USB units of the same file.
        auto usbBench = std::make_shared<orv::sim::SimUsbBench>();
        std::vector<orv::sim::UsbBenchUnit> usbUnits;
        {
            std::ifstream f(benchFile);
            std::stringstream text;
            text << f.rdbuf();
            if (!orv::sim::LoadUsbBenchText(text.str(), *usbBench, usbUnits, err)) {
                std::cerr << "orvsim: " << benchFile << ": " << err << "\n";
                return 1;
            }
        }
        if (bench.empty() && usbUnits.empty()) {
            std::cerr << "orvsim: " << benchFile << ": no instruments\n";
            return 1;
        }
        std::unique_ptr<orv::usb::UsbSocketServer> usbServer;
        if (!usbUnits.empty()) {
            bool hasPV320 = false;
            for (const auto& u : usbUnits)
                hasPV320 = hasPV320 || u.kind == "pv320";
            orv::sim::CoupleUsbBench(bench, *usbBench, hasPV320);
            if (usbSocket.empty()) {
                const char* tmp = std::getenv("TMPDIR");
                usbSocket = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvsim-usb-" +
                            std::to_string(getpid()) + ".sock";
            }
            usbServer = std::make_unique<orv::usb::UsbSocketServer>(usbBench, usbSocket);
            if (!usbServer->Start(err)) {
                std::cerr << "orvsim: " << err << "\n";
                return 1;
            }
        }
        host.SetRealtime(realtime);
        host.Start();
        for (const auto& b : bench)
            std::cout << "COM" << b.com << " " << b.name << " " << b.devicePath << "\n";
        for (const auto& u : usbUnits)
            std::cout << "USB " << u.kind << " unit " << u.unit << " " << usbSocket << "\n";
        std::cout.flush();
        if (!envFile.empty()) {
            std::ofstream env(envFile, std::ios::trunc);
            for (const auto& b : bench)
                env << "ORV_COM" << b.com << "=" << b.devicePath << "\n";
            if (usbServer) env << "ORV_USB_SIM=" << usbSocket << "\n";
            if (!env.flush()) {
                std::cerr << "orvsim: " << envFile << ": cannot be written\n";
                return 1;
            }
        }
        std::cerr << "orvsim: running; Ctrl+C stops\n";
        int sig = 0;
        sigwait(&stop, &sig);
        host.Stop();
        if (usbServer) usbServer->Stop();
        if (!envFile.empty()) std::remove(envFile.c_str());
    } catch (const std::exception& e) {
        std::cerr << "orvsim: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
