#pragma once
// The one QApplication of a test program, made on first use and kept to the
// end: tearing it down among the static destructors crashes inside Qt.
#include <QApplication>

namespace orv::ui {

inline QApplication& TestApp() {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    return *new QApplication(argc, argv);
}

}  // namespace orv::ui
