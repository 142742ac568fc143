/*
 * Keeps one running copy per user. AskRunningCopy connects to the socket named by name_ and writes
 * a "raise" line, and succeeds only if something accepts the connection within a second. Listen
 * takes that name, and for every connection whose data starts with "raise" it runs the stored
 * callback.
 */
#include "SingleInstance.h"

#include <unistd.h>
#include <QLocalServer>
#include <QLocalSocket>

namespace orv::scribe {

namespace {
constexpr const char* kRaise = "raise\n";
constexpr int kWaitMs = 1000;
}  // namespace

SingleInstance::SingleInstance(QString name, QObject* parent)
    : QObject(parent), name_(std::move(name)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::DefaultName() {
    // The user id in the name gives each user a separate socket.
    return QStringLiteral("OrvScribe-%1").arg(::getuid());
}

bool SingleInstance::AskRunningCopy() {
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(kWaitMs)) return false;
    socket.write(kRaise);
    // Waiting for the write lets the line leave before the socket closes.
    socket.waitForBytesWritten(kWaitMs);
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::Listen(std::function<void()> onRaise) {
    onRaise_ = std::move(onRaise);
    server_ = new QLocalServer(this);
    // Only this user may knock.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // A failed first listen is retried once after removing the stale name.
    if (!server_->listen(name_)) {
        // A socket left by a copy that crashed: nobody answered on it.
        QLocalServer::removeServer(name_);
        if (!server_->listen(name_)) return false;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        // One signal can announce several connections, so all pending ones are drained; each
        // socket deletes itself once disconnected.
        while (QLocalSocket* s = server_->nextPendingConnection()) {
            connect(s, &QLocalSocket::readyRead, s, [this, s] {
                // Anything else a peer sends is ignored.
                if (s->readAll().startsWith("raise") && onRaise_) onRaise_();
                // Each connection is closed after its first read, so only one message per peer is
                // handled.
                s->disconnectFromServer();
            });
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        }
    });
    return true;
}

}  // namespace orv::scribe
