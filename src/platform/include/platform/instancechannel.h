#pragma once

#include <QByteArrayList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QLocalServer;
class QLocalSocket;
class QTimer;

// What a later start asks of the running app.
struct OpenRequest {
    QByteArrayList files;   // absolute paths, the bytes as given on the command line
    bool stitch = false;    // stitch them at once
};

// One window for all: the first start of the app listens on a local socket
// that only its user can reach; a later start hands its request over, gets
// back the lines to print (files refused) and ends. A socket left behind by a
// crashed instance is replaced. Main thread; the client side may run on any
// thread, as it blocks instead of using the event loop.
class InstanceChannel : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        Delivered,   // a running instance took the request
        Listening,   // none runs: this one now takes the requests of later starts
        Failed,      // neither (no private folder, a hung instance, ...); `error` says why
    };

    // `name` is the socket's file name (the app id).
    explicit InstanceChannel(const QString& name, QObject* parent = nullptr);
    ~InstanceChannel() override;

    // $XDG_RUNTIME_DIR/<name>.socket when that folder is the user's own and
    // private, else in the private temporary folder.
    QString socketPath() const { return m_strSocketPath; }

    // Hands `request` to the running instance, whose answer lines go to
    // `replies`, or listens when none runs.
    Outcome deliverOrListen(const OpenRequest& request, QStringList* replies = nullptr);
    // Listens when no instance runs yet; never hands anything over (a window
    // of its own). True when listening.
    bool listenIfFree();

    bool isListening() const;
    QString error() const { return m_strError; }

    // Runs for each request taken while listening; the lines it returns go
    // back to the start that sent it.
    void setRequestHandler(std::function<QStringList(const OpenRequest&)> handler);

    // How long a start waits for the running instance to answer, and how
    // long the listener waits for a start to finish its request.
    static constexpr int kTimeoutMs = 5000;
    // Open connections beyond this are dropped, the oldest first.
    static constexpr int kMaxConnections = 32;
    // How often the listener makes sure it still listens.
    static constexpr int kWatchMs = 500;
    // Requests larger than this, or with a longer name, are refused unread.
    static constexpr qsizetype kMaxRequestBytes = 256 * 1024 * 1024;
    static constexpr qsizetype kMaxNameBytes = 64 * 1024;

    // Connections being served now (for tests).
    int connectionCount() const;

    enum class Parse { Complete, Incomplete, Invalid };
    // A request's bytes as a later start sends them: whole, still coming, or
    // not one (garbage, or counts and lengths past the limits above).
    static Parse parseRequest(const QByteArray& bytes, OpenRequest& request);

private:
    enum class Delivery { Delivered, NobodyListens, NoAnswer };
    Delivery deliver(const OpenRequest& request, QStringList* replies);
    bool listen();
    void resumeListening();
    void serve(QLocalSocket* socket);
    // Reads the whole request into `request`, or, when null, only checks that it is whole.
    static Parse readRequest(const QByteArray& bytes, OpenRequest* request);

    QString m_strSocketPath;
    QString m_strError;
    QLocalServer* m_server = nullptr;
    QTimer* m_timerWatch = nullptr;
    std::vector<QLocalSocket*> m_vConnections;   // oldest first
    std::function<QStringList(const OpenRequest&)> m_fnHandler;
};

// A path as bytes made absolute against the current folder, without decoding it.
QByteArray absolutePathBytes(const QByteArray& path);
