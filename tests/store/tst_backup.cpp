// Backups with Firebird's own backup, restores into a new file put in place in one step, and
// the automatic copies of the program folder.
#include "store/autobackup.h"
#include "store/backup.h"
#include "store/sql.h"
#include "testutil.h"
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QtTest>

using namespace kal;
using namespace kal::test;

namespace {

// Returns the SHA-256 of the whole file, used to prove a file is unchanged byte for byte; a file
// that cannot be opened gives an empty array, so two unreadable files compare equal.
QByteArray digest(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// A year of `n` substance records on one site and one source, written in one statement.
void addRecords(const QSqlDatabase &db, int idYear, int n)
{
    // The site and the source are inserted first because MATTERS needs the source's generated key,
    // and the site's key feeds the source; all of it is committed once at the end.
    TxGuard tx(db);
    QSqlQuery s = execSql(db, QStringLiteral("insert into OBJECTSNV (ID_YEAR, NAME) values (?, ?) returning \"_ID_OBJECTNV\""),
                          {idYear, QStringLiteral("Площадка")});
    // Moves onto the single row that `returning` gives, so value(0) holds the new key.
    s.next();
    QSqlQuery p = execSql(db, QStringLiteral("insert into POLLUTERS (ID_OBJECTNV, NAME) values (?, ?) returning \"_ID_POLLUTER\""),
                          {s.value(0), QStringLiteral("Источник")});
    p.next();
    // The loop runs inside the server, so n = 500 costs one round trip; OUT_FACT_ALL takes i *
    // 0.001, giving 0, 0.001 … 0.499 for n = 500, and n = 0 inserts nothing.
    execSql(db,
            QStringLiteral("execute block (y integer = ?, p integer = ?, n integer = ?) as declare i integer = 0; begin "
                           "while (i < n) do begin insert into MATTERS (ID_YEAR, ID_POLLUTER, CODE, NAME, OUT_FACT_ALL) "
                           "values (:y, :p, 301, 'Азота диоксид', :i * 0.001); i = i + 1; end end"),
            {idYear, p.value(0), n});
    tx.commit();
}

// The version a fully upgraded database carries; prepareRestore gets it, and the 'newer' row
// below, marked version 99, is refused against it.
int latest() { return latestSchemaVersion(schemaSteps()); }

// Files of a folder whose names end so.
QStringList filesEnding(const QString &folder, const QString &end)
{
    // Matches by a case-sensitive suffix only; QDir::Files leaves folders out, and a missing
    // folder gives an empty list.
    QStringList found;
    for (const QString &name : QDir(folder).entryList(QDir::Files))
        if (name.endsWith(end))
            found << name;
    return found;
}

} // namespace

// Qt Test runs each private slot as one test, calls initTestCase once before all of them, and runs
// a slot once per row that its namesake ending in _data adds.
class TestBackup : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { initTestEnvironment(); }

    // A backup is checked, lands under its name alone, holds what the database held, and a
    // restore of it replaces the data file in one step, keeping the replaced file.
    void backupAndRestoreRoundTrip()
    {
        // Two organisations with a year each, but records go into the first year only, so the copy
        // must count 500 records and list both names in the order they were added.
        Store s;
        const int idYear = s.addOrgAndYear(QStringLiteral("ООО «Ромашка»"), 2016);
        addRecords(s.db(), idYear, 500);
        s.addOrgAndYear(QStringLiteral("АО «Лютик»"), 2017);
        const QString folder = s.folder.file(QStringLiteral("Мои копии"));
        QVERIFY(QDir().mkpath(folder));
        // A folder name with Cyrillic letters and spaces, and a file name with spaces, so the
        // backup has to handle such paths.
        const QString target = folder + QStringLiteral("/2TP_AIR_DATA 2026-12-13 10-45.fbk");
        // `forward` stays true only while each reported `done` is no lower than the last one and
        // no higher than `total`; returning true lets the backup go on.
        qint64 calls = 0, last = -1;
        bool forward = true;
        const BackupResult r = backupDatabase(s.folder.file(DataFileName), target, [&](qint64 done, qint64 total) {
            ++calls;
            forward = forward && done >= last && done <= total;
            last = done;
            return true;
        });
        // Progress must come in several steps, and the last report must be exactly 1000.
        QVERIFY(calls > 3);
        QVERIFY(forward);
        QCOMPARE(last, qint64(1000));
        // The folder must hold the finished file alone, so no temporary file may be left beside
        // it.
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{QFileInfo(target).fileName()});
        QCOMPARE(r.bytes, QFileInfo(target).size());
        QCOMPARE(r.contents.summary(), QStringLiteral("ООО «Ромашка» (2016); АО «Лютик» (2017)"));
        QCOMPARE(r.contents.records, qint64(500));
        QCOMPARE(r.contents.schemaVersion, latest());
        // The description read from the copy must agree with the row counts the backup itself
        // reported.
        QCOMPARE(r.contents.rows, r.rows);

        // The officer deletes an organisation, then takes the copy back.
        execSql(s.db(), QStringLiteral("delete from MATTERS"));
        execSql(s.db(), QStringLiteral("delete from ORGANIZATIONS where NAME = ?"), {QStringLiteral("ООО «Ромашка»")});
        const QString data = s.folder.file(DataFileName);
        // The restore is prepared while the live database is still connected: it lands beside the
        // data file under a `.restoring` name, and its contents are described before anything is
        // replaced.
        const PreparedRestore p = prepareRestore(target, data, latest());
        QCOMPARE(p.file, data + QStringLiteral(".restoring"));
        QCOMPARE(p.contents.summary(), r.contents.summary());
        // The connection is dropped before the file under it is swapped.
        s.dm->disconnect();
        // Digest of the file about to be replaced, so the kept before-restore file can be shown to
        // be that same file, byte for byte.
        const QByteArray replaced = digest(data);
        putInPlace(p.file, data);
        // putInPlace moves the prepared file, so nothing named `.restoring` stays behind.
        QVERIFY(!QFile::exists(p.file));
        QCOMPARE(digest(beforeRestorePath(data)), replaced);
        QVERIFY(s.dm->connectToBase(s.folder.path(), QString()).ok);
        // Both deletes are undone: 500 records and 2 organisations again.
        QCOMPARE(scalar(s.db(), QStringLiteral("select count(*) from MATTERS")).toInt(), 500);
        QCOMPARE(scalar(s.db(), QStringLiteral("select count(*) from ORGANIZATIONS")).toInt(), 2);
        // The keys go on from where the copy left them.
        QVERIFY(TDM::newId(s.db(), QStringLiteral("GEN_MATTERS_ID"))
                > scalar(s.db(), QStringLiteral("select max(\"_ID_MATTER\") from MATTERS")).toLongLong());
    }

    // A backup of a file of the first schema restores, and connecting brings it up to date
    // as it does for any older file.
    void olderBackupIsUpgradedOnConnect()
    {
        ProgramFolder f;
        const QString fbk = f.file(QStringLiteral("v1.fbk"));
        // A copy of the database file in its first schema is backed up here so that it can be
        // restored.
        backupDatabase(ProgramFolder::shippedFolder() + QStringLiteral("/2TP_AIR_DATA.v1.FDB"), fbk);
        const PreparedRestore p = prepareRestore(fbk, f.file(DataFileName), latest());
        // prepareRestore accepts the older version and reports it unchanged; the upgrade is left
        // to connectToBase, which reports upgradedFrom = 1.
        QCOMPARE(p.contents.schemaVersion, 1);
        putInPlace(p.file, f.file(DataFileName));
        WorkingState st;
        TDM dm(&st);
        const ConnectResult r = dm.connectToBase(f.path(), QString());
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(r.upgradedFrom, 1);
        QCOMPARE(dm.schemaVersion(), latest());
    }

    // What is no backup of this program's database is refused before anything changes.
    void refusedBackups_data()
    {
        // `kind` picks how the bad copy is made, `said` is a fragment the error message must
        // contain; the three damaged kinds share one message.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("said");
        QTest::newRow("truncated") << "truncated" << "не является резервной копией базы данных или поврежден";
        QTest::newRow("corrupted") << "corrupted" << "не является резервной копией базы данных или поврежден";
        QTest::newRow("not a backup") << "text" << "не является резервной копией базы данных или поврежден";
        QTest::newRow("empty") << "empty" << "пуст";
        QTest::newRow("another program's") << "foreign" << "резервная копия базы данных другой программы";
        QTest::newRow("lacks tables") << "partial" << "нет таблиц базы данных программы (MATTERS)";
        QTest::newRow("newer schema") << "newer" << "сделана более новой версией программы";
    }
    void refusedBackups()
    {
        QFETCH(QString, kind);
        QFETCH(QString, said);
        Store s;
        s.addOrgAndYear();
        const QString data = s.folder.file(DataFileName);
        const QString good = s.folder.file(QStringLiteral("good.fbk"));
        // A valid copy of the live database, the starting point that each row damages or replaces.
        backupDatabase(data, good, {}, false);
        const QString bad = s.folder.file(QStringLiteral("copy.fbk"));
        QFile::copy(good, bad);
        QFile f(bad);
        QVERIFY(f.open(QIODevice::ReadWrite));
        const QByteArray whole = f.readAll();
        if (kind == QLatin1String("truncated")) {
            // Keeps only the first half of the bytes.
            f.resize(whole.size() / 2);
        } else if (kind == QLatin1String("corrupted")) {
            // Seeded with 7, so the same 4096 random bytes overwrite the file at one third of its
            // length on every run.
            QRandomGenerator noise(7);
            QByteArray junk(4096, '\0');
            for (char &c : junk)
                c = char(noise.bounded(256));
            f.seek(whole.size() / 3);
            f.write(junk);
        } else if (kind == QLatin1String("text") || kind == QLatin1String("empty")) {
            // `empty` leaves a zero-length file; `text` replaces the backup with a few lines of
            // semicolon-separated text.
            f.resize(0);
            if (kind == QLatin1String("text"))
                f.write("ИНН;КПП;Наименование\n7701234567;770101001;ООО Ромашка\n");
        } else {
            // Another database: the reference database, the data database without a table,
            // or one a newer program wrote.
            f.close();
            const QString source = s.folder.file(QStringLiteral("other.fdb"));
            QVERIFY(QFile::copy(kind == QLatin1String("foreign") ? s.folder.file(ServiceFileName) : data, source));
            // QFile::copy carries over the source's permissions, so the copy is made writable for
            // its owner before it is opened and changed.
            QFile::setPermissions(source, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), QStringLiteral("other"));
                db.setDatabaseName(source);
                db.setUserName(QStringLiteral("SYSDBA"));
                QVERIFY(db.open());
                if (kind == QLatin1String("partial"))
                    execSql(db, QStringLiteral("drop table MATTERS"));
                if (kind == QLatin1String("newer"))
                    execSql(db, QStringLiteral("update FILES set VERSION = '99' where upper(FILENAME) = ?"),
                            {DataFileName.toUpper()});
                db.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("other"));
            // A valid backup of the wrong database, so only the check of its contents can refuse
            // it.
            backupDatabase(source, bad, {}, false);
        }
        f.close();
        s.dm->disconnect();
        // The data file is disconnected and digested first, so the refusal can be shown to leave
        // it byte for byte as it was.
        const QByteArray before = digest(data);
        try {
            // Only a DbError passes; a normal return or a TaskCancelled fails the row, and the
            // message must also name the file copy.fbk.
            prepareRestore(bad, data, latest());
            QFAIL("the backup was taken");
        } catch (const TaskCancelled &) {
            QFAIL("cancelled");
        } catch (const DbError &e) {
            QVERIFY2(e.message().contains(said), qPrintable(e.message()));
            QVERIFY2(e.message().contains(QLatin1String("copy.fbk")), qPrintable(e.message()));
        }
        QCOMPARE(digest(data), before);
        // A refused restore leaves neither a `.restoring` file nor a before-restore file.
        QVERIFY(!QFile::exists(restoringPath(data)));
        QVERIFY(!QFile::exists(beforeRestorePath(data)));
        QVERIFY(s.dm->connectToBase(s.folder.path(), QString()).ok);
        // The one year from addOrgAndYear is still there, and the database opens.
        QCOMPARE(scalar(s.db(), QStringLiteral("select count(*) from YEARS")).toInt(), 1);
    }

    // Cancel stops a backup and a restore at once and leaves no file behind.
    void cancelLeavesNothing()
    {
        Store s;
        // The callback lets four reports through and returns false on the fifth, which must throw
        // TaskCancelled.
        addRecords(s.db(), s.addOrgAndYear(), 30000);
        const QString target = s.folder.file(QStringLiteral("c.fbk"));
        int calls = 0;
        QVERIFY_THROWS_EXCEPTION(TaskCancelled, backupDatabase(s.folder.file(DataFileName), target,
                                                               [&](qint64, qint64) { return ++calls < 5; }));
        // Neither the finished `.fbk` nor a `.part` file may remain after the cancel.
        QCOMPARE(filesEnding(s.folder.path(), QStringLiteral(".fbk")) + filesEnding(s.folder.path(), QStringLiteral(".part")),
                 QStringList());
        // A complete backup without a callback, so that the restore can be cancelled in its turn.
        backupDatabase(s.folder.file(DataFileName), target, {}, false);
        const QString restored = s.folder.file(QStringLiteral("r.fdb"));
        calls = 0;
        QVERIFY_THROWS_EXCEPTION(TaskCancelled,
                                 restoreDatabase(target, restored, [&](qint64, qint64) { return ++calls < 5; }));
        QVERIFY(!QFile::exists(restored));
        // The source database still holds all 30000 records.
        QCOMPARE(scalar(s.db(), QStringLiteral("select count(*) from MATTERS")).toInt(), 30000);
    }

    // A backup taken while the program writes holds the state of one moment: every
    // organisation written meanwhile is in it with its year and its count in FILES (the last
    // table backed up), or none of them is.
    void backupWhileWritingIsConsistent()
    {
        Store s;
        addRecords(s.db(), s.addOrgAndYear(), 30000);
        // Row 50 is a counter: each write bumps it in the same transaction as a new organisation,
        // so in a consistent copy its VERSION equals the number of new organisations.
        execSql(s.db(), QStringLiteral("insert into FILES (\"_ID_FILE\", FILENAME, VERSION) values (50, 'written', '0')"));
        int written = 0;
        const QString target = s.folder.file(QStringLiteral("w.fbk"));
        // On each progress report one organisation, its 2020 year and the counter are committed
        // together, while the backup is still running.
        backupDatabase(s.folder.file(DataFileName), target, [&](qint64, qint64) {
            TxGuard tx(s.db());
            QSqlQuery q = execSql(s.db(), QStringLiteral("insert into ORGANIZATIONS (NAME) values (?) returning \"_ID_ORG\""),
                                  {QStringLiteral("Новая %1").arg(written + 1)});
            q.next();
            execSql(s.db(), QStringLiteral("insert into YEARS (ID_ORG, \"YEAR\") values (?, 2020)"), {q.value(0)});
            execSql(s.db(), QStringLiteral("update FILES set VERSION = ? where \"_ID_FILE\" = 50"), {QString::number(written + 1)});
            tx.commit();
            ++written;
            return true;
        }, false);
        const QString restored = s.folder.file(QStringLiteral("w.fdb"));
        restoreDatabase(target, restored);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), QStringLiteral("restored"));
        db.setDatabaseName(restored);
        db.setUserName(QStringLiteral("SYSDBA"));
        QVERIFY(db.open());
        const int orgs = scalar(db, QStringLiteral("select count(*) from ORGANIZATIONS where NAME starting with ?"),
                                {QStringLiteral("Новая")}).toInt();
        // With orgs = 3, the counter must read "3" and there must be three 2020 years, whatever
        // the number of writes made later.
        QCOMPARE(scalar(db, QStringLiteral("select VERSION from FILES where \"_ID_FILE\" = 50")).toString(), QString::number(orgs));
        QCOMPARE(scalar(db, QStringLiteral("select count(*) from YEARS where \"YEAR\" = 2020")).toInt(), orgs);
        QCOMPARE(scalar(db, QStringLiteral("select count(*) from MATTERS")).toInt(), 30000);
        db.close();
        // The handle is reset before removeDatabase, so no copy of the connection is still in use.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("restored"));
        // The writes went on while the backup ran: some are in it, the later ones are not.
        QVERIFY2(written > orgs + 2, qPrintable(QStringLiteral("%1 written, %2 in the copy").arg(written).arg(orgs)));
    }

    // A full disk or a folder that cannot be written: said in Russian, nothing left, the
    // database untouched.
    void fullOrUnwritable_data()
    {
        // `what` names the operation and how it fails; `said` is the expected part of the message.
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("said");
        QTest::newRow("backup, full disk") << "backup-full" << "Недостаточно места на диске для резервной копии";
        QTest::newRow("backup, read-only folder") << "backup-readonly" << "Нет права на запись в папку";
        QTest::newRow("restore, full disk") << "restore-full" << "Недостаточно места на диске";
        QTest::newRow("restore, read-only folder") << "restore-readonly" << "Нет права на запись в папку";
    }
    void fullOrUnwritable()
    {
        QFETCH(QString, what);
        QFETCH(QString, said);
        Store s;
        addRecords(s.db(), s.addOrgAndYear(), 3000);
        const QString data = s.folder.file(DataFileName);
        const bool backup = what.startsWith(QLatin1String("backup"));
        const qint64 dataSize = QFileInfo(data).size();
        // A backup goes to a small disk; a restore goes beside a database on a disk that has
        // room for that database alone.
        ScratchMount disk(backup ? 64 * 1024 : dataSize + QFileInfo(s.folder.file(ServiceFileName)).size() + 256 * 1024);
        if (!disk.ok())
            QSKIP("mounting a small file system needs root");
        QString target = disk.file(QStringLiteral("b.fbk"));
        QString fbk = s.folder.file(QStringLiteral("b.fbk"));
        // For a restore the backup is made in the normal folder, and the database files are copied
        // onto the small disk; the restore target is the data file there.
        if (!backup) {
            backupDatabase(data, fbk, {}, false);
            s.dm->disconnect();
            for (const QString &name : {DataFileName, ServiceFileName})
                QVERIFY(QFile::copy(s.folder.file(name), disk.file(name)));
            target = disk.file(DataFileName);
        }
        // The disk is made read-only only after the files are copied onto it.
        if (what.endsWith(QLatin1String("readonly")))
            QVERIFY(disk.makeReadOnly());
        // A backup only reads (the engine still notes its transaction in the file's header);
        // a failed restore leaves the file as it was, byte for byte.
        auto state = [&] {
            // A backup is judged by the count and the sum of the records, since its file header
            // may change; a restore is judged by the digest of the target file.
            return backup ? scalar(s.db(), QStringLiteral("select count(*) || ' ' || sum(OUT_FACT_ALL) from MATTERS")).toByteArray()
                          : digest(target);
        };
        const QByteArray before = state();
        try {
            if (backup)
                backupDatabase(data, target);
            else
                prepareRestore(fbk, target, latest());
            QFAIL("no failure");
        } catch (const DbError &e) {
            QVERIFY2(e.message().contains(said), qPrintable(e.message()));
            // Every message must also say that the database was not changed.
            QVERIFY2(e.message().contains(QStringLiteral("не изменена")), qPrintable(e.message()));
        }
        QCOMPARE(state(), before);
        // Apart from the two database files, the failed operation must leave nothing on the disk.
        QStringList left = QDir(disk.path()).entryList(QDir::Files);
        left.removeAll(DataFileName);
        left.removeAll(ServiceFileName);
        QCOMPARE(left, QStringList());
    }

    // Automatic copies: checked, described, the oldest beyond the number kept removed only
    // once a new copy is whole; what a killed run left is cleared.
    void automaticCopies()
    {
        Store s;
        s.addOrgAndYear(QStringLiteral("ООО «Ромашка»"), 2016);
        const QString folder = s.folder.path();
        // No daily copy exists before the first one; the first call, with true, is the one later
        // listed as daily, and the last argument, 2, is the number of copies kept.
        QVERIFY(!hasDailyCopy(folder, QDate::currentDate()));
        const AutoCopy first = makeAutoCopy(folder, QStringLiteral("при первом запуске за день"), true, 2);
        QVERIFY(hasDailyCopy(folder, QDate::currentDate()));
        // The daily copy counts for its own date only, not for the next day.
        QVERIFY(!hasDailyCopy(folder, QDate::currentDate().addDays(1)));
        s.addOrgAndYear(QStringLiteral("АО «Лютик»"), 2017);
        const AutoCopy second = makeAutoCopy(folder, QStringLiteral("перед удалением организации «АО «Лютик»»"), false, 2);
        QVERIFY(first.file != second.file);
        QCOMPARE(autoBackupFolder(folder), folder + QStringLiteral("/Резервные копии"));

        // Newest first: the second copy comes before the first one.
        QList<AutoCopy> copies = autoCopies(folder);
        QCOMPARE(copies.size(), 2);
        QCOMPARE(copies[0].file, second.file);
        QVERIFY(copies[0].described);
        QCOMPARE(copies[0].reason, QStringLiteral("перед удалением организации «АО «Лютик»»"));
        QCOMPARE(copies[0].contents.summary(), QStringLiteral("ООО «Ромашка» (2016); АО «Лютик» (2017)"));
        QCOMPARE(copies[0].size, QFileInfo(second.file).size());
        QCOMPARE(copies[1].contents.summary(), QStringLiteral("ООО «Ромашка» (2016)"));
        QVERIFY(copies[1].daily);

        // A killed run's leftovers, and a copy that cannot be made: the copies kept stay.
        const QString dir = autoBackupFolder(folder);
        // Leftovers of a killed run: a partial copy, a check database, and a description whose
        // copy is gone.
        for (const QString &name : {QStringLiteral("x.fbk.part"), QStringLiteral("x.fbk.check.fdb"), QStringLiteral("gone.fbk.ini")}) {
            QFile f(dir + QLatin1Char('/') + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        s.dm->disconnect();
        // With the data file moved away the copy must fail, and the two copies kept must survive,
        // because the oldest is removed only once a new copy is whole.
        QFile::rename(s.folder.file(DataFileName), s.folder.file(QStringLiteral("aside")));
        QVERIFY_THROWS_EXCEPTION(DbError, makeAutoCopy(folder, QStringLiteral("x"), false, 1));
        QCOMPARE(autoCopies(folder).size(), 2);
        QFile::rename(s.folder.file(QStringLiteral("aside")), s.folder.file(DataFileName));
        QVERIFY(s.dm->connectToBase(folder, QString()).ok);
        // A third whole copy with 2 kept removes the first one, so the second now comes last.
        makeAutoCopy(folder, QStringLiteral("перед восстановлением из копии"), false, 2);
        copies = autoCopies(folder);
        QCOMPARE(copies.size(), 2);
        QCOMPARE(copies[1].file, second.file);
        // Only two copies and their two descriptions remain, so all three leftovers were cleared
        // by this run.
        QStringList names = QDir(dir).entryList(QDir::Files);
        QCOMPARE(names.size(), 4); // two copies and their descriptions
        for (const QString &n : names)
            QVERIFY2(n.endsWith(QLatin1String(".fbk")) || n.endsWith(QLatin1String(".fbk.ini")), qPrintable(n));
    }

    void sizesInRussian()
    {
        // 820 * 1024 = 839680 bytes gives "820 КБ"; 12.4 * 1024 * 1024 truncates to 13002342
        // bytes, shown with one decimal and a decimal comma as "12,4 МБ".
        QCOMPARE(sizeText(512), QStringLiteral("512 байт"));
        QCOMPARE(sizeText(820 * 1024), QStringLiteral("820 КБ"));
        QCOMPARE(sizeText(qint64(12.4 * 1024 * 1024)), QStringLiteral("12,4 МБ"));
    }
};

// QTEST_MAIN supplies main(), which runs every test slot; the moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestBackup)
#include "tst_backup.moc"
