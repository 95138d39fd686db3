#pragma once
// Backups of the data database with Firebird's own backup (the ".fbk" files gbak reads),
// restores that cannot make things worse, and Firebird's check of a database file. All run
// through the engine's service manager, never by copying a file that is in use.
#include "dberror.h"
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace kal {

// How far a long task is (done of total) and whether to go on: false stops it.
using TaskProgress = std::function<bool(qint64 done, qint64 total)>;

// A task the user stopped; it has left nothing behind.
class TaskCancelled : public DbError {
public:
    using DbError::DbError;
};

// What a data database holds, in the user's terms.
struct DataContents {
    struct Organisation {
        QString name;
        QList<int> years;
    };
    int schemaVersion = 0;
    QList<Organisation> organisations;
    qint64 records = 0; // substance records of the annual and quarterly inventories
    qint64 rows = 0;    // rows of every table
    // "ООО «Ромашка» (2016, 2017); АО «Лютик» (2017)", or "нет организаций".
    QString summary() const;
};

struct BackupResult {
    qint64 bytes = 0;   // the size of the finished file
    qint64 rows = 0;    // the rows the backup holds, as it counted them
    DataContents contents; // what a restore of it holds (when it was checked)
};

// Firebird's backup of the database file `database` into `target`. The backup is written
// as "<target>.part" and only gets its name once it is whole and, with `check`, once a
// restore of it into a scratch file beside it has opened as this program's data database
// holding every row the backup wrote; with `check` a file Firebird's validation finds
// damaged is refused before it is read. The database is only read: another connection may
// write meanwhile, and the backup holds the state of one moment. On failure or cancel no
// file is left and DbError (TaskCancelled) says why in Russian.
BackupResult backupDatabase(const QString &database, const QString &target, const TaskProgress &progress = {},
                            bool check = true);

// Restores a backup into the new file `target` (which is replaced if present). Indexes are
// left inactive with `scratch` (a restore that is only looked at). On failure or cancel the
// new file is removed: a damaged backup, one that is no backup, a full disk and an
// unwritable folder are said in Russian.
void restoreDatabase(const QString &backup, const QString &target, const TaskProgress &progress = {},
                     bool scratch = false);

// Opens a data database file on its own and reads what it holds. Refuses, with a message
// naming `shownName`, a file that is not this program's data database (no FILES register or
// none of its tables) and one of a newer schema than `latestSchema`.
DataContents inspectDataFile(const QString &path, const QString &shownName, int latestSchema);

// The whole of a restore short of putting the file in place: the backup restored into
// "<data file>.restoring" beside the data file, checked by Firebird's validation and read as
// this program's data database. Returns what it holds; the file waits for putInPlace().
struct PreparedRestore {
    QString file;
    DataContents contents;
};
PreparedRestore prepareRestore(const QString &backup, const QString &dataFile, int latestSchema,
                               const TaskProgress &progress = {});

// Puts a restored file in place of the data file in one step (a rename), keeping the file
// it replaces as "<data file>.before-restore". Nothing may be connected to the data file.
void putInPlace(const QString &restored, const QString &dataFile);
// Undoes putInPlace: the kept file goes back in place (when connecting to the new one failed).
void undoPutInPlace(const QString &dataFile);
QString beforeRestorePath(const QString &dataFile);
QString restoringPath(const QString &dataFile);

// Firebird's validation of a database file (online: it may be connected). Returns what it
// found, in Russian, one finding a line; empty for a healthy file.
QStringList validateDatabase(const QString &path, const TaskProgress &progress = {});
// Firebird's sweep of a database file: old versions of rows are cleaned away.
void sweepDatabase(const QString &path);

// The Russian text of a byte count: "12,4 МБ", "820 КБ", "512 байт".
QString sizeText(qint64 bytes);

} // namespace kal
