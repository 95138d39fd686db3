#include "testserver.h"
#include "store/tdm.h"
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <atomic>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace kal::test {

namespace {

// Build-time paths of the system Firebird installation and its server program; the security script
// comes from a fixed path of the server package.
const QString FirebirdHome = QStringLiteral(KALVORA_FIREBIRD_HOME);
const QString ServerProgram = QStringLiteral(KALVORA_FIREBIRD_SERVER);
const QString SecuritySql = QStringLiteral("/usr/share/firebird/3.0/security.sql");

// Makes an SQL string literal by doubling single quotes, so O'Neil becomes 'O''Neil'.
QString sqlText(const QString &text)
{
    QString t = text;
    t.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + t + QLatin1Char('\'');
}

// Draws 20 characters from the table; sizeof counts the terminating NUL, hence the minus one, and
// bounded() returns 0 up to one less than that.
QString randomPassword()
{
    static const char letters[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QString p;
    for (int i = 0; i < 20; ++i)
        p += QLatin1Char(letters[QRandomGenerator::system()->bounded(int(sizeof letters) - 1)]);
    return p;
}

// Port 0 lets the system pick a free port. The probe closes before the server binds, so another
// process may take it in between, which start() handles. Returns 0 when nothing could be bound.
int freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    const int port = probe.serverPort();
    probe.close();
    return port;
}

// The text goes out as UTF-8 over any old content; error must not be null, since it receives the
// message on failure.
bool writeFile(const QString &path, const QString &text, QString *error)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text.toUtf8()) < 0) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
        return false;
    }
    return true;
}

// None: nothing listens on the port. Ours: the socket belongs to the given process. Foreign: a
// listener exists but is not found among that process's files.
enum class Listener { None, Ours, Foreign };

// Who listens on a port of 127.0.0.1: the listening socket in /proc/net/tcp, and whether it
// is among the open files of the process.
Listener listener(int port, qint64 pid)
{
    QFile tcp(QStringLiteral("/proc/net/tcp"));
    if (!tcp.open(QIODevice::ReadOnly))
        return Listener::None;
    const QByteArray local = QByteArray("0100007F:") + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    QByteArray inode;
    for (const QByteArray &line : tcp.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
        if (f.size() > 9 && f[1] == local && f[3] == "0A") {
            inode = f[9];
            break;
        }
    }
    if (inode.isEmpty())
        return Listener::None;
    const QByteArray socket = "socket:[" + inode + "]";
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    // The fd entries are symlinks to targets such as socket:[12345] that are not paths, and
    // QDir::System is what lists them. A folder that cannot be read lists nothing, and the result
    // is then Foreign.
    for (const QString &fd : QDir(fds).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[64];
        // readlink does not add a NUL, so only the n bytes it returned are compared; a target cut
        // off at 64 bytes never matches.
        const ssize_t n = ::readlink(QFile::encodeName(fds + QLatin1Char('/') + fd).constData(), target, sizeof target);
        if (n > 0 && QByteArray(target, int(n)) == socket)
            return Listener::Ours;
    }
    return Listener::Foreign;
}

} // namespace

// Each step depends on the previous one, and the first failure stops the rest, leaving no server
// running and its reason in m_error.
TestServer::TestServer()
{
    if (!m_root.isValid()) {
        fail(QStringLiteral("cannot make a temporary folder: %1").arg(m_root.errorString()));
        return;
    }
    if (!QFileInfo(ServerProgram).isExecutable() || !QFileInfo::exists(SecuritySql)) {
        fail(QStringLiteral("no Firebird server here (%1, %2): install the package firebird3.0-server")
                 .arg(ServerProgram, SecuritySql));
        return;
    }
    // The server takes its configuration from FIREBIRD; the engine's libraries, plugins,
    // character sets and messages are the system's.
    for (const char *name : {"plugins", "intl", "lib", "UDF", "firebird.msg", "plugins.conf"}) {
        const QString target = FirebirdHome + QLatin1Char('/') + QLatin1String(name);
        if (!QFile::link(target, m_root.filePath(QLatin1String(name)))) {
            fail(QStringLiteral("cannot link %1 into %2").arg(target, m_root.path()));
            return;
        }
    }
    if (!QDir().mkpath(m_root.filePath(QStringLiteral("lock"))) || !QDir().mkpath(dataFolder())) {
        fail(QStringLiteral("cannot make the lock and data folders in %1").arg(m_root.path()));
        return;
    }
    m_sysdbaPassword = randomPassword();
    // The configuration names the port, so it is written again for every port tried.
    m_port = freePort();
    // Short-circuits: the security database is built only after both files are written, and the
    // server starts only after that.
    if (!writeConfig() || !writeAliases() || !createSecurityDatabase())
        return;
    start();
}

TestServer::~TestServer() { stop(); }

QString TestServer::dataFolder() const { return m_root.filePath(QStringLiteral("data")); }

// Gives a remote connection string of the form host/port:alias, such as host/3050:DATA.
QString TestServer::address(const QString &alias) const
{
    return QStringLiteral("%1/%2:%3").arg(host()).arg(m_port).arg(alias);
}

// Returns false so that callers can write return fail(...).
bool TestServer::fail(const QString &what)
{
    m_error = what;
    return false;
}

// Names go into SQL statements and databases.conf without quoting, so only an identifier of 1 to
// 31 characters passes: KAL_1 does, 1abc and "a b" do not.
bool TestServer::validName(const QString &name)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,30}$"));
    return re.match(name).hasMatch();
}

// DatabaseAccess limits the server to databases in the data folder, and UdfAccess = None disables
// external functions.
bool TestServer::writeConfig()
{
    // WireCrypt and the authentication plugin agree with the client's defaults of
    // /etc/firebird/3.0/firebird.conf, which the test process reads.
    const QString conf = QStringLiteral("RemoteServicePort = %1\n"
                                        "RemoteBindAddress = 127.0.0.1\n"
                                        "ServerMode = Super\n"
                                        "SecurityDatabase = %2\n"
                                        "AuthServer = Srp\n"
                                        "AuthClient = Srp\n"
                                        "UserManager = Srp\n"
                                        "WireCrypt = Enabled\n"
                                        "DatabaseAccess = Restrict %3\n"
                                        "UdfAccess = None\n")
                             .arg(m_port)
                             .arg(m_root.filePath(QStringLiteral("security3.fdb")), dataFolder());
    return writeFile(m_root.filePath(QStringLiteral("firebird.conf")), conf, &m_error);
}

bool TestServer::writeAliases()
{
    // The security.db alias always comes first; addLogin() connects through it. The placed aliases
    // follow in the order they were added.
    QString text = QStringLiteral("security.db = %1\n").arg(m_root.filePath(QStringLiteral("security3.fdb")));
    for (const auto &[alias, file] : std::as_const(m_aliases))
        text += QStringLiteral("%1 = %2\n").arg(alias, file);
    const QString path = m_root.filePath(QStringLiteral("databases.conf"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text.toUtf8()) < 0)
        return fail(QStringLiteral("cannot write %1: %2").arg(path, f.errorString()));
    // The server reads the file again on an attachment when its time of change differs from
    // the one it read; two writes within a second must not look alike.
    QDateTime time = QDateTime::currentDateTimeUtc();
    // When the last write was at second 100 and this one is too, the time set is 101, so the time
    // can run ahead of the clock during quick successive writes.
    if (m_aliasesTime.isValid() && time.toSecsSinceEpoch() <= m_aliasesTime.toSecsSinceEpoch())
        time = m_aliasesTime.addSecs(1);
    // Written out first: a write at closing would set the time of change to now again.
    if (!f.flush() || !f.setFileTime(time, QFileDevice::FileModificationTime))
        return fail(QStringLiteral("cannot write %1: %2").arg(path, f.errorString()));
    m_aliasesTime = time;
    return true;
}

// Removing ISC_USER and ISC_PASSWORD keeps credentials of the caller's environment away from the
// server and isql.
QProcessEnvironment TestServer::environment() const
{
    // The server and the embedded isql read this folder's configuration and keep their lock
    // files here, apart from those of the test process's embedded connections.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FIREBIRD"), m_root.path());
    env.insert(QStringLiteral("FIREBIRD_LOCK"), m_root.filePath(QStringLiteral("lock")));
    env.remove(QStringLiteral("ISC_USER"));
    env.remove(QStringLiteral("ISC_PASSWORD"));
    return env;
}

bool TestServer::createSecurityDatabase()
{
    // Made afresh by the embedded engine from the server package's script, with a SYSDBA
    // password of its own.
    const QString secdb = m_root.filePath(QStringLiteral("security3.fdb"));
    // CREATE DATABASE makes the file, INPUT runs the package's script in it, and the last
    // statement sets the generated SYSDBA password for the Srp plugin.
    const QString script = QStringLiteral("SET SQL DIALECT 3;\n"
                                          "CREATE DATABASE %1 USER 'SYSDBA';\n"
                                          "INPUT %2;\n"
                                          "CREATE OR ALTER USER SYSDBA PASSWORD %3 USING PLUGIN Srp;\n"
                                          "COMMIT;\n")
                               .arg(sqlText(secdb), sqlText(SecuritySql), sqlText(m_sysdbaPassword));
    const QString scriptFile = m_root.filePath(QStringLiteral("security.sql"));
    if (!writeFile(scriptFile, script, &m_error))
        return false;
    QProcess isql;
    isql.setProcessEnvironment(environment());
    isql.setWorkingDirectory(m_root.path());
    isql.setProcessChannelMode(QProcess::MergedChannels);
    isql.start(QStringLiteral(KALVORA_ISQL), {QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("-i"), scriptFile});
    // waitForFinished also returns false when isql never started, which the check below reports
    // like a timeout.
    const bool finished = isql.waitForFinished(60000);
    // The script holds the SYSDBA password and is deleted whatever the outcome.
    QFile::remove(scriptFile);
    if (!finished || isql.exitStatus() != QProcess::NormalExit || isql.exitCode() != 0) {
        isql.kill();
        isql.waitForFinished(1000);
        return fail(QStringLiteral("isql-fb could not make the security database: %1")
                        .arg(QString::fromLocal8Bit(isql.readAll()).trimmed()));
    }
    return true;
}

bool TestServer::start()
{
    QString output;
    // Up to three attempts; the first uses the port chosen in the constructor, and each later one
    // picks a new port and rewrites firebird.conf.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) {
            // Another process took the port between the probe and the server's bind.
            m_port = freePort();
            if (!writeConfig())
                return false;
        }
        // freePort() returns 0 when it could bind nothing.
        if (m_port == 0)
            return fail(QStringLiteral("no free port on 127.0.0.1"));
        m_process.setProcessEnvironment(environment());
        m_process.setWorkingDirectory(m_root.path());
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // The server goes with the test process, whichever way that ends: a test that
        // crashes or calls qFatal leaves no server behind.
        const pid_t parent = getpid();
        // Runs in the child between fork and exec. The getppid check covers a parent that died
        // before prctl took effect, when the signal would never come.
        m_process.setChildProcessModifier([parent] {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(1);
        });
        m_process.start(ServerProgram, {});
        if (!m_process.waitForStarted(10000))
            return fail(QStringLiteral("cannot start %1: %2").arg(ServerProgram, m_process.errorString()));

        // Up when the server holds the listening socket of its port. One that cannot listen
        // neither ends nor says so: a listener of another process on the port means the port
        // went elsewhere between the probe and the server's bind.
        bool taken = false;
        const QDeadlineTimer deadline(30000);
        // Polls about every 50 ms; waitForFinished both paces the loop and leaves it as soon as
        // the server ends.
        while (!deadline.hasExpired()) {
            const Listener l = listener(m_port, m_process.processId());
            if (l == Listener::Ours) {
                // A success clears any message left from an earlier failure.
                m_error.clear();
                return true;
            }
            if (l == Listener::Foreign) {
                taken = true;
                break;
            }
            if (m_process.waitForFinished(50))
                break;
        }
        output = QString::fromLocal8Bit(m_process.readAll()).trimmed();
        if (taken) {
            stop();
            continue;
        }
        // Still running at the deadline: the server is stopped, and no further port is tried. A
        // server that ended goes on to the next attempt with a new port.
        if (m_process.state() != QProcess::NotRunning) {
            stop();
            return fail(QStringLiteral("the Firebird server did not listen on 127.0.0.1:%1 within 30 s. %2")
                            .arg(m_port)
                            .arg(output));
        }
    }
    // After the third attempt, a last server that exited normally with a nonzero code is reported
    // with that code; any other outcome gets the message about taken ports.
    if (m_process.state() == QProcess::NotRunning && m_process.exitStatus() == QProcess::NormalExit
        && m_process.exitCode() != 0)
        return fail(QStringLiteral("the Firebird server ended at start (exit code %1): %2")
                        .arg(m_process.exitCode())
                        .arg(output));
    return fail(QStringLiteral("three free ports of 127.0.0.1 were taken before the Firebird server could listen. %1")
                    .arg(output));
}

// Does nothing when the server never started or has already ended, so the destructor can call it
// after a failure.
void TestServer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Once a client has been connected, the server takes up to a minute to end on SIGTERM;
    // what it leaves is thrown away with its folder, so a moment's grace is enough.
    m_process.terminate();
    if (!m_process.waitForFinished(1000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool TestServer::execAsSysdba(const QString &alias, const QStringList &statements)
{
    // The counter gives each call its own connection name, so calls from several threads or one
    // after another never reuse an open name.
    static std::atomic<int> counter{0};
    const QString name = QStringLiteral("TestServer#%1").arg(++counter);
    bool done = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), name);
        db.setHostName(host());
        db.setPort(m_port);
        db.setDatabaseName(alias);
        db.setUserName(QStringLiteral("SYSDBA"));
        db.setPassword(m_sysdbaPassword);
        db.setConnectOptions(QStringLiteral("ISC_DPB_LC_CTYPE=UTF8"));
        if (!db.open()) {
            done = fail(QStringLiteral("SYSDBA cannot connect to %1: %2").arg(address(alias), db.lastError().text()));
        } else {
            // Statements run in order, and the first failure stops the rest, naming the statement
            // and the alias.
            for (const QString &sql : statements) {
                QSqlQuery q(db);
                if (!q.exec(sql)) {
                    done = fail(QStringLiteral("%1 on %2: %3").arg(sql, alias, q.lastError().text()));
                    break;
                }
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return done;
}

// Both names are checked before any file is copied. Calling again for an alias deletes its file
// and copies it afresh, and its entry in m_aliases is replaced, not doubled.
bool TestServer::placeShippedDatabases(const QString &aliasData, const QString &aliasService)
{
    if (!validName(aliasData) || !validName(aliasService))
        return fail(QStringLiteral("an alias is a plain name: %1, %2").arg(aliasData, aliasService));
    const QString shipped = QStringLiteral(KALVORA_PROGRAM_DIR);
    for (const auto &[alias, fileName] : {std::pair{aliasData, DataFileName}, std::pair{aliasService, ServiceFileName}}) {
        const QString to = QDir(dataFolder()).filePath(alias + QStringLiteral(".fdb"));
        QFile::remove(to);
        if (!QFile::copy(shipped + QLatin1Char('/') + fileName, to))
            return fail(QStringLiteral("cannot copy %1 from %2 to %3").arg(fileName, shipped, to));
        // The copy keeps the permissions of the shipped file, so the owner is given write access.
        QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        m_aliases.removeIf([&](const auto &a) { return a.first == alias; });
        m_aliases.append({alias, to});
    }
    // The aliases file is written before the grants, since the SYSDBA connections below reach the
    // new databases through these aliases.
    if (!writeAliases())
        return false;
    for (const QString &alias : {aliasData, aliasService}) {
        if (!m_placed.contains(alias))
            m_placed.append(alias);
        // Officers added before this call get the role in the new databases here; those added
        // later get it in addOfficer(), so the two calls may come in either order.
        for (const QString &officer : std::as_const(m_officers))
            if (!execAsSysdba(alias, {QStringLiteral("GRANT KALVORA_OFFICER TO %1").arg(officer)}))
                return false;
    }
    return true;
}

bool TestServer::addLogin(const QString &name, const QString &password)
{
    if (!validName(name))
        return fail(QStringLiteral("not a login name: %1").arg(name));
    if (password.isEmpty())
        return fail(QStringLiteral("an empty password for %1").arg(name));
    // CREATE OR ALTER makes a second call with the same name change its password. The name is
    // checked, and the password quoted, because both go into the statement text.
    return execAsSysdba(QStringLiteral("security.db"),
                        {QStringLiteral("CREATE OR ALTER USER %1 PASSWORD %2 USING PLUGIN Srp").arg(name, sqlText(password))});
}

bool TestServer::addOfficer(const QString &name, const QString &password)
{
    if (!addLogin(name, password))
        return false;
    // A grant failure returns before the name is recorded, so later placed databases will not
    // grant it the role.
    for (const QString &alias : std::as_const(m_placed))
        if (!execAsSysdba(alias, {QStringLiteral("GRANT KALVORA_OFFICER TO %1").arg(name)}))
            return false;
    // Unquoted user names match regardless of case, so CLERK and clerk are recorded once.
    if (!m_officers.contains(name, Qt::CaseInsensitive))
        m_officers.append(name);
    return true;
}

} // namespace kal::test
