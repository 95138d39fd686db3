// A backup and a restore of a data database holding a year of 100,000 substance records,
// each against gbak doing the same on the same file in the same run, and the size of the
// backup against the database's.
#include "store/backup.h"
#include "store/firebirdenv.h"
#include "yeardata.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <cstdio>
#include <functional>

using namespace kal;

namespace {

void gbak(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/gbak"), QStringList{QStringLiteral("-user"), QStringLiteral("SYSDBA")} + args);
    if (!p.waitForFinished(600000) || p.exitCode() != 0)
        qFatal("gbak failed: %s", p.readAllStandardError().constData());
}

// The best of `runs` timings, in milliseconds; `before` runs untimed ahead of each.
double best(int runs, const std::function<void()> &before, const std::function<void()> &f)
{
    double ms = 1e18;
    for (int i = 0; i < runs; ++i) {
        before();
        QElapsedTimer t;
        t.start();
        f();
        ms = std::min(ms, t.nsecsElapsed() / 1e6);
    }
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ensureFirebirdLock();
    const int records = argc > 1 ? QString::fromLatin1(argv[1]).toInt() : 100000;
    YearData year(records);
    year.dm->disconnect(); // gbak opens the file in a process of its own
    const QString db = year.dir.filePath(DataFileName);
    const QString ours = year.dir.filePath(QStringLiteral("ours.fbk")), theirs = year.dir.filePath(QStringLiteral("gbak.fbk"));
    const QString oursDb = year.dir.filePath(QStringLiteral("ours.fdb")), theirsDb = year.dir.filePath(QStringLiteral("gbak.fdb"));
    const int runs = 3;

    const double gbakBackup = best(runs, [&] { QFile::remove(theirs); }, [&] { gbak({QStringLiteral("-b"), db, theirs}); });
    const double backup = best(runs, [&] { QFile::remove(ours); }, [&] { backupDatabase(db, ours, {}, false); });
    const double checked = best(1, [&] { QFile::remove(ours); }, [&] { backupDatabase(db, ours, {}, true); });
    const double gbakRestore =
        best(runs, [&] { QFile::remove(theirsDb); }, [&] { gbak({QStringLiteral("-c"), ours, theirsDb}); });
    const double restore = best(runs, [&] { QFile::remove(oursDb); }, [&] { restoreDatabase(ours, oursDb); });
    const double size = double(QFileInfo(ours).size()) / double(QFileInfo(db).size());
    std::fprintf(stderr,
                 "records %d: database %lld bytes, backup %lld bytes; backup %.0f ms (gbak %.0f ms), checked backup %.0f ms, "
                 "restore %.0f ms (gbak %.0f ms)\n",
                 records, QFileInfo(db).size(), QFileInfo(ours).size(), backup, gbakBackup, checked, restore, gbakRestore);
    std::printf("bench-backup: backup_vs_gbak=%.2f restore_vs_gbak=%.2f size_vs_db=%.2f checked_backup_vs_gbak=%.2f\n",
                backup / gbakBackup, restore / gbakRestore, size, checked / gbakBackup);
    return 0;
}
