#include "Desktop.h"

#include <QApplication>
#include <QFileInfo>
#include <QTimer>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "CControlAxis.h"
#include "CPlanXY.h"
#include "CSystem.h"
#include "ControllerClasses.h"
#include "DeviceWindows.h"
#include "Globals.h"
#include "MeterClasses.h"
#include "ModCommon.h"
#include "Paths.h"
#include "PlanWindows.h"
#include "QtUiServices.h"
#include "UiServices.h"
#include "WorkbookWindow.h"
#include "frmMain.h"

namespace orv::ui {

namespace {

// A Japanese face first, so that captions do not mix faces; fontconfig falls
// back on its own when it is missing.
void PreferJapaneseFont(QApplication& app) {
    QFont font = app.font();
    font.setFamilies({QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic"), font.family()});
    app.setFont(font);
}

void WaitPointerHook(bool busy) {
    if (busy) {
        if (!QApplication::overrideCursor()) QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
    }
}

// For the start-up benchmark: end as soon as the main window is shown (exit,
// not quit: quitting would ask the window, which may ask the operator).
void ArrangeUnattendedEnd() {
    if (std::getenv("ORV3T_QUIT_WHEN_SHOWN"))
        QTimer::singleShot(0, qApp, [] { QApplication::exit(0); });
}

// The set-up named on the command line (the first argument that is not an
// option Qt left over), as a full path: a name given in a shell counts from
// the current folder, not from the base folder. Empty when none is named.
std::string SetupArgument() {
    const QStringList args = QApplication::arguments();
    for (int i = 1; i < args.size(); ++i)
        if (!args[i].startsWith('-')) return QFileInfo(args[i]).absoluteFilePath().toStdString();
    return {};
}

}  // namespace

std::vector<std::string> LoadStartupFiles(CSystem& system, const std::string& setup) {
    std::vector<std::string> problems;
    if (!system.LoadSettingFromIniFile()) {
        // The reason alone does not tell the operator which file to mend.
        problems.push_back(JoinPath(gBasePath, "orv.ini") + " を読み込めませんでした。\r\n" +
                           system.ErrMsg());
    } else if (!system.DefaultConfigFileName().empty() && system.CurrentFile().empty() &&
               !system.ErrMsg().empty()) {
        problems.push_back(system.ErrMsg());  // the default configuration did not load
    }
    // "ORV3T SETUP.orv" starts with that set-up instead of the default one.
    if (!setup.empty() && !system.LoadFromFile(setup)) problems.push_back(system.ErrMsg());
    if (!system.CurrentFile().empty() && !system.LoadWarnings().empty())
        problems.push_back(KeptBlocksText(system));
    return problems;
}

void RegisterDesktopWindows() {
    RegisterDeviceWindows();
    RegisterPlanWindows();
}

}  // namespace orv::ui

int RunDesktop(int argc, char** argv) {
    using namespace orv;
    using namespace orv::ui;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ORV3T"));
    InstallJapaneseTranslations(app);
    PreferJapaneseFont(app);

    RegisterMeterClasses();
    RegisterControllerClasses();
    RegisterPlanClasses();
    RegisterDesktopWindows();

    QtUiServices services;
    IUiServices* previousUi = SetUi(&services);
    CControlAxis::SetBusyPointerHook(WaitPointerHook);

    int rc = 0;
    std::unique_ptr<CSystem> system;
    std::unique_ptr<frmMain> window;
    try {
        ReadBasePath();
        system = std::make_unique<CSystem>();  // becomes gobjSystem
        // What could not be read at start is said once the window is up,
        // rather than leaving an empty set-up (or settings that will not be
        // written back) without a word.
        const std::vector<std::string> problems = LoadStartupFiles(*system, SetupArgument());

        window = std::make_unique<frmMain>();
        window->show();
        WorkbookWindow::Install();  // result workbooks of runs show up live
        QApplication::processEvents();
        for (const auto& p : problems)
            Ui().MessageBox(p, MsgButtons::OK, MsgIcon::Warning);
        if (!system->CurrentFile().empty() && system->ConnectTestInLoading()) window->ConnectTest();

        ArrangeUnattendedEnd();
        rc = QApplication::exec();
    } catch (const std::exception& e) {
        ShowProgramError("ModSystem_Main", &e);
        rc = 1;
    } catch (...) {
        ShowProgramError("ModSystem_Main", nullptr);
        rc = 1;
    }

    // The end of the program: the window first (it may hold windows of the
    // set-up), then the system object, which writes orv.ini. Errors here
    // change nothing for the operator.
    try {
        window.reset();
        system.reset();
    } catch (...) {
    }
    CControlAxis::SetBusyPointerHook(nullptr);
    SetUi(previousUi);
    return rc;
}
