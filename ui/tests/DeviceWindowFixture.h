#pragma once
// Device windows against simulated instruments on pseudo-terminals: each
// test gets its own host, the devices bound to its COM numbers, and a
// scripted operator that records every message and answers questions from
// its queue.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "ComPort.h"
#include "SimHost.h"
#include "TestApp.h"
#include "UiServices.h"

namespace orv::ui::test {

class DeviceWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TestApp();
        previousUi_ = SetUi(&ui_);
    }
    void TearDown() override {
        for (int com : coms_)
            SetComDevicePath(com, "");
        host_.Stop();
        SetUi(previousUi_);
    }
    // Puts a simulated instrument on COM<com>.
    void Attach(int com, std::shared_ptr<sim::Instrument> instrument,
                const std::string& path = {}) {
        SetComDevicePath(com, path.empty() ? host_.Add(std::move(instrument), 9600) : path);
        coms_.push_back(com);
    }
    std::string LastMessage() const {
        return ui_.shown.empty() ? std::string() : ui_.shown.back().text;
    }
    static void Click(QWidget* parent, const char* name) {
        auto* b = parent->findChild<QAbstractButton*>(name);
        ASSERT_NE(b, nullptr) << name;
        b->click();
    }
    // Runs body on the next modal dialog of type T that opens (for windows a
    // window opens with exec()).
    template <class T>
    static void OnNextDialog(std::function<void(T*)> body) {
        auto* timer = new QTimer;
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, [timer, body] {
            if (auto* d = qobject_cast<T*>(QApplication::activeModalWidget())) {
                timer->stop();
                timer->deleteLater();
                body(d);
            }
        });
        timer->start();
    }

    ScriptedUi ui_;
    IUiServices* previousUi_ = nullptr;
    sim::SimHost host_;
    std::vector<int> coms_;
};

}  // namespace orv::ui::test
