#pragma once
// The automatic copies of the data database in "Резервные копии" of the program folder: one
// on the first start of each day and one before each operation that replaces data in bulk.
// Each copy is a checked Firebird backup ("2TP_AIR_DATA 2026-12-13 10-45-07.fbk") with a
// description beside it ("….fbk.ini": when, why, which organisations and years it holds).
#include "backup.h"
#include <QDate>
#include <QDateTime>

namespace kal {

inline const QString AutoBackupFolderName = QStringLiteral("Резервные копии");
constexpr int DefaultBackupsKept = 20;

struct AutoCopy {
    QString file;      // the .fbk, full path
    QDateTime made;
    qint64 size = 0;
    QString reason;    // "при первом запуске за день", "перед удалением организации «…»"
    bool daily = false;
    bool described = false; // its description was found (a copy put there by hand has none)
    DataContents contents;
};

QString autoBackupFolder(const QString &programFolder);
// The automatic copies, newest first.
QList<AutoCopy> autoCopies(const QString &programFolder);
// Whether the day's copy at start-up has been made.
bool hasDailyCopy(const QString &programFolder, const QDate &day);
// Makes an automatic copy of the program folder's data database. The oldest copies beyond
// `keep` are removed only once the new one is whole and checked; what a killed run left
// (unfinished copies, scratch files) goes too. Throws DbError (TaskCancelled) and leaves
// the copies as they were.
AutoCopy makeAutoCopy(const QString &programFolder, const QString &reason, bool daily, int keep,
                      const TaskProgress &progress = {});

// The same copy made by the command-line program `cli` ("kalvora-cli FOLDER auto-backup
// REASON") in a process of its own, for a data file that may be damaged: a page bad enough
// stops the engine of the process that reads it, and it must not be the program's. The
// program lets go of the file first. Throws DbError with the child's message, TaskCancelled
// when the progress said stop (the child is ended; what it left goes with the next copy).
void makeAutoCopyApart(const QString &cli, const QString &programFolder, const QString &reason,
                       const TaskProgress &progress = {});

} // namespace kal
