// Every caption of the device windows fits its control, at the normal font
// size and at one and a half times it (144 dpi on a 96 dpi layout).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QTableWidget>
#include <QToolButton>
#include <functional>
#include <memory>

#include "CAV88.h"
#include "CMeterRS.h"
#include "CPV120.h"
#include "CPV520.h"
#include "CPVU32.h"
#include "CTUSB16DIF.h"
#include "TestApp.h"
#include "UiServices.h"
#include "frmAV88.h"
#include "frmComPort.h"
#include "frmMeter.h"
#include "frmPVU32.h"
#include "frmPvSetup.h"
#include "frmSTRemote.h"
#include "frmTUSB16DIF.h"
#include "frmTerminal.h"

using namespace orv;
using namespace orv::ui;

namespace {

// Names every visible control of the window whose text does not fit.
std::vector<std::string> CutCaptions(QWidget& window) {
    // Each descendant widget is measured against its own minimumSizeHint. QApplication::setFont in
    // the fixture enlarges that hint, so a control sized for the smaller font shows up here as too
    // small.
    std::vector<std::string> cut;
    // Entries read as the object name, then the text in quotes. For example, a label lblPort
    // showing COM1 gives lblPort "COM1".
    auto name = [](QWidget* w, const QString& text) {
        return (w->objectName() + " \"" + text + "\"").toStdString();
    };
    for (QWidget* w : window.findChildren<QWidget*>()) {
        // Hidden widgets are not measured. That is why the tests switch pages or views and measure
        // again.
        if (!w->isVisible()) continue;
        // A label or button with empty text fails its own branch and matches none of the later
        // types, so it is never checked.
        if (auto* l = qobject_cast<QLabel*>(w); l && !l->text().isEmpty()) {
            const QSize need = l->minimumSizeHint();
            // Both sides count: a label 60 wide against a hint of 72 is reported, even if its
            // height is enough.
            if (l->width() < need.width() || l->height() < need.height())
                cut.push_back(name(l, l->text()));
        } else if (auto* b = qobject_cast<QAbstractButton*>(w); b && !b->text().isEmpty()) {
            const QSize need = b->minimumSizeHint();
            if (b->width() < need.width() || b->height() < need.height())
                cut.push_back(name(b, b->text()));
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            // Group boxes and combo boxes are judged by width alone. A combo box is named by its
            // current item.
            if (g->width() < g->minimumSizeHint().width()) cut.push_back(name(g, g->title()));
        } else if (auto* c = qobject_cast<QComboBox*>(w)) {
            if (c->width() < c->minimumSizeHint().width()) cut.push_back(name(c, c->currentText()));
        } else if (auto* t = qobject_cast<QTableWidget*>(w);
                   t && t->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff) {
            // A grid without scroll bars shows every cell and heading whole.
            for (int c = 0; c < t->columnCount(); ++c)
                if (t->columnWidth(c) < t->horizontalHeader()->sectionSizeHint(c))
                    cut.push_back(name(t, t->horizontalHeaderItem(c)->text()));
            // Header length is the sum of the section sizes. If it exceeds the viewport, outer
            // cells are clipped, and this adds one "cells" entry per table.
            if (t->horizontalHeader()->length() > t->viewport()->width() ||
                t->verticalHeader()->length() > t->viewport()->height())
                cut.push_back(name(t, "cells"));
        }
    }
    // An empty vector means every checked control fits.
    return cut;
}

// The parameter is a font scale. Each test runs once with the application font unchanged and once
// enlarged.
class CaptionFitTest : public ::testing::TestWithParam<double> {
  protected:
    void SetUp() override {
        // The application object must exist before QApplication::font is read or any widget is
        // built.
        TestApp();
        // SetUi returns the services it replaced, and TearDown hands them back.
        previousUi_ = SetUi(&ui_);
        // setFont is application-wide, so the original is kept. Without it, the enlarged font
        // would stay for every later test in the program.
        font_ = QApplication::font();
        QFont bigger = font_;
        // For example, a 9 pt font becomes 13.5 pt with parameter 1.5.
        bigger.setPointSizeF(font_.pointSizeF() * GetParam());
        // The windows are built after SetUp, so they are laid out with this font from the start.
        QApplication::setFont(bigger);
    }
    void TearDown() override {
        QApplication::setFont(font_);
        SetUi(previousUi_);
    }
    // Showing the window is required: CutCaptions skips invisible widgets, so an unshown window
    // would pass with nothing checked. processEvents lets layouts assign real sizes first.
    void ExpectFits(QWidget& w) {
        w.show();
        QApplication::processEvents();
        const auto cut = CutCaptions(w);
        // Each cut caption is a separate non-fatal failure, so the remaining windows are still
        // checked.
        for (const auto& c : cut)
            ADD_FAILURE() << w.objectName().toStdString() << ": " << c;
    }

    ScriptedUi ui_;
    IUiServices* previousUi_ = nullptr;
    QFont font_;
};

// Both setup variants are built on their own device objects. The remote window gets the PV520
// passed through IDevice to As<IStageController>.
TEST_P(CaptionFitTest, ControllerWindows) {
    CPV120 pv120;
    CPV520 pv520;
    frmPvSetup w120(frmPvSetup::PV120(), &pv120);
    ExpectFits(w120);
    frmPvSetup w520(frmPvSetup::PV520(), &pv520);
    ExpectFits(w520);
    frmComPort serial({9600, "N", 8, 1, 0});
    ExpectFits(serial);
    frmSTRemote remote(As<IStageController>(static_cast<IDevice*>(&pv520)));
    ExpectFits(remote);
}

// ExpectFits runs again after cmdDetail_Click, so controls made visible by that call are measured
// too.
TEST_P(CaptionFitTest, MeterWindowsInBothViews) {
    CMeterRS meter;
    frmMeter w(&meter);
    ExpectFits(w);
    w.cmdDetail_Click();
    ExpectFits(w);
    frmTerminal terminal(nullptr);
    ExpectFits(terminal);
}

TEST_P(CaptionFitTest, UsbUnitWindowsOnEveryPage) {
    CPVU32 board;
    frmPVU32 w320(&board);
    ExpectFits(w320);
    // Controls of the second tab become visible only here, so the second call measures them.
    w320.tbsTabs()->setCurrentIndex(1);
    ExpectFits(w320);
    CAV88 analog;
    frmAV88 w880(&analog);
    ExpectFits(w880);
    CTUSB16DIF digital;
    frmTUSB16DIF w660(&digital);
    ExpectFits(w660);
}

// Every TEST_P runs twice, for example Scales/CaptionFitTest.ControllerWindows/0 at scale 1.0 and
// /1 at 1.5.
INSTANTIATE_TEST_SUITE_P(Scales, CaptionFitTest, ::testing::Values(1.0, 1.5));

}  // namespace
