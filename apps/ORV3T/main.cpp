// ORV3T: the measurement program. With --run or --check it works without
// windows (Headless.h); otherwise it starts the desktop program.
#include <iostream>
#include <string>

#include "Headless.h"

#ifdef ORV_HAVE_DESKTOP
#include "Desktop.h"
#endif

int main(int argc, char** argv) {
    using namespace orv::headless;
    // --version is looked for before ParseArgs, so it answers even next to arguments ParseArgs
    // would reject.
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--version") {
            std::cout << "ORV3T " ORV_VERSION "\n";
            return kExitOk;
        }
    }
    Options opt;
    std::string err;
    // A bad command line prints its reason, then the usage text, and exits with kExitUsage (2).
    if (!ParseArgs(argc, argv, opt, err)) {
        std::cerr << "ORV3T: " << err << "\n" << UsageText();
        return kExitUsage;
    }
    switch (opt.mode) {
        case Options::Mode::Help:
            std::cout << UsageText();
            return kExitOk;
        case Options::Mode::Check:
            return RunCheck(opt, std::cout, std::cerr);
        case Options::Mode::Run:
            return RunMeasurement(opt, std::cout, std::cerr);
        // ParseArgs leaves the mode at Desktop when no headless argument is given; that case falls
        // out of the switch.
        case Options::Mode::Desktop:
            break;
    }
#ifdef ORV_HAVE_DESKTOP
    return RunDesktop(argc, argv);
#else
    // A build without the desktop treats a plain start as a usage error.
    std::cerr << "ORV3T: the desktop window is not built yet; use --run or --check.\n"
              << UsageText();
    return kExitUsage;
#endif
}
