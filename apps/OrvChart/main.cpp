// OrvChart: a measurement data file to a charted workbook and back.
//
//   OrvChart [FILE.ovd]                           the window (FILE shown at once)
//   OrvChart FILE.ovd -o OUT.xlsx [--no-chart] [--wide]
//                                                 convert without a window;
//                                                 --wide: up to 16383 Y points
//   OrvChart --to-ovd BOOK.xlsx -o OUT.ovd [--wide]  convert a workbook back
//   OrvChart FILE.ovd -o OUT.nxs                  the data file as a NeXus (HDF5) file
//   OrvChart --to-ovd FILE.nxs -o OUT.ovd         such a NeXus file back
//
// Without a window the exit code is 0 on success and 1 otherwise, with the
// reason on stderr (warnings go there too); 2 for a command line it does
// not understand; 130, 143 or 129 when Ctrl+C, SIGTERM or SIGHUP stopped it
// (nothing is left at the output then).
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CChartData.h"
#include "Error.h"
#include "ModChart.h"
#include "Nexus.h"
#include "StopSignals.h"
#include "UiServices.h"

#ifdef ORV_HAVE_DESKTOP
#include <QApplication>
#include <QFileInfo>

#include "QtUiServices.h"
#include "WorkbookWindow.h"
#include "frmOrvChart.h"
#endif

namespace {

const char* const kUsage =
    "usage: OrvChart [FILE.ovd|FILE.csv]\n"
    "       OrvChart FILE.ovd -o OUT.xlsx [--no-chart] [--wide]\n"
    "       OrvChart --to-ovd BOOK.xlsx -o OUT.ovd [--wide]\n"
    "       OrvChart FILE.ovd -o OUT.nxs\n"
    "       OrvChart --to-ovd FILE.nxs -o OUT.ovd\n";

const char* const kHelp =
    "\n"
    "Without -o: the OrvChart window, showing FILE at once when one is named.\n"
    "\n"
    "  -o, --output OUT  convert without a window and write OUT\n"
    "  --no-chart        the workbook without its chart sheet\n"
    "  --wide            accept up to 16383 Y points (a sheet's width) instead of 255\n"
    "                    (the most series a chart of the spreadsheet program shows),\n"
    "                    both ways\n"
    "  --to-ovd          convert the workbook BOOK.xlsx (sheets GraphData and\n"
    "                    GraphTitle), or a NeXus file FILE.nxs written by OrvChart or\n"
    "                    ORV3T, back to a data file\n"
    "\n"
    "An OUT ending in .nxs gets the data file as a NeXus (HDF5) file for h5py and\n"
    "the other Python tools: the grid with its axes and units, missing readings as\n"
    "NaN with a mask (--no-chart and --wide do not apply to it).\n"
    "\n"
    "  -h, --help        this text\n"
    "  --version         the program's version\n"
    "\n"
    "Exit codes: 0 converted; 1 not converted (the reason on stderr, nothing\n"
    "written at OUT); 2 a command line OrvChart does not understand; 130, 143,\n"
    "129 stopped by Ctrl+C, SIGTERM, SIGHUP (nothing written at OUT).\n";

struct Options {
    std::string input, output;
    bool toOvd = false, noChart = false, wide = false, help = false, version = false;
    std::string error;
};

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-o" || a == "--output") {
            if (i + 1 >= argc) {
                o.error = a + " needs a file name";
                return o;
            }
            o.output = argv[++i];
        } else if (a == "--to-ovd") {
            o.toOvd = true;
        } else if (a == "--no-chart") {
            o.noChart = true;
        } else if (a == "--wide") {
            o.wide = true;
        } else if (a == "-h" || a == "--help") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            o.error = "unknown option " + a;
            return o;
        } else if (o.input.empty()) {
            o.input = a;
        } else {
            o.error = "one input file only";
            return o;
        }
    }
    if ((o.toOvd || o.noChart || o.wide) && o.output.empty()) o.error = "-o OUT is needed";
    if (!o.output.empty() && o.input.empty()) o.error = "an input file is needed";
    return o;
}

bool IsNexusName(const std::string& name) {
    if (name.size() < 4) return false;
    std::string ext = name.substr(name.size() - 4);
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".nxs";
}

// The NeXus forms; false with the reason in err.
bool ConvertNexus(const Options& o, std::string& err) {
    try {
        orv::nexus::RunContext context;
        context.program = "OrvChart";
        if (o.toOvd)
            orv::nexus::WriteDataFile(o.input, o.output);
        else
            orv::nexus::WriteFromDataFile(o.input, o.output, context);
        return true;
    } catch (const std::exception& e) {
        err = e.what();
        return false;
    }
}

int RunCommand(const Options& o) {
    // Ctrl+C, SIGTERM and SIGHUP end the conversion at its next step; the
    // work file goes with it.
    orv::StopSignals stops;
    orv::ScriptedUi ui;  // nobody answers: messages are collected and printed
    orv::SetUi(&ui);
    std::string err;
    const int32_t maxY = o.wide ? orv::chart::kMaxYPointOfSheet : orv::chart::kMaxYPoint;
    const bool nexus = o.toOvd ? IsNexusName(o.input) : IsNexusName(o.output);
    const bool ok =
        nexus     ? ConvertNexus(o, err)
        : o.toOvd ? orv::chart::ConvertWorkbookToFile(o.input, o.output, err, maxY)
                  : orv::chart::ConvertFileToWorkbook(o.input, o.output, !o.noChart, err, maxY);
    orv::SetUi(nullptr);
    if (orv::StopSignals::Signal()) {
        std::fprintf(stderr, "OrvChart: stopped by %s; nothing written at %s\n",
                     orv::StopSignals::Name(), o.output.c_str());
        return orv::StopSignals::ExitCode();
    }
    for (const auto& s : ui.shown)
        if (s.text != err) std::fprintf(stderr, "OrvChart: %s\n", s.text.c_str());
    if (!ok) std::fprintf(stderr, "OrvChart: %s\n", err.c_str());
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = Parse(argc, argv);
    if (!o.error.empty()) {
        std::fprintf(stderr, "OrvChart: %s\n%s", o.error.c_str(), kUsage);
        return 2;
    }
    if (o.help) {
        std::fputs(kUsage, stdout);
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (o.version) {
        std::printf("OrvChart %d.%d.%d\n", ORV_VERSION_MAJOR, ORV_VERSION_MINOR, ORV_VERSION_PATCH);
        return 0;
    }
    if (!o.output.empty()) return RunCommand(o);
#ifdef ORV_HAVE_DESKTOP
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("OrvChart"));
    orv::ui::InstallJapaneseTranslations(app);
    orv::ui::QuitOnStopSignals(app);
    QFont font = app.font();
    font.setFamilies({QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic"), font.family()});
    app.setFont(font);
    orv::ui::QtUiServices services;
    orv::IUiServices* previous = orv::SetUi(&services);
    orv::ui::WorkbookWindow::Install();  // converted workbooks show up there
    std::string file;
    if (!o.input.empty())
        file = QFileInfo(QString::fromLocal8Bit(o.input.c_str())).absoluteFilePath().toStdString();
    int rc = 0;
    {
        orv::chart::ui::frmOrvChart window(file);
        window.show();
        rc = QApplication::exec();
    }
    orv::SetUi(previous);
    return rc;
#else
    std::fprintf(stderr, "OrvChart: this build has no window; use -o OUT\n%s", kUsage);
    return 2;
#endif
}
