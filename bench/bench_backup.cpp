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

// The best of `runs` timings of each of two tasks, in milliseconds, taken in turns so that
// both meet the same load; `before` runs untimed ahead of each.
std::pair<double, double> bestOfPairs(int runs, const std::function<void()> &before, const std::function<void()> &a,
                                      const std::function<void()> &b)
{
    double msA = 1e18, msB = 1e18;
    for (int i = 0; i < runs; ++i) {
        for (int which = 0; which < 2; ++which) {
            before();
            QElapsedTimer t;
            t.start();
            (which == 0 ? a : b)();
            (which == 0 ? msA : msB) = std::min(which == 0 ? msA : msB, t.nsecsElapsed() / 1e6);
        }
    }
    return {msA, msB};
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
    const int runs = 5;
    auto clearBackups = [&] {
        QFile::remove(ours);
        QFile::remove(theirs);
    };
    auto clearRestores = [&] {
        QFile::remove(oursDb);
        QFile::remove(theirsDb);
    };
    const auto [gbakBackup, backup] = bestOfPairs(runs, clearBackups, [&] { gbak({QStringLiteral("-b"), db, theirs}); },
                                                  [&] { backupDatabase(db, ours, {}, false); });
    const auto [gbakRestore, restore] = bestOfPairs(runs, clearRestores, [&] { gbak({QStringLiteral("-c"), ours, theirsDb}); },
                                                    [&] { restoreDatabase(ours, oursDb); });
    const QString checkedFile = year.dir.filePath(QStringLiteral("checked.fbk"));
    QElapsedTimer t;
    t.start();
    backupDatabase(db, checkedFile, {}, true);
    const double checked = t.nsecsElapsed() / 1e6;
    const double size = double(QFileInfo(ours).size()) / double(QFileInfo(db).size());
    std::fprintf(stderr,
                 "records %d: database %lld bytes, backup %lld bytes; backup %.0f ms (gbak %.0f ms), checked backup %.0f ms, "
                 "restore %.0f ms (gbak %.0f ms)\n",
                 records, QFileInfo(db).size(), QFileInfo(ours).size(), backup, gbakBackup, checked, restore, gbakRestore);
    std::printf("bench-backup: backup_vs_gbak=%.2f restore_vs_gbak=%.2f size_vs_db=%.2f checked_backup_vs_gbak=%.2f\n",
                backup / gbakBackup, restore / gbakRestore, size, checked / gbakBackup);
    return 0;
}
