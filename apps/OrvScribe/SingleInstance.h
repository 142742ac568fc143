#pragma once
// Only one OrvScribe runs at a time: the first copy listens on a local socket
// named for the user; a later copy finds it there, asks it to come to the
// front and ends.
#include <QObject>
#include <QString>
#include <functional>

class QLocalServer;

namespace orv::scribe {

class SingleInstance : public QObject {
    Q_OBJECT
  public:
    // name: the socket's name (one per user and program).
    explicit SingleInstance(QString name, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when another copy answered (it has been asked to come forward).
    bool AskRunningCopy();
    // Starts listening; onRaise runs whenever a later copy knocks. False when
    // the name cannot be taken.
    bool Listen(std::function<void()> onRaise);

    static QString DefaultName();

  private:
    QString name_;
    QLocalServer* server_ = nullptr;
    std::function<void()> onRaise_;
};

}  // namespace orv::scribe
