#include "Desktop.h"

#include <QApplication>
#include <QTimer>
#include <cstdlib>
#include <exception>
#include <memory>

#include "CControlAxis.h"
#include "CSystem.h"
#include "ModCommon.h"
#include "Paths.h"
#include "QtUiServices.h"
#include "UiServices.h"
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

// Hooks for the start-up benchmark and the screenshot script: quit as soon as
// the main window is shown, or save a picture of it first.
void ArrangeUnattendedEnd(frmMain& window) {
    const char* shot = std::getenv("ORV3T_SCREENSHOT");
    if (shot && *shot) {
        const QString path = QString::fromLocal8Bit(shot);
        QTimer::singleShot(300, &window, [&window, path] {
            window.grab().save(path);
            QApplication::quit();
        });
        return;
    }
    if (std::getenv("ORV3T_QUIT_WHEN_SHOWN")) QTimer::singleShot(0, qApp, &QApplication::quit);
}

}  // namespace

}  // namespace orv::ui

int RunDesktop(int argc, char** argv) {
    using namespace orv;
    using namespace orv::ui;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ORV3T"));
    InstallJapaneseTranslations(app);
    PreferJapaneseFont(app);

    QtUiServices services;
    IUiServices* previousUi = SetUi(&services);
    CControlAxis::SetBusyPointerHook(WaitPointerHook);

    int rc = 0;
    std::unique_ptr<CSystem> system;
    std::unique_ptr<frmMain> window;
    try {
        ReadBasePath();
        system = std::make_unique<CSystem>();  // becomes gobjSystem
        system->LoadSettingFromIniFile();

        window = std::make_unique<frmMain>();
        window->show();
        QApplication::processEvents();
        if (!system->CurrentFile().empty() && system->ConnectTestInLoading()) window->ConnectTest();

        ArrangeUnattendedEnd(*window);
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
