// Connecting to the program folder's databases and the service database refresh.
#include "store/sql.h"
#include "testutil.h"
#include <QFile>
#include <QSettings>
#include <QtTest>

using namespace kal;
using namespace kal::test;

class TestConnect : public QObject {
    Q_OBJECT

    static QString version(TDM &dm, const QString &file, bool programRow = false)
    {
        return scalar(dm.ConnectionData(),
                      QStringLiteral("select VERSION from FILES where upper(FILENAME) = ?%1")
                          .arg(programRow ? QStringLiteral(" and (FILEPATH is null or FILEPATH = '')") : QString()),
                      {file.toUpper()})
            .toString();
    }

    // A service database that reports another version, placed as ".new".
    static void placeNewService(const ProgramFolder &f, const QString &sprVersion, const QString &iniVersion)
    {
        const QString fresh = f.file(ServiceFileName + QStringLiteral(".new"));
        QVERIFY(QFile::copy(f.file(ServiceFileName), fresh));
        QFile::setPermissions(fresh, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), QStringLiteral("prep"));
            db.setDatabaseName(fresh);
            db.setUserName(QStringLiteral("SYSDBA"));
            db.setConnectOptions(QStringLiteral("ISC_DPB_LC_CTYPE=UTF8"));
            QVERIFY(db.open());
            execSql(db, QStringLiteral("update SERVICE_TABLE set SPR_VERSION = ?"), {sprVersion});
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("prep"));
        QSettings ini(f.file(QStringLiteral("updates.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("2TP_air_Service/Version"), iniVersion);
    }

private slots:
    void initTestCase() { initTestEnvironment(); }

    void connectsAndRecordsVersions()
    {
        ProgramFolder f;
        WorkingState st;
        TDM dm(&st);
        const ConnectResult r = dm.connectToBase(f.path(), QStringLiteral("3.5.0.0"));
        QVERIFY2(r.ok, qPrintable(r.error));
        QVERIFY(!r.serviceReplaced);
        QCOMPARE(st.programVersion, QStringLiteral("3.5.0.0"));
        QCOMPARE(st.baseVersion, QStringLiteral("2026.12"));
        QCOMPARE(version(dm, ProgramFileName, true), QStringLiteral("3.5.0.0"));
        QCOMPARE(version(dm, ServiceFileName), QStringLiteral("2026.12"));
        QVERIFY(!QFile::exists(f.file(ServiceFileName + QStringLiteral(".OLD"))));
        QVERIFY(dm.DataSetOrg->isOpen());
        QCOMPARE(dm.DataSetOrg->rowCount(), 0);
        QCOMPARE(st.idOrg, -1);
        // the reference data came through with its quoting intact
        QCOMPARE(scalar(dm.ConnectionService(), QStringLiteral("select NAME from MATERIALS where CODE = 2742")).toString(),
                 QStringLiteral("СМС типа \"Кристалл\""));
        QCOMPARE(scalar(dm.ConnectionService(), QStringLiteral("select count(*) from MATERIALS")).toInt(), 899);
    }

    void programRowIsFoundIgnoringCaseWithEmptyPath()
    {
        ProgramFolder f;
        {
            WorkingState st;
            TDM dm(&st);
            QVERIFY(dm.connectToBase(f.path(), QStringLiteral("1.2.3.4")).ok);
            execSql(dm.ConnectionData(), QStringLiteral("update FILES set FILENAME = ? where \"_ID_FILE\" = 1"),
                    {ProgramFileName.toLower()});
            execSql(dm.ConnectionData(), QStringLiteral("insert into FILES values (3, ?, 'C:\\old', 'x')"), {ProgramFileName});
        }
        WorkingState st;
        TDM dm(&st);
        QVERIFY(dm.connectToBase(f.path(), QStringLiteral("2.0.0.0")).ok);
        QCOMPARE(scalar(dm.ConnectionData(), QStringLiteral("select VERSION from FILES where \"_ID_FILE\" = 1")).toString(),
                 QStringLiteral("2.0.0.0"));
        QCOMPARE(scalar(dm.ConnectionData(), QStringLiteral("select VERSION from FILES where \"_ID_FILE\" = 3")).toString(),
                 QStringLiteral("x"));
    }

    void newServiceReplacesCurrentAndOldOld()
    {
        ProgramFolder f;
        placeNewService(f, QStringLiteral("2027.01"), QStringLiteral(" 2027.01 "));
        QFile old(f.file(ServiceFileName + QStringLiteral(".OLD")));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an older copy");
        old.close();

        WorkingState st;
        TDM dm(&st);
        const ConnectResult r = dm.connectToBase(f.path(), QStringLiteral("1.0.0.0"));
        QVERIFY2(r.ok, qPrintable(r.error));
        QVERIFY(r.serviceReplaced);
        QVERIFY(!QFile::exists(f.file(ServiceFileName + QStringLiteral(".new"))));
        QVERIFY(QFileInfo(f.file(ServiceFileName + QStringLiteral(".OLD"))).size() > 100000);
        QCOMPARE(st.baseVersion, QStringLiteral("2027.01"));
        QCOMPARE(version(dm, ServiceFileName), QStringLiteral("2027.01"));
    }

    void failedLastMoveKeepsTheServiceDatabase()
    {
        ProgramFolder f;
        placeNewService(f, QStringLiteral("2027.01"), QStringLiteral("2027.01"));
        FileOps ops = FileOps::real();
        ops.rename = [](const QString &from, const QString &to) {
            if (from.endsWith(QLatin1String(".new")))
                return false; // the disk refuses the last move
            return QFile::rename(from, to);
        };
        WorkingState st;
        TDM dm(&st);
        const ConnectResult r = dm.connectToBase(f.path(), QStringLiteral("1.0.0.0"), ops);
        QVERIFY2(r.ok, qPrintable(r.error));
        QVERIFY(!r.serviceReplaced);
        QVERIFY(QFile::exists(f.file(ServiceFileName)));
        QVERIFY(QFile::exists(f.file(ServiceFileName + QStringLiteral(".new"))));
        QVERIFY(!QFile::exists(f.file(ServiceFileName + QStringLiteral(".OLD"))));
        QCOMPARE(st.baseVersion, QStringLiteral("2026.12"));
        QCOMPARE(version(dm, ServiceFileName), QStringLiteral("2026.12"));
    }

    void brokenFolders_data()
    {
        QTest::addColumn<QString>("missing");
        QTest::addColumn<QString>("corrupt");
        QTest::newRow("no data database") << DataFileName << QString();
        QTest::newRow("no service database") << ServiceFileName << QString();
        QTest::newRow("corrupt service database") << QString() << ServiceFileName;
        QTest::newRow("corrupt data database") << QString() << DataFileName;
    }

    void brokenFolders()
    {
        QFETCH(QString, missing);
        QFETCH(QString, corrupt);
        ProgramFolder f;
        if (!missing.isEmpty())
            QVERIFY(QFile::remove(f.file(missing)));
        QByteArray before;
        if (!corrupt.isEmpty()) {
            QFile file(f.file(corrupt));
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QByteArray(40000, 'x'));
            file.close();
            QFile again(f.file(corrupt));
            again.open(QIODevice::ReadOnly);
            before = again.readAll();
        }
        WorkingState st;
        TDM dm(&st);
        const ConnectResult r = dm.connectToBase(f.path(), QStringLiteral("1.0.0.0"));
        QVERIFY(!r.ok);
        QVERIFY(!r.error.isEmpty());
        QVERIFY(!dm.DataSetOrg->isOpen());
        QVERIFY(!dm.isDataOpen());
        if (!corrupt.isEmpty()) {
            QFile after(f.file(corrupt));
            after.open(QIODevice::ReadOnly);
            QCOMPARE(after.readAll(), before); // never damaged further
        }
    }

    void secondInstanceOnTheSameFolderIsRefused()
    {
        ProgramFolder f;
        WorkingState st1, st2;
        TDM first(&st1);
        QVERIFY(first.connectToBase(f.path(), QStringLiteral("1.0.0.0")).ok);
        // Another process on the same files: the embedded engine holds them exclusively.
        QProcess other;
        other.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/kalvora-cli"),
                    {f.path(), QStringLiteral("check")});
        QVERIFY(other.waitForFinished(60000));
        QCOMPARE(other.exitCode(), 1);
        QVERIFY(QString::fromUtf8(other.readAllStandardError())
                    .contains(QStringLiteral("Не удалось установить соединение с базой данных")));
    }
};

QTEST_GUILESS_MAIN(TestConnect)
#include "tst_connect.moc"
