/*
 * Builds the parameter blocks of the service manager and drives one service action over the
 * Firebird client library. A ServiceRequest is filled by chained calls, each appending a tagged
 * item to one byte array, and ServiceTask::start hands those bytes to the engine. A ServiceTask
 * attaches in its constructor, must be started before run(), and detaches in its destructor. run()
 * then polls the action in a loop: it sends standard input when the action asks for it, passes
 * output lines to the caller, and checks whether the action is still running when a round brings
 * nothing.
 */
#include "fbservice.h"
#include "dberror.h"
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <ibase.h>
#include <vector>

namespace kal::fb {

namespace {

// The engine's own text of a status vector, untranslated: the callers say it in Russian.
QString rawStatusText(const ISC_STATUS *status)
{
    // fb_interpret advances p through the status vector and yields one message per call, so every
    // message of a chained error ends up in the text, joined by blanks.
    QStringList parts;
    char buf[1024];
    const ISC_STATUS *p = status;
    while (fb_interpret(buf, sizeof buf, &p))
        parts << QString::fromUtf8(buf).trimmed();
    return parts.isEmpty() ? QStringLiteral("service error") : parts.join(QLatin1Char(' '));
}

// Lets the handle be kept as a plain quintptr member while each client call gets the
// isc_svc_handle pointer it expects.
isc_svc_handle *handle(quintptr &h) { return reinterpret_cast<isc_svc_handle *>(&h); }

// What one query may carry: the length of a line is two bytes.
constexpr int ChunkBytes = 32000;

} // namespace

QByteArray enginePath(const QString &path) { return QFile::encodeName(QFileInfo(path).absoluteFilePath()); }

ServiceRequest::ServiceRequest(char action) { m_bytes.append(action); }

// Layout is tag, two-byte little-endian length, then the UTF-8 bytes: "abc" gives tag, 3, 0, 'a',
// 'b', 'c'.
ServiceRequest &ServiceRequest::text(char tag, const QString &value)
{
    const QByteArray v = value.toUtf8();
    m_bytes.append(tag);
    m_bytes.append(char(v.size() & 0xff));
    m_bytes.append(char((v.size() >> 8) & 0xff));
    m_bytes.append(v);
    return *this;
}

// Four bytes, low byte first: 258 gives tag, 2, 1, 0, 0.
ServiceRequest &ServiceRequest::number(char tag, quint32 value)
{
    m_bytes.append(tag);
    for (int i = 0; i < 4; ++i)
        m_bytes.append(char((value >> (8 * i)) & 0xff));
    return *this;
}

ServiceRequest &ServiceRequest::flag(char tag)
{
    m_bytes.append(tag);
    return *this;
}

// The user name item is followed by a one-byte length, 6 for "SYSDBA"; no password item is sent.
ServiceTask::ServiceTask()
{
    QByteArray spb;
    spb.append(char(isc_spb_version));
    spb.append(char(isc_spb_current_version));
    spb.append(char(isc_spb_user_name));
    spb.append(char(6));
    spb.append("SYSDBA");
    ISC_STATUS_ARRAY st;
    char name[] = "service_mgr";
    if (isc_service_attach(st, 0, name, handle(m_handle), static_cast<unsigned short>(spb.size()), spb.constData()))
        throw DbError(rawStatusText(st));
}

// Each login item carries a one-byte length. The service name gets the port only when it is
// positive: host "srv" with port 3050 gives "srv/3050:service_mgr", and port 0 gives
// "srv:service_mgr".
ServiceTask::ServiceTask(const QString &host, int port, const QString &user, const QString &password)
{
    const QByteArray name = user.toUtf8(), secret = password.toUtf8();
    QByteArray spb;
    spb.append(char(isc_spb_version));
    spb.append(char(isc_spb_current_version));
    spb.append(char(isc_spb_user_name));
    spb.append(char(name.size()));
    spb.append(name);
    spb.append(char(isc_spb_password));
    spb.append(char(secret.size()));
    spb.append(secret);
    QByteArray service = host.toUtf8();
    if (port > 0)
        service += '/' + QByteArray::number(port);
    service += ":service_mgr";
    ISC_STATUS_ARRAY st;
    if (isc_service_attach(st, 0, service.data(), handle(m_handle), static_cast<unsigned short>(spb.size()), spb.constData()))
        throw DbError(rawStatusText(st));
}

ServiceTask::~ServiceTask()
{
    // Detach errors are ignored; a zero handle means the attach never succeeded.
    if (m_handle) {
        ISC_STATUS_ARRAY st;
        isc_service_detach(st, handle(m_handle));
    }
}

void ServiceTask::start(const ServiceRequest &request)
{
    ISC_STATUS_ARRAY st;
    if (isc_service_start(st, handle(m_handle), nullptr, static_cast<unsigned short>(request.bytes().size()),
                          request.bytes().constData()))
        throw DbError(rawStatusText(st));
}

void ServiceTask::run(const std::function<bool(const QString &)> &line,
                      const std::function<qint64(char *, qint64)> &input,
                      const std::function<void()> &stop)
{
    // Three extra bytes hold the line tag and its two-byte length ahead of up to ChunkBytes of
    // input.
    std::vector<char> send(ChunkBytes + 3);
    std::vector<char> reply(ChunkBytes + 1024);
    // The stdin item is asked for only when an input callback is given, so an action without input
    // is never offered any.
    const char withInput[] = {char(isc_info_svc_stdin), char(isc_info_svc_line)};
    const char outputOnly[] = {char(isc_info_svc_line)};
    qint64 wanted = 0;
    bool inputEnded = false;
    for (;;) {
        unsigned short sendLength = 0;
        if (input && wanted > 0) {
            // The bytes the action asked for; none once stopped or at the end (its end of file).
            qint64 n = 0;
            // After a stop, or once input has ended, a zero-length line is still sent in answer to
            // the request.
            if (!m_stopped && !inputEnded) {
                n = input(send.data() + 3, qMin<qint64>(wanted, ChunkBytes));
                if (n <= 0) {
                    n = 0;
                    inputEnded = true;
                }
            }
            send[0] = char(isc_info_svc_line);
            send[1] = char(n & 0xff);
            send[2] = char((n >> 8) & 0xff);
            sendLength = static_cast<unsigned short>(n + 3);
        } else {
            // A silent action answers within a second, so that a stop is heard.
            send[0] = char(isc_info_svc_timeout);
            // A four-byte little-endian value of 1.
            for (int i = 0; i < 4; ++i)
                send[1 + i] = char(i == 0 ? 1 : 0);
            sendLength = 5;
        }
        ISC_STATUS_ARRAY st;
        if (isc_service_query(st, handle(m_handle), nullptr, sendLength, send.data(),
                              input ? sizeof withInput : sizeof outputOnly, input ? withInput : outputOnly,
                              static_cast<unsigned short>(reply.size()), reply.data()))
            throw DbError(rawStatusText(st));
        // Cleared before parsing, so a reply without a stdin request sends the next round back to
        // the timeout query.
        wanted = 0;
        QString text;
        bool gotLine = false;
        const char *p = reply.data();
        const char *end = p + reply.size();
        // Each item is a tag followed by its data. If several lines came in one reply, text would
        // hold only the last.
        while (p < end && *p != isc_info_end) {
            const char tag = *p++;
            if (tag == isc_info_svc_stdin) {
                wanted = isc_vax_integer(p, 4);
                p += 4;
            } else if (tag == isc_info_svc_line) {
                const int n = isc_vax_integer(p, 2);
                p += 2;
                if (n > 0) {
                    gotLine = true;
                    text = QString::fromUtf8(p, n);
                }
                p += n;
            } else if (tag == isc_info_truncated || tag == isc_info_data_not_ready) {
                break;
            } else {
                throw DbError(QStringLiteral("unexpected service reply %1").arg(int(tag)));
            }
        }
        // m_stopped guards this, so stop runs at most once and line gets no further text once it
        // has said no. Output is still drained after that.
        if (gotLine && !m_stopped && !line(text)) {
            m_stopped = true;
            if (stop)
                stop();
        }
        // While output flows or input is wanted, the next query is sent at once.
        if (gotLine || wanted > 0)
            continue;
        // Neither output nor a wish for input: ended, or busy without a word.
        const char running[] = {char(isc_info_svc_running)};
        char answer[16] = {};
        if (isc_service_query(st, handle(m_handle), nullptr, 0, nullptr, sizeof running, running, sizeof answer, answer))
            throw DbError(rawStatusText(st));
        // The answer is the tag followed by a four-byte integer; zero means the action has ended,
        // and run() returns.
        if (answer[0] == isc_info_svc_running && isc_vax_integer(answer + 1, 4) == 0)
            return;
        // A short pause before polling again. The empty line gives the caller a heartbeat, about
        // once per timeout second, so it can still ask to stop.
        QThread::msleep(10);
        if (!m_stopped && !line(QString())) {
            m_stopped = true;
            if (stop)
                stop();
        }
    }
}

} // namespace kal::fb
