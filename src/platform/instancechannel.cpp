#include "platform/instancechannel.h"

#include "base/tempdir.h"
#include "platform/localization.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr quint32 kMagic = 0x53454d4c;   // "SEML"
constexpr quint16 kProtocol = 1;
constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_6_0;

// A real folder of ours that nobody else can enter; lstat, so a planted
// symbolic link is refused.
// Only a missing socket, or one that refuses (a crashed instance's), means
// that nobody listens; a listener that is slow to accept is still there.
bool nobodyListens(const QLocalSocket& socket) {
    return socket.error() == QLocalSocket::ServerNotFoundError || socket.error() == QLocalSocket::ConnectionRefusedError;
}

bool isPrivateDir(const QByteArray& path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

QString chooseSocketPath(const QString& name, QString& error) {
    const QString file = name + QStringLiteral(".socket");
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/') && isPrivateDir(runtime)) return QFile::decodeName(runtime) + QLatin1Char('/') + file;
    try {
        return QFile::decodeName(QByteArray::fromStdString(temporaryDirectory())) + file;
    } catch (const std::runtime_error& e) {
        error = QString::fromUtf8(e.what());
        return {};
    }
}

}  // namespace

QByteArray absolutePathBytes(const QByteArray& path) {
    if (path.startsWith('/')) return path;
    QByteArray cwd(4096, Qt::Uninitialized);
    while (!::getcwd(cwd.data(), size_t(cwd.size()))) {
        if (errno != ERANGE) return path;
        cwd.resize(cwd.size() * 2);
    }
    cwd.truncate(qsizetype(std::strlen(cwd.constData())));
    if (!cwd.endsWith('/')) cwd += '/';
    return cwd + path;
}

InstanceChannel::InstanceChannel(const QString& name, QObject* parent) : QObject(parent) {
    m_strSocketPath = chooseSocketPath(name, m_strError);
}

InstanceChannel::~InstanceChannel() = default;

bool InstanceChannel::isListening() const {
    return m_server && m_server->isListening();
}

void InstanceChannel::setRequestHandler(std::function<QStringList(const OpenRequest&)> handler) {
    m_fnHandler = std::move(handler);
}

InstanceChannel::Outcome InstanceChannel::deliverOrListen(const OpenRequest& request, QStringList* replies) {
    if (m_strSocketPath.isEmpty()) return Outcome::Failed;
    // Two starts at once must not both find nobody and then both listen.
    QLockFile lock(m_strSocketPath + QStringLiteral(".lock"));
    lock.tryLock(kTimeoutMs);
    switch (deliver(request, replies)) {
    case Delivery::Delivered: return Outcome::Delivered;
    case Delivery::NoAnswer:
        m_strError = l10n::localized(QT_TRANSLATE_NOOP("Seamline", "the running window did not answer"));
        return Outcome::Failed;
    case Delivery::NobodyListens: break;
    }
    return listen() ? Outcome::Listening : Outcome::Failed;
}

bool InstanceChannel::listenIfFree() {
    if (m_strSocketPath.isEmpty()) return false;
    QLockFile lock(m_strSocketPath + QStringLiteral(".lock"));
    lock.tryLock(kTimeoutMs);
    QLocalSocket probe;
    probe.connectToServer(m_strSocketPath);
    // One runs: it keeps the requests.
    if (probe.waitForConnected(kTimeoutMs) || !nobodyListens(probe)) return false;
    return listen();
}

InstanceChannel::Delivery InstanceChannel::deliver(const OpenRequest& request, QStringList* replies) {
    QLocalSocket socket;
    socket.connectToServer(m_strSocketPath);
    if (!socket.waitForConnected(kTimeoutMs)) return nobodyListens(socket) ? Delivery::NobodyListens : Delivery::NoAnswer;

    QByteArray message;
    {
        QDataStream out(&message, QIODevice::WriteOnly);
        out.setVersion(kStreamVersion);
        out << kMagic << kProtocol << request.stitch << request.files;
    }
    socket.write(message);
    const QDeadlineTimer deadline(kTimeoutMs);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(int(deadline.remainingTime()))) return Delivery::NoAnswer;
    }
    QDataStream in(&socket);
    in.setVersion(kStreamVersion);
    for (;;) {
        in.startTransaction();
        QStringList lines;
        in >> lines;
        if (in.commitTransaction()) {
            if (replies) *replies = lines;
            return Delivery::Delivered;
        }
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime()))) return Delivery::NoAnswer;
    }
}

bool InstanceChannel::listen() {
    delete m_server;
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // Nobody answered on it: whatever is left there is a crashed instance's.
    QLocalServer::removeServer(m_strSocketPath);
    if (!m_server->listen(m_strSocketPath)) {
        m_strError = m_server->errorString();
        delete m_server;
        m_server = nullptr;
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) serve(socket);
    });
    return true;
}

void InstanceChannel::serve(QLocalSocket* socket) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // A start that connects and never finishes its request is dropped.
    QTimer::singleShot(kTimeoutMs, socket, [socket] { socket->abort(); });
    auto take = [this, socket] {
        QDataStream in(socket);
        in.setVersion(kStreamVersion);
        in.startTransaction();
        quint32 magic = 0;
        quint16 protocol = 0;
        in >> magic >> protocol;
        if (in.status() == QDataStream::Ok && (magic != kMagic || protocol != kProtocol)) {
            in.abortTransaction();
            socket->abort();
            return;
        }
        OpenRequest request;
        in >> request.stitch >> request.files;
        if (!in.commitTransaction()) return;   // more bytes to come
        const QStringList lines = m_fnHandler ? m_fnHandler(request) : QStringList();
        QDataStream out(socket);
        out.setVersion(kStreamVersion);
        out << lines;
        socket->disconnectFromServer();
    };
    connect(socket, &QLocalSocket::readyRead, socket, take);
    if (socket->bytesAvailable() > 0) take();
}
