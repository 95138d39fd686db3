#pragma once
// The services API of the Firebird client library: backup, restore, validation and sweep run
// by the engine's service manager ("service_mgr" for the embedded engine) on a database file.
// Internal to the store; backup.h is what the rest of the program uses.
#include <QByteArray>
#include <QString>
#include <functional>

namespace kal::fb {

// The parameters of a service action, in the layout isc_service_start reads.
class ServiceRequest {
public:
    explicit ServiceRequest(char action);
    ServiceRequest &text(char tag, const QString &value);
    ServiceRequest &number(char tag, quint32 value);
    ServiceRequest &flag(char tag);
    const QByteArray &bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

// One action of the service manager, from start to end. The engine runs it in a thread of
// its own; run() reads its output line by line, feeds it its standard input when the action
// reads one, and returns when it has ended.
class ServiceTask {
public:
    // Attaches to the service manager as the program connects to its databases (SYSDBA,
    // no password). Throws DbError.
    ServiceTask();
    // Attaches to the service manager of a Firebird server ("host/port:service_mgr") with a
    // login of that server.
    ServiceTask(const QString &host, int port, const QString &user, const QString &password);
    ~ServiceTask();
    ServiceTask(const ServiceTask &) = delete;
    ServiceTask &operator=(const ServiceTask &) = delete;

    void start(const ServiceRequest &request);
    // Reads the action's output until it ends. `line` is called with every line (and with
    // an empty text about once a second while the action works without a word) and says
    // whether to go on; `input`, when given, fills the buffer with the next bytes of the
    // action's standard input and returns how many (0 at the end). Once `line` has said
    // no, `stop` is called once (it makes the action end: feeding no more input, or ending
    // its attachment), and the output is read on to the end.
    // Throws DbError with the service's text when the action failed.
    void run(const std::function<bool(const QString &line)> &line,
             const std::function<qint64(char *buffer, qint64 size)> &input = {},
             const std::function<void()> &stop = {});
    // Whether run() ended after `line` said no.
    bool stopped() const { return m_stopped; }

private:
    quintptr m_handle = 0;
    bool m_stopped = false;
};

// The path of a file as the engine is given it: absolute, in the system's encoding.
QByteArray enginePath(const QString &path);

} // namespace kal::fb
