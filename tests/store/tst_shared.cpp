// The databases on a Firebird server: officers connecting with their own logins and the
// officers' role, and what the client library answers when a connection cannot be made.
#include "inventory/core/inventory.h"
#include "organisations/core/currentyear.h"
#include "organisations/core/organisations.h"
#include "organisations/core/requisites.h"
#include "sections/core/calculation.h"
#include "organisations/formchooseorg.h"
#include "shell/core/settingsfile.h"
#include "store/dberror.h"
#include "store/sql.h"
#include "store/tdm.h"
#include "store/worklock.h"
#include "testserver.h"
#include "testutil.h"
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QSqlError>
#include <QTcpServer>
#include <QToolButton>
#include <QElapsedTimer>
#include <QSignalSpy>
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

// An officer's program without a window: its data module connected to the server.
struct Officer {
    QTemporaryDir folder; // a program folder without any database
    WorkingState state;
    std::unique_ptr<TDM> dm;
    ConnectResult result;
    Officer(const TestServer &server, const QString &user, const QString &password, const QString &data = QStringLiteral("kalvora_data"),
            const QString &host = QString(), int port = 0)
    {
        dm = std::make_unique<TDM>(&state);
        ConnectionSettings c;
        c.server = true;
        c.host = host.isEmpty() ? server.host() : host;
        c.port = port > 0 ? port : server.port();
        c.data = data;
        c.service = QStringLiteral("kalvora_service");
        c.user = user;
        c.password = password;
        dm->setConnection(c);
        result = dm->connectToBase(folder.path(), QStringLiteral("test"));
    }
    QSqlDatabase db() const { return dm->ConnectionData(); }
    void openYear(qint64 idOrg, qint64 idYear)
    {
        state.idOrg = idOrg;
        state.idYear = idYear;
        openYearData(*dm, idYear, 1);
    }
    // Waits for what the others committed to arrive, as the program's event loop does.
    QList<OthersChange> othersChanges(int timeoutMs = 10000)
    {
        QSignalSpy spy(dm.get(), &TDM::changedByOthers);
        QList<OthersChange> all;
        if (!spy.wait(timeoutMs))
            return all;
        QTest::qWait(100); // events of the same moment
        for (const QList<QVariant> &args : std::as_const(spy))
            all += args.at(0).value<QList<OthersChange>>();
        return all;
    }
};

// An officer's program with its window, connected to the server through the login window.
struct OfficerWindow {
    ProgramFolder folder;
    std::unique_ptr<Program> program;
    OfficerWindow(const TestServer &server, const QString &user, const QString &password)
    {
        QFile::remove(folder.file(DataFileName)); // the server's databases only
        ConnectionSettings c;
        c.server = true;
        c.host = server.host();
        c.port = server.port();
        c.data = QStringLiteral("kalvora_data");
        c.service = QStringLiteral("kalvora_service");
        c.user = user;
        QString error;
        if (!saveConnectionSettings(folder.path(), c, &error))
            qFatal("%s", qPrintable(error));
        onNextDialog([password](QDialog *d) {
            d->findChild<QLineEdit *>(QStringLiteral("edPassword"))->setText(password);
            return int(QDialog::Accepted);
        });
        program = std::make_unique<Program>(folder.path());
        program->chooseOrg->FormShow();
    }
    TMF *mf() const { return program->mf; }
    TDM *dm() const { return program->dm.get(); }
    // Chooses an organisation in the manager, as its button does: its last year opens.
    void choose(qint64 idOrg)
    {
        dm()->DataSetOrg->refreshRows();
        if (!dm()->DataSetOrg->locate(QStringLiteral("_ID_ORG"), idOrg))
            qFatal("no organisation %lld", idOrg);
        program->chooseOrg->sBB_chooseClick();
    }
    int organisationsListed() const
    {
        return program->chooseOrg->findChild<QListView *>(QStringLiteral("DBLookupListBoxOrg"))->model()->rowCount();
    }
};

// The row of a working copy holding a key.
int rowOf(WorkingCopy *t, qint64 key)
{
    for (int r = 0; r < t->rowCount(); ++r)
        if (t->value(r, t->keyField()).toLongLong() == key)
            return r;
    return -1;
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
                                                    "and TABLE_NAME = 'ORGANIZATIONS'"))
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

    // What the program tells an officer whose connection is refused, by cause.
    void connectionCauses_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("deadPort");
        QTest::addColumn<QString>("cause");
        QTest::newRow("wrong password") << ivanova << "wrong" << "kalvora_data" << QString() << false
                                        << "Сервер не принял имя пользователя «IVANOVA» и пароль";
        QTest::newRow("missing alias") << ivanova << ivanovaPassword << "kalvora_dta" << QString() << false
                                       << "нет базы данных «kalvora_dta»";
        QTest::newRow("without the role") << "GUEST" << "guest" << "kalvora_data" << QString() << false
                                          << "нет прав на базы данных программы";
        QTest::newRow("unknown host") << ivanova << ivanovaPassword << "kalvora_data" << "no-such-host.invalid" << false
                                      << "не найден в сети";
        QTest::newRow("no server on the port") << ivanova << ivanovaPassword << "kalvora_data" << QString() << true
                                               << "не отвечает";
    }
    void connectionCauses()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, data);
        QFETCH(QString, host);
        QFETCH(bool, deadPort);
        QFETCH(QString, cause);
        int port = 0;
        if (deadPort) { // a port nothing listens on
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            port = probe.serverPort();
        }
        Officer o(*server, user, password, data, host, port);
        QVERIFY(!o.result.ok);
        QVERIFY2(o.result.cause.contains(cause), qPrintable(o.result.cause + " / " + o.result.error));
        QVERIFY(!o.dm->isDataOpen());
    }

    // Two officers on one row: different cells both stay, with the record's total of both;
    // the same cell is refused to the second, who then sees what is stored; nothing is lost.
    void concurrentEditsOfOneRow()
    {
        Officer a(*server, ivanova, ivanovaPassword), b(*server, petrov, petrovPassword);
        QVERIFY2(a.result.ok && b.result.ok, qPrintable(a.result.error + b.result.error));
        const qint64 org = addOrganisation(a.db(), QStringLiteral("ООО «Одна строка»"));
        qint64 year = -1;
        QCOMPARE(addYear(a.db(), org, QStringLiteral("2019"), false, &year), AddYearResult::Added);
        const qint64 site = addSite(a.db(), year, QStringLiteral("Площадка"));
        const qint64 source = addSource(a.db(), site, QStringLiteral("Труба"));
        const qint64 matter =
            scalar(a.db(), QStringLiteral("insert into MATTERS (ID_YEAR, ID_POLLUTER, CODE, NAME, OUT_FACT_PDV, OUT_FACT_VSV, "
                                          "OUT_FACT_SLV, OUT_FACT_ALL) values (?, ?, 301, 'Азота диоксид', 1, 1, 0, 2) returning \"_ID_MATTER\""),
                   {year, source})
                .toLongLong();
        a.openYear(org, year);
        b.openYear(org, year);
        WorkingCopy *ma = a.dm->MemTableEhMatters, *mb = b.dm->MemTableEhMatters;
        const int ra = rowOf(ma, matter), rb = rowOf(mb, matter);
        QVERIFY(ra >= 0 && rb >= 0);

        ma->setCurrentRow(ra);
        ma->edit();
        ma->setFieldValue("OUT_FACT_PDV", 5.0);
        ma->post();
        // B still shows the old figures and changes another cell of the same row.
        mb->setCurrentRow(rb);
        mb->edit();
        mb->setFieldValue("OUT_FACT_VSV", 7.0);
        mb->post();
        auto stored = [&](const char *field) {
            return scalar(a.db(), QStringLiteral("select %1 from MATTERS where \"_ID_MATTER\" = ?").arg(QString::fromLatin1(field)), {matter})
                .toDouble();
        };
        QCOMPARE(stored("OUT_FACT_PDV"), 5.0);
        QCOMPARE(stored("OUT_FACT_VSV"), 7.0);
        QCOMPARE(stored("OUT_FACT_ALL"), 12.0);
        // B's row is the stored one: A's figure and the total of both.
        QCOMPARE(mb->value(rb, "OUT_FACT_PDV").toDouble(), 5.0);
        QCOMPARE(mb->value(rb, "OUT_FACT_ALL").toDouble(), 12.0);

        // The same cell: A writes 8, B (whose copy still says 5) writes 9 and is refused.
        ma->setCurrentRow(ra);
        ma->edit();
        ma->setFieldValue("OUT_FACT_PDV", 8.0);
        ma->post();
        mb->setCurrentRow(rb);
        mb->edit();
        mb->setFieldValue("OUT_FACT_PDV", 9.0);
        try {
            mb->post();
            QFAIL("the second officer's change of the same cell was written");
        } catch (const DbError &e) {
            QCOMPARE(e.message(), QStringLiteral("Запись изменена другим пользователем. Данные обновлены."));
        }
        QVERIFY(!mb->isEditing());
        QCOMPARE(stored("OUT_FACT_PDV"), 8.0);
        QCOMPARE(mb->value(rb, "OUT_FACT_PDV").toDouble(), 8.0);
        QCOMPARE(mb->value(rb, "OUT_FACT_ALL").toDouble(), 15.0);

        // Section 1: two officers' rows of the same total both count in it.
        WorkingCopy *sa = a.dm->MemTableEh2tp_S1, *sb = b.dm->MemTableEh2tp_S1;
        auto setRow = [](WorkingCopy *t, int number, double v) {
            for (int r = 0; r < t->rowCount(); ++r)
                if (t->value(r, "ROW").toInt() == number) {
                    t->setCurrentRow(r);
                    t->edit();
                    t->setFieldValue("OUT_NOT_CLEAN_ALL", v);
                    t->post();
                    return;
                }
            QFAIL("no such row");
        };
        setRow(sa, 104, 1.5);
        setRow(sb, 105, 2.25);
        QCOMPARE(scalar(a.db(), QStringLiteral("select OUT_NOT_CLEAN_ALL from \"2TP_S1\" where ID_YEAR = ? and \"ROW\" = 103"), {year})
                     .toDouble(),
                 3.75);
        QCOMPARE(scalar(a.db(), QStringLiteral("select OUT_TO_AIR_FOR_YEAR from \"2TP_S1\" where ID_YEAR = ? and \"ROW\" = 105"), {year})
                     .toDouble(),
                 2.25);
        closeYearData(*a.dm);
        closeYearData(*b.dm);
    }

    // A command of the whole year is refused at once while another officer's runs on the same
    // year, and runs once it has ended; another year is free meanwhile.
    // Requisites as their dialogs save them: different fields of two officers are both kept,
    // the same field is refused to the second with nothing written.
    void requisitesOfTwoOfficers()
    {
        Officer a(*server, ivanova, ivanovaPassword), b(*server, petrov, petrovPassword);
        QVERIFY2(a.result.ok && b.result.ok, qPrintable(a.result.error + b.result.error));
        const qint64 org = addOrganisation(a.db(), QStringLiteral("ООО «Реквизиты»"));
        qint64 year = -1;
        QCOMPARE(addYear(a.db(), org, QStringLiteral("2018"), false, &year), AddYearResult::Added);
        const OrgRequisites readA = loadOrganisation(a.db(), org), readB = loadOrganisation(b.db(), org);
        OrgRequisites byA = readA, byB = readB;
        byA.phone = QStringLiteral("+7 495 000-00-01");
        byB.email = QStringLiteral("eco@example.ru");
        QVERIFY(saveOrganisation(a.db(), org, byA, &readA));
        QVERIFY(saveOrganisation(b.db(), org, byB, &readB));
        const OrgRequisites both = loadOrganisation(a.db(), org);
        QCOMPARE(both.phone, byA.phone);
        QCOMPARE(both.email, byB.email);

        byA = both;
        byA.address = QStringLiteral("г. Тула");
        QVERIFY(saveOrganisation(a.db(), org, byA, &both));
        byB.address = QStringLiteral("г. Орел"); // B's dialog still holds what it read at first
        byB.kpp = QStringLiteral("771001001");
        QVERIFY(!saveOrganisation(b.db(), org, byB, &readB));
        QCOMPARE(loadOrganisation(a.db(), org).address, QStringLiteral("г. Тула"));
        QVERIFY(loadOrganisation(a.db(), org).kpp.isEmpty());

        const YearRequisites yearA = loadYear(a.db(), year), yearB = loadYear(b.db(), year);
        YearRequisites ya = yearA, yb = yearB;
        ya.date = QDate(2019, 3, 1);
        yb.date = QDate(2019, 3, 2);
        QVERIFY(saveYear(a.db(), year, ya, &yearA));
        QVERIFY(!saveYear(b.db(), year, yb, &yearB));
        QCOMPARE(loadYear(b.db(), year).date, QDate(2019, 3, 1));
        deleteOrganisation(a.db(), org);
        QVERIFY_THROWS_EXCEPTION(DbError, saveOrganisation(b.db(), org, byB, &readB));
    }

    void yearWideCommandsDoNotInterleave()
    {
        Officer a(*server, ivanova, ivanovaPassword), b(*server, petrov, petrovPassword);
        QVERIFY(a.result.ok && b.result.ok);
        const qint64 org = addOrganisation(a.db(), QStringLiteral("ООО «Годовые команды»"));
        qint64 y1 = -1, y2 = -1;
        QCOMPARE(addYear(a.db(), org, QStringLiteral("2019"), false, &y1), AddYearResult::Added);
        QCOMPARE(addYear(a.db(), org, QStringLiteral("2020"), false, &y2), AddYearResult::Added);
        b.openYear(org, y1);
        {
            // A's command holds the year (the lock a command takes for its whole run).
            const WorkLock running(a.db(), WorkLock::Year, y1);
            QElapsedTimer t;
            t.start();
            try {
                calcSections(*b.dm, y1, 1, AllSections);
                QFAIL("two commands of one year ran at once");
            } catch (const BusyError &e) {
                QCOMPARE(e.message(), WorkLock::busyMessage(WorkLock::Year));
            }
            QVERIFY2(t.elapsed() < 3000, "the refusal waited");
            try {
                deleteOrganisation(b.db(), org);
                QFAIL("an organisation was deleted under a command of its year");
            } catch (const BusyError &) {
            }
            // Another year of the same organisation is free.
            calcSections(*b.dm, y2, 1, Section3);
        }
        calcSections(*b.dm, y1, 1, AllSections);
        QVERIFY(scalar(a.db(), QStringLiteral("select count(*) from \"2TP_S1\" where ID_YEAR = ?"), {y1}).toInt() > 0);
        closeYearData(*b.dm);
    }

    // What one officer commits reaches the other's open year as an event: the rows changed are
    // read again in place; the officer's own changes are not announced back to him. A year
    // deleted by the one is told to the other.
    void othersChangesReachTheOpenYear()
    {
        Officer a(*server, ivanova, ivanovaPassword), b(*server, petrov, petrovPassword);
        QVERIFY(a.result.ok && b.result.ok);
        const qint64 org = addOrganisation(a.db(), QStringLiteral("ООО «События»"));
        qint64 year = -1;
        QCOMPARE(addYear(a.db(), org, QStringLiteral("2021"), false, &year), AddYearResult::Added);
        const qint64 site = addSite(a.db(), year, QStringLiteral("Площадка"));
        const qint64 source = addSource(a.db(), site, QStringLiteral("Труба"));
        a.openYear(org, year);
        b.openYear(org, year);
        a.othersChanges(300); // drop what setting up announced
        b.othersChanges(300);

        WorkingCopy *ma = a.dm->MemTableEhMatters, *mb = b.dm->MemTableEhMatters;
        ma->append();
        ma->setFieldValue("ID_POLLUTER", source);
        ma->setFieldValue("CODE", 301);
        ma->setFieldValue("OUT_FACT_PDV", 4.5);
        ma->post();
        const qint64 matter = ma->fieldValue("_ID_MATTER").toLongLong();

        const QList<OthersChange> changes = b.othersChanges();
        QVERIFY(!changes.isEmpty());
        bool announced = false;
        for (const OthersChange &c : changes)
            announced = announced || (c.table == QLatin1String("MATTERS") && c.keys.contains(matter) && c.idYear == year);
        QVERIFY(announced);
        QCOMPARE(rowOf(mb, matter), -1);
        const OthersEffect e = applyOthersChanges(*b.dm, changes, org, year);
        QVERIFY(!e.yearGone);
        const int rb = rowOf(mb, matter);
        QVERIFY(rb >= 0);
        QCOMPARE(mb->value(rb, "OUT_FACT_ALL").toDouble(), 4.5);
        QVERIFY2(a.othersChanges(500).isEmpty(), "an officer's own change came back to him");

        // The year deleted by A: B learns it and closes it.
        closeYearData(*a.dm);
        QVERIFY(deleteYear(a.db(), year));
        const QList<OthersChange> gone = b.othersChanges();
        QVERIFY(applyOthersChanges(*b.dm, gone, org, year).yearGone);
        closeYearData(*b.dm);
        // B's own deletion of that year, from a list not yet refreshed, is told apart.
        QVERIFY(!deleteYear(b.db(), year));
        QVERIFY(deleteOrganisation(a.db(), org));
        QVERIFY(!deleteOrganisation(b.db(), org));
    }

    // A dialog still shows a source or site another officer has deleted: what is added onto it
    // is refused, and nothing is left behind to count in the form without its source.
    void additionsOntoWhatOthersDeleted()
    {
        Officer a(*server, ivanova, ivanovaPassword), b(*server, petrov, petrovPassword);
        QVERIFY(a.result.ok && b.result.ok);
        const qint64 org = addOrganisation(a.db(), QStringLiteral("ООО «Устаревшее окно»"));
        qint64 year = -1;
        QCOMPARE(addYear(a.db(), org, QStringLiteral("2019"), false, &year), AddYearResult::Added);
        const qint64 site = addSite(a.db(), year, QStringLiteral("Цех"));
        const qint64 source = addSource(a.db(), site, QStringLiteral("Труба"));
        b.openYear(org, year);
        struct Case {
            const char *name;
            std::function<void()> deleteByA, addByB;
            QString refusal, leftBehind;
        };
        const QList<Case> cases{
            {"substance onto a deleted source", [&] { deleteSource(a.db(), year, source); },
             [&] {
                 WorkingCopy *m = b.dm->MemTableEhMatters;
                 m->append();
                 m->setFieldValue("ID_POLLUTER", source);
                 m->setFieldValue("CODE", 301);
                 m->setFieldValue("OUT_FACT_PDV", 7.0);
                 try {
                     m->post();
                 } catch (...) {
                     m->cancel();
                     throw;
                 }
             },
             QStringLiteral("Источник загрязнения удален другим пользователем: вещество не записано."),
             QStringLiteral("select count(*) from MATTERS where ID_POLLUTER = %1").arg(source)},
            {"source onto a deleted site", [&] { deleteSite(a.db(), year, site); },
             [&] { addSource(b.db(), site, QStringLiteral("Труба 2")); },
             QStringLiteral("Промплощадка удалена другим пользователем: источник не добавлен."),
             QStringLiteral("select count(*) from POLLUTERS where ID_OBJECTNV = %1").arg(site)},
        };
        for (const Case &c : cases) {
            c.deleteByA();
            try {
                c.addByB();
                QFAIL(c.name);
            } catch (const DbError &e) {
                QVERIFY2(e.message() == c.refusal, qPrintable(QString::fromUtf8(c.name) + QStringLiteral(": ") + e.message()));
            }
            QVERIFY2(scalar(a.db(), c.leftBehind).toInt() == 0, c.name);
        }
        closeYearData(*b.dm);
    }

    // The organisation manager is a modal window, and what others change waits while it is
    // open; its list of organisations does not: it shows theirs coming and going. The
    // officer's own organisation deleted meanwhile is named once the manager closes.
    void managerShowsOthersOrganisations()
    {
        reset();
        OfficerWindow b(*server, petrov, petrovPassword);
        Officer a(*server, ivanova, ivanovaPassword);
        QVERIFY(b.dm()->isShared() && a.result.ok);
        const qint64 mine = addOrganisation(a.db(), QStringLiteral("ООО «Общая»"));
        b.choose(mine);
        QCOMPARE(b.mf()->state().idOrg, mine);
        TFormChooseOrg *manager = b.program->chooseOrg;
        manager->setWindowModality(Qt::ApplicationModal); // as "Менеджер организаций" shows it
        manager->show();
        QCOMPARE(QApplication::activeModalWidget(), manager);
        const int listed = b.organisationsListed();
        addOrganisation(a.db(), QStringLiteral("ООО «Новая»"));
        QTRY_COMPARE_WITH_TIMEOUT(b.organisationsListed(), listed + 1, 10000);
        deleteOrganisation(a.db(), mine);
        QTRY_COMPARE_WITH_TIMEOUT(b.organisationsListed(), listed, 10000);
        QVERIFY(shown().isEmpty());
        manager->hide();
        QTRY_VERIFY_WITH_TIMEOUT(!shown().isEmpty(), 5000);
        QCOMPARE(shown().first().text, QStringLiteral("Организация «ООО «Общая»» удалена другим пользователем. Ее данные "
                                                      "закрыты; выберите другую организацию."));
        QCOMPARE(b.mf()->state().idOrg, qint64(-1));
        reset();
    }

    // "Установить год" follows the list of years as others add and delete them.
    void yearCommandsFollowOthersYears()
    {
        reset();
        OfficerWindow b(*server, petrov, petrovPassword);
        Officer a(*server, ivanova, ivanovaPassword);
        const qint64 org = addOrganisation(a.db(), QStringLiteral("ООО «Два года»"));
        qint64 first = -1, second = -1;
        QCOMPARE(addYear(a.db(), org, QStringLiteral("2020"), false, &first), AddYearResult::Added);
        b.choose(org);
        QCOMPARE(b.mf()->state().idYear, first);
        QToolButton *change = b.mf()->command(QStringLiteral("sB_changeYear"));
        QVERIFY(!change->isEnabled());
        QTest::qWait(1000); // what setting up announced is shown first
        QCOMPARE(addYear(a.db(), org, QStringLiteral("2021"), false, &second), AddYearResult::Added);
        QTRY_COMPARE_WITH_TIMEOUT(b.dm()->DataSetOrgYears->rowCount(), 2, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(change->isEnabled(), 2000);
        deleteYear(a.db(), second);
        QTRY_COMPARE_WITH_TIMEOUT(b.dm()->DataSetOrgYears->rowCount(), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!change->isEnabled(), 2000);
        QCOMPARE(b.mf()->state().idYear, first);
        QVERIFY(shown().isEmpty());
        reset();
    }

    // The organisation's requisites another officer saves reach the pages showing them and the
    // window's caption.
    void othersRequisitesShown()
    {
        reset();
        OfficerWindow b(*server, petrov, petrovPassword);
        Officer a(*server, ivanova, ivanovaPassword);
        const qint64 org = addOrganisation(a.db(), QStringLiteral("ООО «Прежнее имя»"));
        b.choose(org);
        const OrgRequisites was = loadOrganisation(a.db(), org);
        OrgRequisites r = was;
        r.name = QStringLiteral("ООО «Новое имя»");
        r.inn = QStringLiteral("7707083893");
        QVERIFY(saveOrganisation(a.db(), org, r, &was));
        QTRY_COMPARE_WITH_TIMEOUT(b.mf()->organisationPage()->orgInn->text(), r.inn, 10000);
        QCOMPARE(b.mf()->periodPage()->yearOrgName->text(), r.name);
        QVERIFY2(b.mf()->windowTitle().contains(r.name), qPrintable(b.mf()->windowTitle()));
        QVERIFY(shown().isEmpty());
        reset();
    }

    // A cell typed into a year another officer has just deleted: one message, that the year
    // was deleted, and the year closed; not first another about the record.
    void editInAYearDeletedMeanwhile()
    {
        reset();
        OfficerWindow b(*server, petrov, petrovPassword);
        Officer a(*server, ivanova, ivanovaPassword);
        const qint64 org = addOrganisation(a.db(), QStringLiteral("ООО «Удаленный год»"));
        qint64 year = -1;
        QCOMPARE(addYear(a.db(), org, QStringLiteral("2022"), false, &year), AddYearResult::Added);
        const qint64 source = addSource(a.db(), addSite(a.db(), year, QStringLiteral("Площадка")), QStringLiteral("Труба"));
        const qint64 matter =
            scalar(a.db(), QStringLiteral("insert into MATTERS (ID_YEAR, ID_POLLUTER, CODE, NAME, OUT_FACT_PDV, OUT_FACT_ALL) "
                                          "values (?, ?, 301, 'Азота диоксид', 1, 1) returning \"_ID_MATTER\""),
                   {year, source})
                .toLongLong();
        b.choose(org);
        QCOMPARE(b.mf()->state().idYear, year);
        const int row = rowOf(b.dm()->MemTableEhMatters, matter);
        QVERIFY(row >= 0);
        deleteYear(a.db(), year);
        // Typed before B's program has heard of it.
        GroupedModel *model = b.mf()->mattersPage()->mattersModel;
        QVERIFY(!model->setData(model->indexForRow(row, model->columnOf(QStringLiteral("OUT_FACT_PDV"))), QStringLiteral("5")));
        QTRY_COMPARE_WITH_TIMEOUT(b.mf()->state().idYear, qint64(-1), 10000);
        QTest::qWait(300);
        QStringList texts;
        for (const Shown &s : std::as_const(shown()))
            texts << s.text;
        QCOMPARE(texts, QStringList{QStringLiteral("Отчетный год 2022 удален другим пользователем. Его данные закрыты.")});
        reset();
    }

    // The program set to the server asks for the password with the name filled in; a wrong one
    // brings the window back naming the cause, the right one connects, and the name is kept.
    void loginWindow()
    {
        ProgramFolder folder;
        QFile::remove(folder.file(DataFileName)); // the server's databases only
        ConnectionSettings c;
        c.server = true;
        c.host = server->host();
        c.port = server->port();
        c.data = QStringLiteral("kalvora_data");
        c.service = QStringLiteral("kalvora_service");
        c.user = QStringLiteral("ivanova");
        QString error;
        QVERIFY(saveConnectionSettings(folder.path(), c, &error));
        QStringList users, problems;
        auto answer = [&](const QString &password) {
            onNextDialog([&users, &problems, password](QDialog *d) {
                users << d->findChild<QLineEdit *>(QStringLiteral("edUser"))->text();
                problems << d->findChild<QLabel *>(QStringLiteral("lbProblem"))->text();
                d->findChild<QLineEdit *>(QStringLiteral("edPassword"))->setText(password);
                return int(QDialog::Accepted);
            });
        };
        answer(QStringLiteral("wrong"));
        answer(ivanovaPassword);
        auto program = std::make_unique<Program>(folder.path());
        program->chooseOrg->FormShow();
        QCOMPARE(users, (QStringList{QStringLiteral("ivanova"), QStringLiteral("ivanova")}));
        QVERIFY2(problems.value(0).isEmpty() && problems.value(1).contains(QStringLiteral("не принял имя пользователя «ivanova» и пароль")),
                 qPrintable(problems.join(QLatin1Char('|'))));
        QCOMPARE(pendingAnswers(), 0);
        QVERIFY(program->dm->isShared());
        QCOMPARE(scalar(program->dm->ConnectionData(), QStringLiteral("select CURRENT_ROLE from RDB$DATABASE")).toString().trimmed(),
                 QStringLiteral("KALVORA_OFFICER"));
        QVERIFY(!QFileInfo::exists(folder.file(DataFileName)));
        const QString ini = QString::fromUtf8([&] {
            QFile f(folder.file(QStringLiteral("settings.ini")));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }());
        QVERIFY2(!ini.contains(ivanovaPassword) && !ini.contains(QStringLiteral("wrong")), qPrintable(ini));
        reset();
    }

    // The administrator moves a program folder's data onto the server: the officers find its
    // organisation there with their role; a second move is refused while the server's database
    // holds organisations, and --replace is refused while an officer works in it.
    void movedToTheServer()
    {
        QVERIFY2(server->placeShippedDatabases(QStringLiteral("moved_data"), QStringLiteral("moved_service")),
                 qPrintable(server->error()));
        Store local;
        local.addOrgAndYear(QStringLiteral("ООО «Переезд»"), 2016);
        local.dm->disconnect();
        auto cli = [&](const QStringList &extra) {
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("ISC_PASSWORD"), server->sysdbaPassword());
            env.remove(QStringLiteral("ISC_USER"));
            p.setProcessEnvironment(env);
            p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/kalvora-cli"),
                    QStringList{local.folder.path()} + extra
                        + QStringList{QStringLiteral("--server"), server->address(QStringLiteral("moved_data")),
                                      QStringLiteral("--service"), QStringLiteral("moved_service"), QStringLiteral("--user"),
                                      QStringLiteral("SYSDBA")});
            p.waitForFinished(120000);
            return std::make_pair(p.exitCode(), QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()));
        };
        auto [status, text] = cli({QStringLiteral("move-to-server")});
        QVERIFY2(status == 0, qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("База данных перенесена на сервер")) && text.contains(QStringLiteral("ООО «Переезд» (2016)"))
                     && text.contains(ivanova) && text.contains(petrov),
                 qPrintable(text));
        {
            Officer o(*server, ivanova, ivanovaPassword, QStringLiteral("moved_data"));
            QVERIFY2(o.result.ok, qPrintable(o.result.error + o.result.cause));
            QCOMPARE(scalar(o.db(), QStringLiteral("select NAME from ORGANIZATIONS")).toString().trimmed(), QStringLiteral("ООО «Переезд»"));

            std::tie(status, text) = cli({QStringLiteral("move-to-server")});
            QCOMPARE(status, 1);
            QVERIFY2(text.contains(QStringLiteral("уже есть организации: 1")) && text.contains(QStringLiteral("--replace")), qPrintable(text));
            std::tie(status, text) = cli({QStringLiteral("move-to-server"), QStringLiteral("--replace")});
            QCOMPARE(status, 1);
            QVERIFY2(text.contains(QStringLiteral("открыта")), qPrintable(text));
            QCOMPARE(scalar(o.db(), QStringLiteral("select count(*) from ORGANIZATIONS")).toInt(), 1);
        }
        // Without the officers' connections the database is replaced.
        std::tie(status, text) = cli({QStringLiteral("move-to-server"), QStringLiteral("--replace")});
        QVERIFY2(status == 0 && text.contains(QStringLiteral("прежняя база заменена")), qPrintable(text));

        // A database left behind by an earlier version: brought up to date after a backup on the server.
        QVERIFY(server->execAsSysdba(QStringLiteral("moved_data"),
                                     {QStringLiteral("alter table YEARS drop CALC_NITRIC_OXIDE"),
                                      QStringLiteral("update FILES set VERSION = '3' where FILENAME = '2TP_AIR_DATA.FDB'")}));
        {
            Officer o(*server, petrov, petrovPassword, QStringLiteral("moved_data"));
            QVERIFY(!o.result.ok);
            QVERIFY2((o.result.error + o.result.cause).contains(QStringLiteral("upgrade-server")), qPrintable(o.result.error + o.result.cause));
        }
        std::tie(status, text) = cli({QStringLiteral("upgrade-server")});
        QVERIFY2(status == 0 && text.contains(QStringLiteral("обновлена с версии 3 до версии 4")), qPrintable(text));
        QVERIFY2(!QDir(server->dataFolder()).entryList({QStringLiteral("*.v3 *.fbk")}, QDir::Files).isEmpty(),
                 qPrintable(QDir(server->dataFolder()).entryList().join(QLatin1Char(' '))));
        Officer o(*server, petrov, petrovPassword, QStringLiteral("moved_data"));
        QVERIFY2(o.result.ok, qPrintable(o.result.error + o.result.cause));
        std::tie(status, text) = cli({QStringLiteral("upgrade-server")});
        QVERIFY2(status == 0 && text.contains(QStringLiteral("обновлять нечего")), qPrintable(text));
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
