// The schema version of the data database and the upgrade of an older file on connecting.
#include "organisations/core/requisites.h"
#include "store/schema.h"
#include "store/sql.h"
#include "testutil.h"
#include <QDir>
#include <QFile>
#include <QSqlRecord>
#include <QtTest>

using namespace kal;
using namespace kal::test;

// Checks how the schema version of a data database is read, and how connecting to an older file
// brings it to the latest version. Each test prepares a program folder, plants or inspects rows
// through onFile's separate QIBASE connection, then connects through TDM::connectToBase. It
// compares the returned ConnectResult, the FILES version row, the stored rows and the *.bak copies
// left in the folder. The upgrade steps come from schemaSteps(). The failure tests replace that
// list through setSchemaSteps and make the copy fail through FileOps, so that refused and broken
// upgrades can be produced on purpose. The command-line tool's "check" is run afterwards to see
// that it reports the same outcome.
class TestUpgrade : public QObject {
    Q_OBJECT

    // Runs f on a connection of its own to a data file, outside the program's data module.
    static void onFile(const QString &path, const std::function<void(QSqlDatabase &)> &f)
    {
        // The connection name is fixed, so onFile calls must not be nested: a second addDatabase
        // under the same name would replace the first connection while it is still in use.
        const QString name = QStringLiteral("raw");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), name);
            db.setDatabaseName(path);
            db.setUserName(QStringLiteral("SYSDBA"));
            // Both sides use UTF8 so that the Cyrillic fixture texts go in and come back as the
            // same characters; contents() compares them exactly.
            db.setConnectOptions(QStringLiteral("ISC_DPB_LC_CTYPE=UTF8"));
            // qFatal stops the whole run rather than one test, since every later check on this
            // file would be meaningless.
            if (!db.open())
                qFatal("cannot open %s", qPrintable(path));
            f(db);
            db.close();
        }
        // This runs after the inner block so that no QSqlDatabase handle of the connection is
        // still alive; Qt warns and keeps a connection open if it is removed while a handle
        // exists.
        QSqlDatabase::removeDatabase(name);
    }

    // A program folder whose data database is a version-1 file holding an organisation with
    // a year, an inventory and a section row.
    static void makeVersionOne(const ProgramFolder &f)
    {
        // QFile::copy never overwrites, so any data file the folder already has is removed first.
        const QString data = f.file(DataFileName);
        QFile::remove(data);
        QVERIFY(QFile::copy(ProgramFolder::shippedFolder() + QStringLiteral("/2TP_AIR_DATA.v1.FDB"), data));
        // The copy takes the shipped file's permissions. Owner read and write are set so that the
        // upgrade, and the inserts below, can write to it.
        QFile::setPermissions(data, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        onFile(data, [](QSqlDatabase &db) {
            // Keys are given explicitly and chain together: year 3 belongs to organisation 7, site
            // 11 to year 3, source 12 to site 11, and substance 13 to year 3 and source 12. The
            // tests later load organisation 7 and year 3 by these keys. Six inserts, one row each,
            // make the six lines that contents() must return.
            execSql(db, "insert into ORGANIZATIONS (\"_ID_ORG\", NAME, INN, KPP, ADDRESS, OKPO, COMPILEDFORMPOST, "
                        "COMPILEDFORMNAME, COMPILERPHONE) values (7, 'ООО «Старый файл»', '7707083893', '770701001', "
                        "'г. Вологда', '00186217', 'Эколог', 'Иванова И. И.', '(8172) 00-00-00')");
            execSql(db, "insert into YEARS (\"_ID_YEAR\", ID_ORG, \"YEAR\", ADDRESS, COMPILEDFORMNAME, DOCUMENTDATE) "
                        "values (3, 7, 2016, 'Цех № 1', 'Петров', '2017-01-20')");
            execSql(db, "insert into OBJECTSNV (\"_ID_OBJECTNV\", ID_YEAR, NAME) values (11, 3, 'Площадка')");
            execSql(db, "insert into POLLUTERS (\"_ID_POLLUTER\", ID_OBJECTNV, NAME, \"TYPE\", \"GROUP\") "
                        "values (12, 11, 'Труба', 0, 1)");
            execSql(db, "insert into MATTERS (\"_ID_MATTER\", ID_YEAR, ID_POLLUTER, CODE, NAME, OUT_FACT_ALL) "
                        "values (13, 3, 12, 301, 'Азота диоксид', 1.25)");
            execSql(db, "insert into \"2TP_S1\" (ID_YEAR, \"ROW\", M_CODE, OUT_TO_AIR_FOR_YEAR) values (3, 101, '0001', 1.25)");
        });
    }

    // Every stored row the fixture made, as text.
    static QStringList contents(const QSqlDatabase &db)
    {
        // There is one query per fixture table, each ordered so that two dumps of the same data
        // compare equal line for line. The section query orders by year and row because it selects
        // no key.
        const QStringList queries = {
            "select \"_ID_ORG\", NAME, INN, KPP, ADDRESS, OKPO, COMPILEDFORMPOST, COMPILEDFORMNAME, COMPILERPHONE "
            "from ORGANIZATIONS order by 1",
            "select \"_ID_YEAR\", ID_ORG, \"YEAR\", ADDRESS, COMPILEDFORMNAME, DOCUMENTDATE from YEARS order by 1",
            "select \"_ID_OBJECTNV\", ID_YEAR, NAME from OBJECTSNV order by 1",
            "select \"_ID_POLLUTER\", ID_OBJECTNV, NAME, \"TYPE\", \"GROUP\" from POLLUTERS order by 1",
            "select \"_ID_MATTER\", ID_YEAR, ID_POLLUTER, CODE, NAME, OUT_FACT_ALL from MATTERS order by 1",
            "select ID_YEAR, \"ROW\", M_CODE, OUT_TO_AIR_FOR_YEAR from \"2TP_S1\" order by 1, 2",
        };
        QStringList rows;
        for (const QString &sql : queries) {
            QSqlQuery q = execSql(db, sql);
            while (nextRow(q)) {
                QStringList cells;
                // Each row becomes its cells joined by '|'. For example, the section row gives
                // four cells: year, row number, code and amount.
                for (int i = 0; i < q.record().count(); ++i)
                    cells << q.value(i).toString();
                rows << cells.join(QLatin1Char('|'));
            }
        }
        return rows;
    }

    // Counts EMAIL entries for the given table in Firebird's field catalogue. Field names there
    // are blank-padded, hence the trim. A count above zero means the e-mail column exists.
    static bool hasEmail(const QSqlDatabase &db, const char *table)
    {
        return scalar(db,
                      "select count(*) from RDB$RELATION_FIELDS where RDB$RELATION_NAME = ? and "
                      "trim(RDB$FIELD_NAME) = 'EMAIL'",
                      {QString::fromLatin1(table)})
                   .toInt()
               > 0;
    }

    // Reads VERSION from the FILES row whose FILENAME matches the data file name in any case. An
    // invalid QVariant means there is no such row, which is what the version-1 file gives.
    static QVariant versionRow(const QSqlDatabase &db)
    {
        return scalar(db, "select VERSION from FILES where upper(FILENAME) = ?", {DataFileName.toUpper()});
    }

    // Lists the folder's *.bak files by name. The tests count them to tell whether an upgrade left
    // a copy.
    static QStringList copies(const ProgramFolder &f)
    {
        return QDir(f.path()).entryList({QStringLiteral("*.bak")}, QDir::Files, QDir::Name);
    }

    // Runs the command-line tool from the bin folder beside the test's own folder, with the
    // program folder and "check" as arguments, and waits up to 60 seconds. It hands back the exit
    // code through status, and standard output followed by standard error as one text.
    static QString cli(const ProgramFolder &f, int *status)
    {
        QProcess p;
        p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/kalvora-cli"),
                {f.path(), QStringLiteral("check")});
        p.waitForFinished(60000);
        *status = p.exitCode();
        return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    }

private slots:
    void initTestCase() { initTestEnvironment(); }

    // The step numbers must run on from BaselineSchemaVersion without a gap: with baseline B and
    // three steps, they read B+1, B+2 and B+3. Every script must yield at least one statement. The
    // shipped data file must already be at the last of these versions and have the e-mail columns.
    void programStepsAndShippedFiles()
    {
        const QList<SchemaStep> &steps = schemaSteps();
        QVERIFY(!steps.isEmpty());
        for (int i = 0; i < steps.size(); ++i) {
            QCOMPARE(steps[i].version, BaselineSchemaVersion + 1 + i); // numbered without gaps
            QVERIFY2(!scriptStatements(steps[i].script).isEmpty(), qPrintable(steps[i].name));
        }
        const int latest = latestSchemaVersion(steps);
        onFile(ProgramFolder::shippedFolder() + QLatin1Char('/') + DataFileName, [&](QSqlDatabase &db) {
            QCOMPARE(schemaVersion(db), latest);
            QCOMPARE(versionRow(db).toString(), QString::number(latest));
            QVERIFY(hasEmail(db, "ORGANIZATIONS") && hasEmail(db, "YEARS"));
        });
        onFile(ProgramFolder::shippedFolder() + QStringLiteral("/2TP_AIR_DATA.v1.FDB"), [](QSqlDatabase &db) {
            // The version-1 file has no version row; schemaVersion still reports 1 for it, which
            // is the version the upgrade starts from.
            QVERIFY(!versionRow(db).isValid());
            QCOMPARE(schemaVersion(db), 1);
            QVERIFY(!hasEmail(db, "ORGANIZATIONS"));
        });
    }

    // These cases fix the splitter's rules. A semicolon ends a statement only outside quotes and
    // comments. Both comment forms are dropped. SET TERM changes the terminator and is not itself
    // a statement. A last statement without a terminator is kept. A script of comments only yields
    // no statements. Each statement comes back trimmed.
    void statementsOfAScript_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("statements");
        QTest::newRow("plain, comments dropped")
            << "/* head; */ ALTER TABLE A ADD B INTEGER; -- tail; \n ALTER TABLE C ADD D INTEGER;\n"
            << QStringList{"ALTER TABLE A ADD B INTEGER", "ALTER TABLE C ADD D INTEGER"};
        // '' is an escaped quote, so 'a;''b' is one literal. Neither the semicolon inside it nor
        // the one inside the quoted name "W;" splits the statement, and '--' inside a literal
        // starts no comment.
        QTest::newRow("terminator inside texts and names")
            << "UPDATE T SET X = 'a;''b' WHERE \"W;\" = 1;INSERT INTO T VALUES ('--');"
            << QStringList{"UPDATE T SET X = 'a;''b' WHERE \"W;\" = 1", "INSERT INTO T VALUES ('--')"};
        // Between SET TERM ^ and SET TERM ; ^, the semicolon inside the trigger body stays and ^
        // ends the statement. After the terminator is set back, a semicolon ends DROP TABLE U
        // again.
        QTest::newRow("set term around a trigger")
            << "SET TERM ^ ;\nCREATE TRIGGER X FOR T BEFORE INSERT AS BEGIN NEW.A = 1; END^\nSET TERM ; ^\nDROP TABLE U;"
            << QStringList{"CREATE TRIGGER X FOR T BEFORE INSERT AS BEGIN NEW.A = 1; END", "DROP TABLE U"};
        QTest::newRow("last statement without terminator") << "DROP TABLE U" << QStringList{"DROP TABLE U"};
        QTest::newRow("nothing but comments") << "/* x */\n-- y" << QStringList{};
    }

    void statementsOfAScript()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, statements);
        QCOMPARE(scriptStatements(script), statements);
    }

    // A version-1 file is upgraded once, keeps its rows and a copy of itself, and takes the
    // new columns; an old copy of that name is never overwritten.
    void olderFileIsUpgradedOnce()
    {
        ProgramFolder f;
        makeVersionOne(f);
        QStringList before;
        onFile(f.file(DataFileName), [&](QSqlDatabase &db) { before = contents(db); });
        // Six rows, one for each fixture insert.
        QCOMPARE(before.size(), 6);
        // A file already holds the name the first copy would take, so the upgrade has to pick the
        // next free name, ".v1 (2).bak", and leave this file's bytes alone.
        QFile stale(f.file(DataFileName + QStringLiteral(".v1.bak")));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("an earlier copy");
        stale.close();

        {
            // This scope ends the TDM, and with it its connection, before the copies are read and
            // the same file is connected to again.
            WorkingState st;
            TDM dm(&st);
            // The string is the program version that each connection writes into FILES row 1, as
            // checked below.
            const ConnectResult r = dm.connectToBase(f.path(), QStringLiteral("1.0.0.0"));
            QVERIFY2(r.ok, qPrintable(r.error));
            QCOMPARE(r.upgradedFrom, 1);
            QCOMPARE(r.upgradeCopy, f.file(DataFileName + QStringLiteral(".v1 (2).bak")));
            QCOMPARE(dm.schemaVersion(), latestSchemaVersion(schemaSteps()));
            QCOMPARE(versionRow(dm.ConnectionData()).toString(), QString::number(dm.schemaVersion()));
            // The upgrade only adds columns: every fixture row reads back exactly as before.
            QCOMPARE(contents(dm.ConnectionData()), before);
            QCOMPARE(dm.DataSetOrg->rowCount(), 1);
            // the versions are recorded as on every connection
            QCOMPARE(scalar(dm.ConnectionData(), "select VERSION from FILES where \"_ID_FILE\" = 1").toString(),
                     QStringLiteral("1.0.0.0"));
            // the e-mails are saved with the other requisites
            OrgRequisites org = loadOrganisation(dm.ConnectionData(), 7);
            // The new column of an old row reads as an empty text.
            QCOMPARE(org.email, QString());
            org.email = QStringLiteral("eco@severstal.ru");
            saveOrganisation(dm.ConnectionData(), 7, org);
            YearRequisites y = loadYear(dm.ConnectionData(), 3);
            y.email = QStringLiteral("petrov@severstal.ru");
            saveYear(dm.ConnectionData(), 3, y);
        }
        QFile staleAfter(stale.fileName());
        QVERIFY(staleAfter.open(QIODevice::ReadOnly));
        QCOMPARE(staleAfter.readAll(), QByteArray("an earlier copy"));
        // the copy is the file as it was
        onFile(f.file(DataFileName + QStringLiteral(".v1 (2).bak")), [&](QSqlDatabase &db) {
            QCOMPARE(schemaVersion(db), 1);
            QVERIFY(!hasEmail(db, "YEARS"));
            QCOMPARE(contents(db), before);
        });

        // connected again: no second upgrade, no second copy, the e-mails kept
        WorkingState st;
        TDM dm(&st);
        const ConnectResult r = dm.connectToBase(f.path(), QStringLiteral("1.0.0.0"));
        QVERIFY2(r.ok, qPrintable(r.error));
        // upgradedFrom 0 means the file was already current. The two copies are the earlier one
        // planted above and the one the first upgrade made.
        QCOMPARE(r.upgradedFrom, 0);
        QCOMPARE(copies(f).size(), 2);
        QCOMPARE(loadOrganisation(dm.ConnectionData(), 7).email, QStringLiteral("eco@severstal.ru"));
        QCOMPARE(loadYear(dm.ConnectionData(), 3).email, QStringLiteral("petrov@severstal.ru"));
        // The other requisites of year 3 still hold the fixture's COMPILEDFORMNAME value, so
        // saving the e-mail left them alone.
        QCOMPARE(loadYear(dm.ConnectionData(), 3).compiler, QStringLiteral("Петров"));
        // The connection is closed before the command-line tool checks the same folder with its
        // own connection.
        dm.disconnect();
        int status = -1;
        const QString out = cli(f, &status);
        QCOMPARE(status, 0);
        QVERIFY2(out.contains(QStringLiteral("schema %1\n").arg(latestSchemaVersion(schemaSteps()))), qPrintable(out));
    }

    // A file of a newer schema, or of a version the program cannot read, is refused before
    // anything is written to it.
    void unknownVersionsAreRefused_data()
    {
        // The "newer" case gives a version above the latest, and its %1 is filled with the latest
        // version in the test. The other case gives a version that is not a number at all.
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("message");
        QTest::newRow("newer") << "99"
                               << "Файл «2TP_AIR_DATA.FDB» создан более новой версией программы: версия его схемы "
                                  "базы данных 99, а эта программа работает с версией %1. Установите новую версию "
                                  "программы; файл оставлен без изменений.";
        QTest::newRow("not a number") << "2a"
                                      << "В файле «2TP_AIR_DATA.FDB» записана версия схемы базы данных «2a», которую "
                                         "программа не распознает. Файл оставлен без изменений.";
    }

    void unknownVersionsAreRefused()
    {
        QFETCH(QString, version);
        QFETCH(QString, message);
        // Only the "newer" message names the program's own version.
        if (message.contains(QLatin1String("%1")))
            message = message.arg(latestSchemaVersion(schemaSteps()));
        ProgramFolder f;
        // The folder's default data file gets the version under test in its own FILES row. Rows 1
        // and 2 are set to a marker value so that any version recording during the connection
        // would show.
        onFile(f.file(DataFileName), [&](QSqlDatabase &db) {
            execSql(db, "update FILES set VERSION = ? where upper(FILENAME) = ?", {version, DataFileName.toUpper()});
            execSql(db, "update FILES set VERSION = 'before' where \"_ID_FILE\" in (1, 2)");
        });
        WorkingState st;
        TDM dm(&st);
        const ConnectResult r = dm.connectToBase(f.path(), QStringLiteral("1.0.0.0"));
        QVERIFY(!r.ok);
        QCOMPARE(r.cause, message);
        // A refusal leaves no data connection open, reports version 0 and makes no copy.
        QVERIFY(!dm.isDataOpen());
        QCOMPARE(dm.schemaVersion(), 0);
        QVERIFY(copies(f).isEmpty());
        onFile(f.file(DataFileName), [&](QSqlDatabase &db) {
            QCOMPARE(versionRow(db).toString(), version);
            // Both markers survive, so the version check runs before any version is recorded.
            QCOMPARE(scalar(db, "select count(*) from FILES where VERSION = 'before'").toInt(), 2); // nothing recorded
        });
        int status = -1;
        const QString out = cli(f, &status);
        // The tool exits with 1 and prints the same refusal text.
        QCOMPARE(status, 1);
        QVERIFY2(out.contains(message), qPrintable(out));
    }

    // An upgrade that cannot keep its copy or whose step fails leaves the file as it was,
    // without a copy, and says why. The failing steps come after the program's own (%1: the
    // version they make, %2: its three digits).
    void failedUpgradeChangesNothing_data()
    {
        // In "copy", the copy function fails. In "folder", the folder loses its write permission.
        // In "step" and "commit", an extra step fails after the program's own steps have run.
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("message");
        QTest::newRow("copy refused (disk full)")
            << "copy"
            << "Не удалось обновить базу данных «2TP_AIR_DATA.FDB» с версии 1 до версии %1: не удалось сохранить копию "
               "файла «2TP_AIR_DATA.FDB.v1.bak» — папка программы недоступна для записи или диск заполнен. База данных "
               "оставлена без изменений.";
        QTest::newRow("folder not writable") << "folder" << "не удалось сохранить копию файла «2TP_AIR_DATA.FDB.v1.bak»";
        QTest::newRow("a later step fails") << "step" << "с версии 1 до версии %1: ошибка на шаге «%2_broken.sql» (";
        // The expected cause says a COMMIT statement is not allowed in a step. This keeps the
        // earlier steps undoable, as the checks at the end require.
        QTest::newRow("a step commits") << "commit" << "ошибка на шаге «%2_commit.sql» (оператор «COMMIT» недопустим";
    }

    void failedUpgradeChangesNothing()
    {
        QFETCH(QString, failure);
        QFETCH(QString, message);
        ProgramFolder f;
        makeVersionOne(f);
        QStringList before;
        onFile(f.file(DataFileName), [&](QSqlDatabase &db) { before = contents(db); });

        WorkingState st;
        TDM dm(&st);
        // Starts from the real file operations. Only the copy is replaced below, so a disk-full
        // refusal can be produced without filling a disk.
        FileOps ops = FileOps::real();
        QList<SchemaStep> steps = schemaSteps();
        const int next = latestSchemaVersion(steps) + 1;
        // The step number is padded to three digits: if next is 5, the name becomes
        // "005_broken.sql".
        const QString number = QStringLiteral("%1").arg(next, 3, 10, QLatin1Char('0'));
        if (failure == QLatin1String("copy"))
            ops.copy = [](const QString &, const QString &) { return false; };
        if (failure == QLatin1String("step"))
            steps.append({next, number + QStringLiteral("_broken.sql"),
                          QStringLiteral("ALTER TABLE NO_SUCH_TABLE ADD X INTEGER;")});
        if (failure == QLatin1String("commit"))
            steps.append({next, number + QStringLiteral("_commit.sql"), QStringLiteral("COMMIT;")});
        dm.setSchemaSteps(steps);
        // %1 becomes the last version of the list actually used. In the "copy" and "folder" cases
        // nothing is appended, so it equals the program's own latest version.
        message.replace(QLatin1String("%1"), QString::number(latestSchemaVersion(steps)))
            .replace(QLatin1String("%2"), number);
        const QFileDevice::Permissions folderPermissions = QFile::permissions(f.path());
        if (failure == QLatin1String("folder")) {
            // Owner read and execute without write. A user who can still write, for example one
            // with administrative rights, cannot produce this failure, so the row is skipped.
            QFile::setPermissions(f.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
            if (QFileInfo(f.path()).isWritable()) {
                QFile::setPermissions(f.path(), folderPermissions);
                QSKIP("the folder stays writable for this user");
            }
        }
        const ConnectResult r = dm.connectToBase(f.path(), QStringLiteral("1.0.0.0"), ops);
        // Restored before any check, because a failing QVERIFY returns at once and would leave the
        // folder unwritable for its cleanup.
        QFile::setPermissions(f.path(), folderPermissions);
        QVERIFY(!r.ok);
        QVERIFY2(r.cause.contains(message), qPrintable(r.cause));
        // Every failure cause ends with the same closing sentence saying the database was left
        // unchanged.
        QVERIFY(r.cause.endsWith(QStringLiteral("База данных оставлена без изменений.")));
        QVERIFY(!dm.isDataOpen());
        QVERIFY(copies(f).isEmpty());
        onFile(f.file(DataFileName), [&](QSqlDatabase &db) {
            QCOMPARE(schemaVersion(db), 1);
            QVERIFY(!versionRow(db).isValid());
            QVERIFY(!hasEmail(db, "ORGANIZATIONS")); // the step that did run is undone too
            QVERIFY(!hasEmail(db, "YEARS"));
            QCOMPARE(contents(db), before);
        });
    }
};

QTEST_GUILESS_MAIN(TestUpgrade)
#include "tst_upgrade.moc"
