// OrvScribe: writes instruction workbooks for the spreadsheet-instructed plan.
// Without arguments it shows its window (one copy at a time); with --x, --y,
// --start and -o it writes the workbook from the command line.
#include <QApplication>
#include <iostream>

#include "InstructionBook.h"
#include "QtUiServices.h"
#include "SingleInstance.h"
#include "UiServices.h"
#include "WorkbookWindow.h"
#include "frmOrvScribe.h"

int main(int argc, char** argv) {
    using namespace orv;
    using namespace orv::scribe;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::cout << CommandLineUsage();
            return 0;
        }
        if (a == "--version") {
            std::cout << "OrvScribe " << ORV_VERSION_MAJOR << "." << ORV_VERSION_MINOR << "."
                      << ORV_VERSION_PATCH << "\n";
            return 0;
        }
    }
    if (IsCommandLine(argc, argv)) return RunCommandLine(argc, argv, std::cout, std::cerr);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("OrvScribe"));
    QApplication::setQuitOnLastWindowClosed(false);
    ui::InstallJapaneseTranslations(app);
    ui::QuitOnStopSignals(app);
    QFont font = app.font();
    font.setFamilies({QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic"), font.family()});
    app.setFont(font);

    SingleInstance single(SingleInstance::DefaultName());
    if (single.AskRunningCopy()) return 0;

    ui::QtUiServices services;
    SetUi(&services);
    ui::WorkbookWindow::Install();
    frmOrvScribe window;
    single.Listen([&window] {
        window.showNormal();
        window.raise();
        window.activateWindow();
    });
    window.show();
    const int rc = QApplication::exec();
    SetUi(nullptr);
    return rc;
}
