// The databases on a Firebird server: officers connecting with their own logins and the
// officers' role, and what the client library answers when a connection cannot be made.
#include "store/sql.h"
#include "testserver.h"
#include "testutil.h"
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>
#include <memory>

using namespace kal;
using namespace kal::test;

namespace {

const QString Role = QStringLiteral("KALVORA_OFFICER");

// One client connection as the program makes it on a server.
class Client {
public:
    Client(const QString &user, const QString &password, const QString &alias, const QString &host, int port)
        : m_name(QStringLiteral("client#%1").arg(++s_count))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), m_name);
        db.setHostName(host);
        db.setPort(port);
        db.setDatabaseName(alias);
        db.setUserName(user);
        db.setPassword(password);
        db.setConnectOptions(QStringLiteral("ISC_DPB_LC_CTYPE=UTF8;ISC_DPB_SQL_ROLE_NAME=") + Role);
        m_open = db.open();
        m_error = db.lastError();
    }
    ~Client()
    {
        db().close();
        QSqlDatabase::removeDatabase(m_name);
    }
    bool isOpen() const { return m_open; }
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }
    QSqlError error() const { return m_error; }

private:
    static inline int s_count = 0;
    QString m_name;
    bool m_open = false;
    QSqlError m_error;
};

// The engine's own words, printed for the record: they are what the program turns into its
// messages.
QString recorded(const char *what, const QSqlError &e)
{
    qInfo().noquote() << what << "| code" << e.nativeErrorCode() << "|" << e.databaseText();
    return e.databaseText();
}

} // namespace

class TestShared : public QObject {
    Q_OBJECT

    std::unique_ptr<TestServer> server;
    const QString ivanova = QStringLiteral("IVANOVA");
    const QString petrov = QStringLiteral("PETROV");
    // Quotes in a password reach the server doubled, not cut short.
    const QString ivanovaPassword = QStringLiteral("Ivan'ova-1");
    const QString petrovPassword = QStringLiteral("petrov2");

    std::unique_ptr<Client> officer(const QString &user, const QString &password,
                                    const QString &alias = QStringLiteral("kalvora_data"))
    {
        return std::make_unique<Client>(user, password, alias, server->host(), server->port());
    }

private slots:
    void initTestCase()
    {
        initTestEnvironment();
        server = std::make_unique<TestServer>();
        QVERIFY2(server->ok(), qPrintable(server->error()));
        QVERIFY2(server->addOfficer(ivanova, ivanovaPassword), qPrintable(server->error()));
        // Officers added before the databases are placed get the role in them all the same.
        QVERIFY2(server->placeShippedDatabases(), qPrintable(server->error()));
        QVERIFY2(server->addOfficer(petrov, petrovPassword), qPrintable(server->error()));
        QVERIFY2(server->addLogin(QStringLiteral("GUEST"), QStringLiteral("guest")), qPrintable(server->error()));
    }

    void cleanupTestCase() { server.reset(); }

    // Two officers at once: each with the role, each seeing what the other committed, the
    // commit trigger writing its log under their role, the reference readable.
    void officersShareTheDatabases()
    {
        auto a = officer(ivanova, ivanovaPassword);
        auto b = officer(petrov.toLower(), petrovPassword);
        QVERIFY2(a->isOpen(), qPrintable(a->error().text()));
        QVERIFY2(b->isOpen(), qPrintable(b->error().text()));
        QSqlQuery who = execSql(b->db(), QStringLiteral("select CURRENT_USER, CURRENT_ROLE from RDB$DATABASE"));
        QVERIFY(who.next());
        QCOMPARE(who.value(0).toString().trimmed(), petrov);
        QCOMPARE(who.value(1).toString().trimmed(), Role);

        // A statement that returns a row commits when it is done with.
        const int id = scalar(a->db(), QStringLiteral("insert into ORGANIZATIONS (NAME) values (?) returning \"_ID_ORG\""),
                              {QStringLiteral("ООО «Север»")})
                           .toInt();
        QCOMPARE(scalar(b->db(), QStringLiteral("select NAME from ORGANIZATIONS where \"_ID_ORG\" = ?"), {id}).toString(),
                 QStringLiteral("ООО «Север»"));
        execSql(b->db(), QStringLiteral("update ORGANIZATIONS set NAME = ? where \"_ID_ORG\" = ?"),
                {QStringLiteral("АО «Север»"), id});
        QCOMPARE(scalar(a->db(), QStringLiteral("select NAME from ORGANIZATIONS where \"_ID_ORG\" = ?"), {id}).toString(),
                 QStringLiteral("АО «Север»"));
        for (Client *c : {a.get(), b.get()})
            QCOMPARE(scalar(c->db(), QStringLiteral("select count(*) from CHANGE_LOG where CONNECTION_ID = CURRENT_CONNECTION "
                                                    "and TABLES = ';ORGANIZATIONS;'"))
                         .toInt(),
                     1);
        execSql(b->db(), QStringLiteral("delete from ORGANIZATIONS where \"_ID_ORG\" = ?"), {id});
        QCOMPARE(scalar(a->db(), QStringLiteral("select count(*) from ORGANIZATIONS")).toInt(), 0);

        auto reference = officer(ivanova, ivanovaPassword, QStringLiteral("kalvora_service"));
        QVERIFY2(reference->isOpen(), qPrintable(reference->error().text()));
        QCOMPARE(scalar(reference->db(), QStringLiteral("select count(*) from MATERIALS")).toInt(), 899);
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("alias");
        QTest::addColumn<QString>("expected");
        QTest::newRow("wrong password") << ivanova << QStringLiteral("ivanova") << QString() << QStringLiteral("kalvora_data")
                                        << QStringLiteral("Your user name and password are not defined");
        QTest::newRow("unknown login") << QStringLiteral("NOBODY") << QStringLiteral("x") << QString()
                                       << QStringLiteral("kalvora_data")
                                       << QStringLiteral("Your user name and password are not defined");
        QTest::newRow("unknown host") << ivanova << ivanovaPassword << QStringLiteral("no-such-host.invalid")
                                      << QStringLiteral("kalvora_data")
                                      << QStringLiteral("Unable to complete network request to host \"no-such-host.invalid\"");
        QTest::newRow("missing alias") << ivanova << ivanovaPassword << QString() << QStringLiteral("kalvora_dta")
                                       << QStringLiteral("I/O error during \"open\" operation for file \"kalvora_dta\"");
    }

    // Connections the server or the network refuses; the engine's texts are printed.
    void refusals()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, host);
        QFETCH(QString, alias);
        QFETCH(QString, expected);
        Client c(user, password, alias, host.isEmpty() ? server->host() : host, server->port());
        QVERIFY(!c.isOpen());
        QVERIFY2(recorded(QTest::currentDataTag(), c.error()).contains(expected), qPrintable(c.error().databaseText()));
    }

    // A login without the role is let in: the role it asked for is silently not taken, and
    // the first table it touches is refused.
    void loginWithoutTheRole()
    {
        auto guest = officer(QStringLiteral("GUEST"), QStringLiteral("guest"));
        QVERIFY2(guest->isOpen(), qPrintable(guest->error().text()));
        QCOMPARE(scalar(guest->db(), QStringLiteral("select CURRENT_ROLE from RDB$DATABASE")).toString().trimmed(),
                 QStringLiteral("NONE"));
        QSqlQuery q(guest->db());
        QVERIFY(!q.exec(QStringLiteral("select count(*) from ORGANIZATIONS")));
        QVERIFY(recorded("without the role", q.lastError()).contains(QStringLiteral("no permission for SELECT access to TABLE ORGANIZATIONS")));
    }

    // Last: the server stopped, nothing is left of it and a connection finds no one.
    void stoppedServer()
    {
        server->stop();
        QVERIFY(!server->isRunning());
        auto a = officer(ivanova, ivanovaPassword);
        QVERIFY(!a->isOpen());
        const QString text = recorded("server not running", a->error());
        QVERIFY2(text.contains(QStringLiteral("Unable to complete network request to host \"localhost\"")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Failed to establish a connection")), qPrintable(text));
    }
};

QTEST_MAIN(TestShared)
#include "tst_shared.moc"
