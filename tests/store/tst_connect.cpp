// Connecting to the program folder's databases and the service database refresh.
#include "store/sql.h"
#include "testutil.h"
#include <QFile>
#include <QSettings>
#include <QtTest>

using namespace kal;
using namespace kal::test;

// Tests TDM::connectToBase on a fresh program folder: which versions it records, how it swaps in a
// waiting service database, how it fails on broken folders, and how the command-line tool refuses
// work before opening anything. Each test builds its own ProgramFolder, so no state is shared
// between tests.
class TestConnect : public QObject {
    Q_OBJECT

    static QString version(TDM &dm, const QString &file, bool programRow = false)
    {
        // Both sides of the FILENAME match are upper-cased, so a row stored in any case is found.
        // With programRow set, rows that carry a FILEPATH are excluded, which leaves only the
        // program's own row.
        return scalar(dm.ConnectionData(),
                      QStringLiteral("select VERSION from FILES where upper(FILENAME) = ?%1")
                          .arg(programRow ? QStringLiteral(" and (FILEPATH is null or FILEPATH = '')") : QString()),
                      {file.toUpper()})
            .toString();
    }

    // A service database that reports another version, placed as ".new".
    static void placeNewService(const ProgramFolder &f, const QString &sprVersion, const QString &iniVersion)
    {
        // The copy of the current service database becomes the replacement, so it is a valid
        // database whose only differences are the version written below and the ini entry.
        const QString fresh = f.file(ServiceFileName + QStringLiteral(".new"));
        QVERIFY(QFile::copy(f.file(ServiceFileName), fresh));
        // The copy is given owner read and write so the connection below can update it.
        QFile::setPermissions(fresh, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        {
            // The separate connection name "prep" keeps this edit apart from any connection TDM
            // opens on the folder.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), QStringLiteral("prep"));
            db.setDatabaseName(fresh);
            db.setUserName(QStringLiteral("SYSDBA"));
            db.setConnectOptions(QStringLiteral("ISC_DPB_LC_CTYPE=UTF8"));
            QVERIFY(db.open());
            execSql(db, QStringLiteral("update SERVICE_TABLE set SPR_VERSION = ?"), {sprVersion});
            // The inner block ends the QSqlDatabase handle before removeDatabase, because Qt warns
            // about, and keeps, a connection that is still referenced when it is removed.
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("prep"));
        // connectToBase compares this ini version with the SPR_VERSION inside the ".new" file when
        // it decides whether to replace the service database.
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
        // On a clean folder no ".new" waits, so serviceReplaced stays false and the service
        // version is the shipped 2026.12.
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
        // The folder has no organisations, so the organisation data set opens empty and no
        // organisation is selected (-1).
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
            // Row 1's name is turned to lower case, and row 10 gets the same name but with a path
            // and version 'x'. The next connection must still update row 1 and must leave the row
            // with a path alone.
            execSql(dm.ConnectionData(), QStringLiteral("update FILES set FILENAME = ? where \"_ID_FILE\" = 1"),
                    {ProgramFileName.toLower()});
            execSql(dm.ConnectionData(), QStringLiteral("insert into FILES values (10, ?, 'C:\\old', 'x')"), {ProgramFileName});
        }
        WorkingState st;
        TDM dm(&st);
        QVERIFY(dm.connectToBase(f.path(), QStringLiteral("2.0.0.0")).ok);
        QCOMPARE(scalar(dm.ConnectionData(), QStringLiteral("select VERSION from FILES where \"_ID_FILE\" = 1")).toString(),
                 QStringLiteral("2.0.0.0"));
        QCOMPARE(scalar(dm.ConnectionData(), QStringLiteral("select VERSION from FILES where \"_ID_FILE\" = 10")).toString(),
                 QStringLiteral("x"));
    }

    void newServiceReplacesCurrentAndOldOld()
    {
        ProgramFolder f;
        // The ini version is padded with spaces, so the replacement must still happen after the
        // surrounding whitespace is ignored.
        placeNewService(f, QStringLiteral("2027.01"), QStringLiteral(" 2027.01 "));
        // A small stale ".OLD" must be overwritten by the previous service file. The size check
        // below (over 100000 bytes) tells the two apart.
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
        // Only the final move of ".new" into place fails. Earlier renames, such as moving the
        // current file aside, go through the real QFile::rename.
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
        // No ".OLD" may remain, so the current file that was moved aside must be back under its
        // own name, and its version stays 2026.12.
        QVERIFY(!QFile::exists(f.file(ServiceFileName + QStringLiteral(".OLD"))));
        QCOMPARE(st.baseVersion, QStringLiteral("2026.12"));
        QCOMPARE(version(dm, ServiceFileName), QStringLiteral("2026.12"));
    }

    // A replacement that is no service database is put aside: the current file, its
    // version and the last good copy stay, and the program starts normally, however often.
    void badReplacementIsPutAside()
    {
        ProgramFolder f;
        QFile good(f.file(ServiceFileName + QStringLiteral(".OLD")));
        QVERIFY(QFile::copy(f.file(ServiceFileName), good.fileName()));
        const qint64 goodSize = QFileInfo(good).size();
        // Round 0 offers a file that is not a database at all. Round 1 offers a real database of
        // the wrong kind (the data file). Each round claims the newer version 2099.01 in the ini.
        for (int round = 0; round < 2; ++round) {
            QFile fresh(f.file(ServiceFileName + QStringLiteral(".new")));
            if (round == 0) {
                QVERIFY(fresh.open(QIODevice::WriteOnly));
                fresh.write(QByteArray(40000, 'x'));
                fresh.close();
            } else {
                QVERIFY(QFile::copy(f.file(DataFileName), fresh.fileName())); // a database, but not this one
            }
            QSettings(f.file(QStringLiteral("updates.ini")), QSettings::IniFormat)
                .setValue(QStringLiteral("2TP_air_Service/Version"), QStringLiteral("2099.01"));
            WorkingState st;
            TDM dm(&st);
            const ConnectResult r = dm.connectToBase(f.path(), QStringLiteral("1.0.0.0"));
            QVERIFY2(r.ok, qPrintable(r.error));
            QVERIFY(!r.serviceReplaced);
            QCOMPARE(st.baseVersion, QStringLiteral("2026.12"));
            QCOMPARE(version(dm, ServiceFileName), QStringLiteral("2026.12"));
            // The rejected file is renamed with ".bad" rather than deleted. In round 1 a ".bad"
            // from round 0 is already present.
            QVERIFY(!QFile::exists(fresh.fileName()));
            QVERIFY(QFile::exists(fresh.fileName() + QStringLiteral(".bad")));
            // The last good copy in ".OLD" is never replaced by a rejected file.
            QCOMPARE(QFileInfo(good).size(), goodSize);
        }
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
            // The file is truncated and filled with 40000 bytes of 'x'. It is then reread through
            // a new QFile to get the exact bytes to compare after the failed connection.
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
        // A failed connection leaves neither the organisation data set nor the data connection
        // open.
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
        // The first TDM stays connected for the whole test, so the child process meets files that
        // are already in use.
        QVERIFY(first.connectToBase(f.path(), QStringLiteral("1.0.0.0")).ok);
        // Another process on the same files: the embedded engine holds them exclusively.
        QProcess other;
        other.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/kalvora-cli"),
                    {f.path(), QStringLiteral("check")});
        QVERIFY(other.waitForFinished(60000));
        QCOMPARE(other.exitCode(), 1);
        // Only the first two lines of standard error are compared, so any further detail the tool
        // prints does not affect the test.
        QCOMPARE(QString::fromUtf8(other.readAllStandardError()).split(QLatin1Char('\n')).mid(0, 2),
                 QStringList({QStringLiteral("Не удалось установить соединение с базой данных. Проверьте правильность "
                                             "имени и типа файла."),
                              QStringLiteral("Программа уже запущена.")}));
    }

    // The cause of a failed connection, where it is known, in the user's words.
    void connectionCauses()
    {
        ProgramFolder f;
        // A folder with nothing wrong and an engine message the code does not recognise yields no
        // cause (an empty string).
        QCOMPARE(TDM::connectionCause(f.path(), QStringLiteral("some engine text")), QString());
        QVERIFY(TDM::connectionCause(f.path(), QStringLiteral("file /x/2TP_AIR_DATA.FDB is not a valid database"))
                    .startsWith(QStringLiteral("Файл базы данных в папке программы поврежден или не является базой данных")));
        // The check is made only when the file really became unwritable, since a root user can
        // still write it.
        QFile::setPermissions(f.file(DataFileName), QFileDevice::ReadOwner);
        if (!QFileInfo(f.file(DataFileName)).isWritable()) // root writes anyway
            QCOMPARE(TDM::connectionCause(f.path(), QString()),
                     QStringLiteral("Файл «2TP_AIR_DATA.FDB» доступен только для чтения."));
        QFile::remove(f.file(ServiceFileName));
        // Write access is restored so that the missing service file is the only fault left to
        // report.
        QFile::setPermissions(f.file(DataFileName), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QCOMPARE(TDM::connectionCause(f.path(), QString()),
                 QStringLiteral("Файл «2TP_AIR_SERVICE.FDB» не найден в папке программы."));
    }

    // The command-line tool refuses what it does not know before it opens a database.
    void cliChecksItsCommandFirst()
    {
        ProgramFolder f;
        // The data file's modification time is taken before the runs; if it is unchanged
        // afterwards, none of the refused commands opened the database.
        const QDateTime before = QFileInfo(f.file(DataFileName)).lastModified();
        const QString cli = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/kalvora-cli");
        struct Case {
            QStringList args;
            QString first;
        };
        const QList<Case> cases = {
            {{f.path(), "nosuch"}, QStringLiteral("Неизвестная команда «nosuch».")},
            {{f.path(), "check", "extra"}, QStringLiteral("Неверное число аргументов команды «check».")},
            {{f.path()}, QStringLiteral("Использование: kalvora-cli ПАПКА_ПРОГРАММЫ КОМАНДА [АРГУМЕНТЫ]")},
            {{f.file("missing"), "check"}, QStringLiteral("Папка программы «%1» не найдена.").arg(f.file("missing"))},
        };
        for (const Case &c : cases) {
            QProcess p;
            p.start(cli, c.args);
            QVERIFY(p.waitForFinished(60000));
            QCOMPARE(p.exitCode(), 1);
            // Only the first line of standard error is checked against each case's expected
            // message.
            QCOMPARE(QString::fromUtf8(p.readAllStandardError()).section(QLatin1Char('\n'), 0, 0), c.first);
        }
        QCOMPARE(QFileInfo(f.file(DataFileName)).lastModified(), before); // the version register untouched
    }
};

// Runs the tests under a QCoreApplication, so no GUI is needed.
QTEST_GUILESS_MAIN(TestConnect)
#include "tst_connect.moc"
