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

InstanceChannel::~InstanceChannel() {
    // Its connections go with it, while the list they leave is still there.
    delete m_server;
}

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
    // QLocalServer closes for good, its socket file removed, when accepting
    // fails once (no file descriptor left): the next start would then open a
    // window of its own. Looked at now and then, and listened again.
    if (!m_timerWatch) {
        m_timerWatch = new QTimer(this);
        m_timerWatch->setInterval(kWatchMs);
        connect(m_timerWatch, &QTimer::timeout, this, &InstanceChannel::resumeListening);
    }
    m_timerWatch->start();
    return true;
}

void InstanceChannel::resumeListening() {
    if (!m_server || m_server->isListening()) return;
    QLockFile lock(m_strSocketPath + QStringLiteral(".lock"));
    lock.tryLock(kWatchMs);
    // Another start may have taken the name meanwhile: it keeps it.
    QLocalSocket probe;
    probe.connectToServer(m_strSocketPath);
    if (probe.waitForConnected(kWatchMs)) {
        m_timerWatch->stop();
        return;
    }
    // Not even a probe to spare (or a listener slow to answer): later.
    if (!nobodyListens(probe)) return;
    QLocalServer* closed = m_server;
    m_server = nullptr;
    closed->deleteLater();
    if (!listen()) {
        // Still no descriptor to spare: the next look tries again.
        m_server = new QLocalServer(this);
        m_timerWatch->start();
    }
}

int InstanceChannel::connectionCount() const {
    return int(m_vConnections.size());
}

void InstanceChannel::serve(QLocalSocket* socket) {
    // Each open connection holds a file descriptor; idle ones are dropped,
    // the oldest first, before they can use up the process's share.
    m_vConnections.push_back(socket);
    while (int(m_vConnections.size()) > kMaxConnections) {
        QLocalSocket* oldest = m_vConnections.front();
        m_vConnections.erase(m_vConnections.begin());
        oldest->abort();
    }
    connect(socket, &QObject::destroyed, this, [this, socket] { std::erase(m_vConnections, socket); });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // A start that connects and never finishes its request is dropped.
    QTimer::singleShot(kTimeoutMs, socket, [socket] { socket->abort(); });
    auto buffer = std::make_shared<QByteArray>();
    auto take = [this, socket, buffer] {
        if (socket->state() != QLocalSocket::ConnectedState) return;
        *buffer += socket->readAll();
        OpenRequest request;
        switch (parseRequest(*buffer, request)) {
        case Parse::Incomplete: return;
        case Parse::Invalid:
            buffer->clear();
            socket->abort();
            return;
        case Parse::Complete: break;
        }
        buffer->clear();
        const QStringList lines = m_fnHandler ? m_fnHandler(request) : QStringList();
        QDataStream out(socket);
        out.setVersion(kStreamVersion);
        out << lines;
        socket->disconnectFromServer();
    };
    connect(socket, &QLocalSocket::readyRead, socket, take);
    if (socket->bytesAvailable() > 0) take();
}

InstanceChannel::Parse InstanceChannel::parseRequest(const QByteArray& bytes, OpenRequest& request) {
    // Read by hand rather than by QDataStream's list reader, which reserves
    // room for whatever count a message claims before any of it has come.
    // A first pass only walks the lengths, so a long request arriving in
    // many pieces is not decoded again for each.
    if (bytes.size() > kMaxRequestBytes) return Parse::Invalid;
    const Parse whole = readRequest(bytes, nullptr);
    return whole == Parse::Complete ? readRequest(bytes, &request) : whole;
}

InstanceChannel::Parse InstanceChannel::readRequest(const QByteArray& bytes, OpenRequest* request) {
    OpenRequest ignored;
    OpenRequest& out = request ? *request : ignored;
    QDataStream in(bytes);
    in.setVersion(kStreamVersion);
    quint32 magic = 0, count = 0;
    quint16 protocol = 0;
    in >> magic >> protocol;
    if (in.status() != QDataStream::Ok) return Parse::Incomplete;
    if (magic != kMagic || protocol != kProtocol) return Parse::Invalid;
    in >> out.stitch >> count;
    if (in.status() != QDataStream::Ok) return Parse::Incomplete;
    // Every name takes at least its length's four bytes.
    if (count > quint32(kMaxRequestBytes / 4)) return Parse::Invalid;
    for (quint32 i = 0; i < count; ++i) {
        quint32 length = 0;
        in >> length;
        if (in.status() != QDataStream::Ok) return Parse::Incomplete;
        if (length == 0xFFFFFFFFu) length = 0;   // a null name
        if (length > quint32(kMaxNameBytes)) return Parse::Invalid;
        if (!request) {
            if (in.skipRawData(int(length)) != int(length)) return Parse::Incomplete;
            continue;
        }
        QByteArray name(qsizetype(length), Qt::Uninitialized);
        if (in.readRawData(name.data(), int(length)) != int(length)) return Parse::Incomplete;
        out.files << name;
    }
    return Parse::Complete;
}
