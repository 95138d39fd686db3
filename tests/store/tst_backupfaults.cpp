// The command line's backup, restore and validate, and a process killed in the middle of a
// backup or a restore.
#include "organisations/core/consistency.h"
#include "store/autobackup.h"
#include "store/backup.h"
#include "store/sql.h"
#include "testutil.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <csignal>
#include <unistd.h>

using namespace kal;
using namespace kal::test;

namespace {

QString cliPath() { return QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/kalvora-cli"); }

struct Run {
    int status = -1;
    QString out, err;
};

Run cli(const QStringList &args, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(cliPath(), args);
    p.waitForFinished(120000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()).trimmed(),
            QString::fromUtf8(p.readAllStandardError()).trimmed()};
}

// The data a folder's database holds, as one text: what "untouched" compares.
QString dataPrint(const QString &folder)
{
    WorkingState st;
    TDM dm(&st);
    if (!dm.connectToBase(folder, QString()).ok)
        return QStringLiteral("does not connect");
    const QSqlDatabase db = dm.ConnectionData();
    return QStringLiteral("%1 organisations, %2 years, %3 records, sum %4")
        .arg(scalar(db, QStringLiteral("select count(*) from ORGANIZATIONS")).toInt())
        .arg(scalar(db, QStringLiteral("select count(*) from YEARS")).toInt())
        .arg(scalar(db, QStringLiteral("select count(*) from MATTERS")).toInt())
        .arg(scalar(db, QStringLiteral("select sum(OUT_FACT_ALL) from MATTERS")).toDouble(), 0, 'f', 3);
}

// A program folder with an organisation, its year and `n` substance records.
void fill(Store &s, int n)
{
    const int idYear = s.addOrgAndYear(QStringLiteral("ООО «Ромашка»"), 2016);
    TxGuard tx(s.db());
    QSqlQuery p = execSql(s.db(), QStringLiteral("insert into POLLUTERS (ID_OBJECTNV, NAME) values (null, 'И') returning \"_ID_POLLUTER\""));
    p.next();
    QSqlQuery o = execSql(s.db(), QStringLiteral("insert into OBJECTSNV (ID_YEAR, NAME) values (?, 'П') returning \"_ID_OBJECTNV\""),
                          {idYear});
    o.next();
    execSql(s.db(), QStringLiteral("update POLLUTERS set ID_OBJECTNV = ?"), {o.value(0)});
    execSql(s.db(),
            QStringLiteral("execute block (y integer = ?, p integer = ?, n integer = ?) as declare i integer = 0; begin "
                           "while (i < n) do begin insert into MATTERS (ID_YEAR, ID_POLLUTER, CODE, NAME, OUT_FACT_ALL) "
                           "values (:y, :p, 301, 'Азота диоксид ' || :i, :i * 0.001); i = i + 1; end end"),
            {idYear, p.value(0), n});
    tx.commit();
}

// Starts the command line and kills it (SIGKILL) once `appeared` exists; false when it
// ended first. The engine's shared memory of a process killed in the middle of its work can
// stay locked for every process that shares it, so the killed one works with a lock folder
// of its own, and it goes with the processes it started (the copy a restore makes first):
// nothing of it is left to hold up the test or the others running beside it.
bool killWhen(const QStringList &args, const QString &appeared)
{
    QTemporaryDir lock;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FIREBIRD_LOCK"), lock.path());
    QProcess p;
    p.setProcessEnvironment(env);
    p.setChildProcessModifier([] { ::setpgid(0, 0); });
    p.start(cliPath(), args);
    QElapsedTimer t;
    t.start();
    while (!QFileInfo::exists(appeared) && p.state() != QProcess::NotRunning && t.elapsed() < 60000)
        p.waitForFinished(1);
    const bool running = p.state() == QProcess::Running;
    const pid_t group = pid_t(p.processId());
    if (group > 0)
        ::kill(-group, SIGKILL);
    p.waitForFinished(10000);
    // The group is gone when no process of it is left to signal.
    for (int i = 0; i < 1000 && group > 0 && ::kill(-group, 0) == 0; ++i)
        QThread::msleep(10);
    return running;
}

} // namespace

class TestBackupFaults : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { initTestEnvironment(); }

    // The arguments are checked before a database is opened: a Russian message, status 1,
    // nothing made.
    void refusedArguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("said");
        QTest::newRow("backup into a missing folder") << QStringList{"backup", "/nonexistent/folder/x.fbk"} << "Папка «/nonexistent/folder» не найдена.";
        QTest::newRow("backup without a file") << QStringList{"backup"} << "Неверное число аргументов команды «backup».";
        QTest::newRow("backup over the database") << QStringList{"backup", "@/2TP_AIR_DATA.FDB"} << "файл базы данных программы";
        QTest::newRow("backup over the reference") << QStringList{"backup", "@/2TP_AIR_SERVICE.FDB"} << "файл базы данных программы";
        QTest::newRow("export over the reference") << QStringList{"export", "1", "2016", "@/2TP_AIR_SERVICE.FDB"}
                                                   << "файл базы данных программы";
        QTest::newRow("export into a folder") << QStringList{"export", "1", "2016", "@"} << "«@» — папка: укажите имя файла.";
        QTest::newRow("restore of a folder") << QStringList{"restore", "@"} << "«@» — папка, а не файл резервной копии.";
        QTest::newRow("import of a missing file") << QStringList{"import", "1", "2016", "@/нет.csv"} << "Файл «@/нет.csv» не найден.";
        // a file that is no backup is refused before any automatic copy is made
        QTest::newRow("restore of a database that is no backup") << QStringList{"restore", "@/2TP_AIR_SERVICE.FDB"}
                                                                 << "не является резервной копией базы данных";
        QTest::newRow("restore of a missing file") << QStringList{"restore", "@/нет.fbk"} << "Файл «@/нет.fbk» не найден.";
        QTest::newRow("restore of the database itself") << QStringList{"restore", "@/2TP_AIR_DATA.FDB"} << "сам файл базы данных";
        QTest::newRow("validate with an argument") << QStringList{"validate", "x"} << "Неверное число аргументов команды «validate».";
    }
    void refusedArguments()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, said);
        ProgramFolder f;
        for (QString &a : args)
            a.replace(QLatin1Char('@'), f.path());
        said.replace(QLatin1Char('@'), f.path());
        const Run r = cli(QStringList{f.path()} + args);
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains(said), qPrintable(r.err));
        QVERIFY2(!r.err.contains(QLatin1String("expected")), qPrintable(r.err)); // no engine English
        QCOMPARE(r.out, QString());
        QCOMPARE(QDir(f.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
                 (QStringList{DataFileName, ServiceFileName}));
    }

    // backup, restore and validate from the command line, each with its one-line summary.
    void commandLine()
    {
        Store s;
        fill(s, 200);
        s.dm->disconnect();
        const QString folder = s.folder.path();
        const QString fbk = s.folder.file(QStringLiteral("утро.fbk"));
        Run r = cli({folder, QStringLiteral("backup"), fbk});
        QCOMPARE(r.status, 0);
        QVERIFY2(r.out.startsWith(QStringLiteral("Резервная копия сохранена: %1 — ").arg(fbk)), qPrintable(r.out));
        QVERIFY2(r.out.endsWith(QStringLiteral("; ООО «Ромашка» (2016).")), qPrintable(r.out));
        QVERIFY(!r.out.contains(QLatin1Char('\n')));

        // Under a locale without UTF-8 (a scheduler's "C", a locale not installed) the engine
        // still reaches a backup named in Cyrillic.
        for (const char *lang : {"C", "en_US.UTF-8"}) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.remove(QStringLiteral("LC_ALL"));
            env.remove(QStringLiteral("LC_CTYPE"));
            env.insert(QStringLiteral("LANG"), QString::fromLatin1(lang));
            const QString copy = s.folder.file(QStringLiteral("копия %1.fbk").arg(QString::fromLatin1(lang)));
            const Run plain = cli({folder, QStringLiteral("backup"), copy}, env);
            QVERIFY2(plain.status == 0 && QFileInfo::exists(copy), qPrintable(lang + (": " + plain.err)));
        }

        r = cli({folder, QStringLiteral("validate")});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, QStringLiteral("Проверка базы данных: повреждений и нарушений целостности не найдено."));

        // The wrong organisation deleted, and a generator put back by some other tool.
        const QString before = dataPrint(folder);
        {
            WorkingState st;
            TDM dm(&st);
            QVERIFY(dm.connectToBase(folder, QString()).ok);
            execSql(dm.ConnectionData(), QStringLiteral("delete from POLLUTERS"));
            execSql(dm.ConnectionData(), QStringLiteral("delete from ORGANIZATIONS"));
            execSql(dm.ConnectionData(), QStringLiteral("alter sequence GEN_MATTERS_ID restart with 5"));
        }
        r = cli({folder, QStringLiteral("validate")});
        QCOMPARE(r.status, 1);
        const QStringList lines = r.out.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0], QStringLiteral("«без организации», 2016 год: записей веществ, источника которых нет — 200."));
        QCOMPARE(lines[1], QStringLiteral("Отчетных лет, организации которых нет: 1."));
        QVERIFY2(lines[2].startsWith(QStringLiteral("Счетчик ключей таблицы MATTERS отстал от ее строк (5 при наибольшем ключе")),
                 qPrintable(lines[2]));
        QCOMPARE(lines[3], QStringLiteral("Проверка базы данных: найдено замечаний — 3."));

        r = cli({folder, QStringLiteral("restore"), fbk});
        QCOMPARE(r.status, 0);
        QVERIFY2(r.out.startsWith(QStringLiteral("База данных восстановлена из «утро.fbk»: ООО «Ромашка» (2016); прежний файл "
                                                 "сохранен как «2TP_AIR_DATA.FDB.before-restore», автоматическая копия — "
                                                 "«2TP_AIR_DATA ")),
                 qPrintable(r.out));
        QCOMPARE(r.err, QString());
        QCOMPARE(dataPrint(folder), before);
        QVERIFY(QFile::exists(beforeRestorePath(s.folder.file(DataFileName))));
        const QList<AutoCopy> copies = autoCopies(folder);
        QCOMPARE(copies.size(), 1);
        QCOMPARE(copies[0].reason, QStringLiteral("перед восстановлением из копии «утро.fbk»"));
        QCOMPARE(copies[0].contents.summary(), QStringLiteral("нет организаций"));
        QCOMPARE(cli({folder, QStringLiteral("validate")}).status, 0);
    }

    // A data file with a damaged page (its table of row pages overwritten). Firebird's check
    // names the damage, or the damage stops the engine of the process that reads it (which of
    // the two depends on what the engine meets first). Either way validate and backup say so
    // in Russian with status 1 and make nothing, and restore replaces the file, keeping it,
    // though no copy of it can be made: that copy is made in a process of its own.
    void damagedDatabase()
    {
        Store s;
        s.addOrgAndYear();
        const QString folder = s.folder.path();
        const QString data = s.folder.file(DataFileName);
        const QString good = s.folder.file(QStringLiteral("good.fbk"));
        backupDatabase(data, good);
        const qint64 page = scalar(s.db(), QStringLiteral("select p.RDB$PAGE_NUMBER from RDB$PAGES p join RDB$RELATIONS r on "
                                                          "r.RDB$RELATION_ID = p.RDB$RELATION_ID where r.RDB$RELATION_NAME = "
                                                          "'FILES' and p.RDB$PAGE_TYPE = 4"))
                                .toLongLong();
        const int pageSize = scalar(s.db(), QStringLiteral("select MON$PAGE_SIZE from MON$DATABASE")).toInt();
        s.dm->disconnect();
        {
            QFile file(data);
            QVERIFY(file.open(QIODevice::ReadWrite));
            file.seek(page * pageSize + 16); // the pointer page's body, after its header
            file.write(QByteArray(pageSize - 16, '\x7f'));
        }
        const QString stopped = QStringLiteral("Работа с базой данных прервалась: ядро Firebird остановилось на поврежденной "
                                               "странице файла. Восстановите базу данных из резервной копии (команда restore).");
        Run r = cli({folder, QStringLiteral("validate")});
        QCOMPARE(r.status, 1);
        if (r.err != stopped) {
            const QStringList lines = r.out.split(QLatin1Char('\n'));
            QCOMPARE(lines.size(), 3);
            QVERIFY2(lines[0].startsWith(QStringLiteral("2TP_AIR_DATA.FDB: в таблице FILES повреждены страницы данных, ошибок: "
                                                        "1 (Pointer page %1")
                                             .arg(page)),
                     qPrintable(lines[0]));
            QCOMPARE(lines[1], QStringLiteral("Связи данных не проверялись, пока файлы повреждены: восстановите базу данных "
                                              "из резервной копии."));
            QCOMPARE(lines[2], QStringLiteral("Проверка базы данных: найдено замечаний — 2."));
        }

        r = cli({folder, QStringLiteral("backup"), s.folder.file(QStringLiteral("damaged.fbk"))});
        QCOMPARE(r.status, 1);
        const QString refused = QStringLiteral("Файл базы данных «2TP_AIR_DATA.FDB» поврежден: в таблице FILES");
        QVERIFY2(r.err == stopped || r.err.startsWith(refused), qPrintable(r.err));
        QVERIFY(!QFile::exists(s.folder.file(QStringLiteral("damaged.fbk"))));

        r = cli({folder, QStringLiteral("restore"), good});
        QCOMPARE(r.status, 0);
        QVERIFY2(r.err.startsWith(QStringLiteral("Автоматическую копию текущей базы данных сделать не удалось (")), qPrintable(r.err));
        QVERIFY2(r.err.contains(stopped.left(40)) || r.err.contains(refused), qPrintable(r.err));
        QVERIFY2(r.out.startsWith(QStringLiteral("База данных восстановлена из «good.fbk»: ООО «Тест» (2016); прежний файл "
                                                 "сохранен как «2TP_AIR_DATA.FDB.before-restore».")),
                 qPrintable(r.out));
        QCOMPARE(cli({folder, QStringLiteral("validate")}).status, 0);
    }

    // A waiting reference replacement is taken after an automatic copy of the data, and waits
    // for a later start when that copy cannot be made.
    void referenceReplacementWaitsForACopy_data()
    {
        QTest::addColumn<bool>("copyFails");
        QTest::newRow("copy made") << false;
        QTest::newRow("copy fails") << true;
    }
    void referenceReplacementWaitsForACopy()
    {
        QFETCH(bool, copyFails);
        ProgramFolder f;
        const QString fresh = f.file(ServiceFileName + QStringLiteral(".new"));
        QVERIFY(QFile::copy(f.file(ServiceFileName), fresh));
        if (copyFails) {
            QFile blocker(f.file(AutoBackupFolderName)); // a file where the folder of copies should be
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        const Run r = cli({f.path(), QStringLiteral("check")});
        QCOMPARE(r.status, 0);
        QCOMPARE(QFile::exists(fresh), copyFails);
        if (copyFails) {
            QVERIFY2(r.err.startsWith(QStringLiteral("Справочник не обновлен: не удалось сделать резервную копию базы данных (")),
                     qPrintable(r.err));
        } else {
            QCOMPARE(r.err, QString());
            const QList<AutoCopy> copies = autoCopies(f.path());
            QCOMPARE(copies.size(), 1);
            QCOMPARE(copies[0].reason, QStringLiteral("перед обновлением справочника"));
            QVERIFY(QFile::exists(f.file(ServiceFileName + QStringLiteral(".OLD"))));
        }
    }

    // kill -9 in the middle of a backup: the database is as it was and works, and no file
    // carries the backup's name.
    void killedBackup()
    {
        Store s;
        fill(s, 60000);
        s.dm->disconnect();
        const QString folder = s.folder.path();
        const QString before = dataPrint(folder);
        const QString fbk = s.folder.file(QStringLiteral("копия.fbk"));
        if (!killWhen({folder, QStringLiteral("backup"), fbk}, fbk + QStringLiteral(".part")))
            QSKIP("the backup ended before it could be killed");
        QVERIFY(!QFile::exists(fbk));
        QCOMPARE(dataPrint(folder), before);
        // The next backup goes through over what the killed one left.
        const Run r = cli({folder, QStringLiteral("backup"), fbk});
        QCOMPARE(r.status, 0);
        QVERIFY(!QFile::exists(fbk + QStringLiteral(".part")));
    }

    // kill -9 in the middle of a restore: the old database is in place and works; the next
    // restore takes over what the killed one left.
    void killedRestore()
    {
        Store s;
        fill(s, 60000);
        const QString folder = s.folder.path();
        const QString fbk = s.folder.file(QStringLiteral("копия.fbk"));
        backupDatabase(s.folder.file(DataFileName), fbk, {}, false);
        execSql(s.db(), QStringLiteral("delete from MATTERS where CODE = 301 and \"_ID_MATTER\" > 100"));
        s.dm->disconnect();
        const QString before = dataPrint(folder);
        const QString restoring = restoringPath(s.folder.file(DataFileName));
        if (!killWhen({folder, QStringLiteral("restore"), fbk}, restoring))
            QSKIP("the restore ended before it could be killed");
        QCOMPARE(dataPrint(folder), before);
        QVERIFY(!QFile::exists(beforeRestorePath(s.folder.file(DataFileName))));
        const Run r = cli({folder, QStringLiteral("restore"), fbk});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        QVERIFY(!QFile::exists(restoring));
        QVERIFY(dataPrint(folder).contains(QLatin1String("60000 records")));
    }
};

QTEST_MAIN(TestBackupFaults)
#include "tst_backupfaults.moc"
