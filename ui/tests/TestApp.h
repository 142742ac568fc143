#pragma once
// The one QApplication of a test program, made on first use and kept to the
// end: tearing it down among the static destructors crashes inside Qt. And a
// wait that lets its events run.
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

namespace orv::ui {

inline QApplication& TestApp() {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    return *new QApplication(argc, argv);
}

// Lets events run until cond holds, as the program's event loop would (a
// window that deletes itself once closed goes too); false when it did not
// within limitMs.
template <class Cond>
bool WaitFor(Cond cond, int limitMs = 10000) {
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > limitMs) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qSleep(5);
    }
    return true;
}

}  // namespace orv::ui
