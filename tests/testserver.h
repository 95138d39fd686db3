#pragma once
#include <QDateTime>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace kal::test {

// A Firebird 3 SuperServer of the test program's own, as a child process: a folder of its own
// with its configuration, security database, lock files and data folder, listening on a free
// port of 127.0.0.1. The test process connects as any client does ("localhost/PORT:ALIAS"),
// through the system's client configuration, while its embedded connections go on as before.
// The server dies with the test process, even one that crashes.
class TestServer {
public:
    // Starts the server; ok() and error() tell how that went.
    TestServer();
    ~TestServer();
    TestServer(const TestServer &) = delete;
    TestServer &operator=(const TestServer &) = delete;

    // The server is running and nothing has failed so far.
    bool ok() const { return m_error.isEmpty() && isRunning(); }
    // What failed last, in plain words with the server's or isql's own output.
    QString error() const { return m_error; }
    bool isRunning() const { return m_process.state() == QProcess::Running; }

    QString host() const { return QStringLiteral("localhost"); }
    int port() const { return m_port; }
    QString sysdbaPassword() const { return m_sysdbaPassword; }
    QString dataFolder() const;
    // What the client library is given: "localhost/PORT:ALIAS".
    QString address(const QString &alias) const;

    // Places fresh copies of the two shipped databases in the data folder under these
    // aliases; the officers added so far get the role in them too. An alias placed again
    // must have no connection open.
    bool placeShippedDatabases(const QString &aliasData = QStringLiteral("kalvora_data"),
                               const QString &aliasService = QStringLiteral("kalvora_service"));
    // A login without any role. A name is [A-Za-z_][A-Za-z0-9_]{0,30}; the server keeps it in
    // upper case.
    bool addLogin(const QString &name, const QString &password);
    // A login holding the officers' role in every database placed, now and later.
    bool addOfficer(const QString &name, const QString &password);
    // Stops the server (terminate, a short wait, kill); clients then find nothing on the port.
    void stop();

    // Runs statements as SYSDBA on an alias, committing each.
    bool execAsSysdba(const QString &alias, const QStringList &statements);

private:
    bool start();
    bool writeConfig();
    bool writeAliases();
    bool createSecurityDatabase();
    QProcessEnvironment environment() const;
    bool fail(const QString &what);
    static bool validName(const QString &name);

    QTemporaryDir m_root;
    QProcess m_process;
    int m_port = 0;
    QString m_sysdbaPassword;
    QString m_error;
    QList<QPair<QString, QString>> m_aliases; // alias, file
    QStringList m_placed;                     // aliases of the databases placed
    QStringList m_officers;
    QDateTime m_aliasesTime;
};

} // namespace kal::test
