/*
 * Backs up, restores, validates and sweeps Firebird data files through the engine's service
 * manager, and inspects a restored file to learn whose database it is and what it holds.
 * backupDatabase validates first when asked, then writes the backup into a .part file. It restores
 * that file into a scratch database to compare row counts, and only then renames the part onto the
 * target. prepareRestore restores, validates and inspects a backup in a .restoring file.
 * putInPlace then swaps that file over the data file, keeping the old one as .before-restore for
 * undoPutInPlace. Every step reports into one 0…1000 progress through share. Every failure removes
 * the files that step made and turns the engine's text into a message for the user.
 */
#include "backup.h"
#include "fbservice.h"
#include "schema.h"
#include "sql.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMap>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <atomic>
#include <filesystem>
#include <ibase.h>
#include <limits>
#include <unistd.h>

namespace kal {

namespace {

// A connection of its own to one database file, for as long as it lives.
class FileConnection : public OwnConnection {
public:
    // Every such connection logs in as SYSDBA, with the absolute path of the file as its database
    // name.
    explicit FileConnection(const QString &path)
        : OwnConnection([&path](QSqlDatabase &db) {
              db.setUserName(QStringLiteral("SYSDBA"));
              db.setDatabaseName(QFileInfo(path).absoluteFilePath());
          })
    {
    }
};

// The tables of this program's data database: a file without them is another program's.
const QStringList &programTables()
{
    // inspectDataFile requires every one of these tables; a missing FILES alone already marks
    // another program's database.
    static const QStringList tables = {
        QStringLiteral("FILES"),       QStringLiteral("ORGANIZATIONS"), QStringLiteral("YEARS"),
        QStringLiteral("OBJECTSNV"),   QStringLiteral("POLLUTERS"),     QStringLiteral("MATTERS"),
        QStringLiteral("OBJECTSNV_Q"), QStringLiteral("POLLUTERS_Q"),   QStringLiteral("MATTERS_Q"),
        QStringLiteral("2TP_S1"),      QStringLiteral("2TP_S2"),        QStringLiteral("2TP_S3"),
        QStringLiteral("2TP_S4"),      QStringLiteral("2TP_S5"),        QStringLiteral("2TP_EXPRESS")};
    return tables;
}

QStringList userTables(const QSqlDatabase &db)
{
    QStringList tables;
    // Keeps only persistent user tables: system relations, views and other relation types are left
    // out, and trim removes the padding of the names.
    QSqlQuery q = execSql(db, QStringLiteral("select trim(RDB$RELATION_NAME) from RDB$RELATIONS where "
                                             "coalesce(RDB$SYSTEM_FLAG, 0) = 0 and RDB$VIEW_BLR is null and "
                                             "RDB$RELATION_TYPE = 0 order by 1"));
    while (nextRow(q))
        tables << q.value(0).toString();
    return tables;
}

qint64 countRows(const QSqlDatabase &db)
{
    qint64 rows = 0;
    // Adds up count(*) over every user table. Each name goes through quoteId, since some names,
    // such as 2TP_S1, start with a digit.
    for (const QString &t : userTables(db))
        rows += scalar(db, QStringLiteral("select count(*) from %1").arg(quoteId(t))).toLongLong();
    return rows;
}

bool isDiskFull(const QString &text)
{
    // Looks for the texts of a full disk, an exceeded quota or an oversized file in the error
    // message.
    return text.contains(QLatin1String("No space left on device"), Qt::CaseInsensitive)
           || text.contains(QLatin1String("Disk quota exceeded"), Qt::CaseInsensitive)
           || text.contains(QLatin1String("File too large"), Qt::CaseInsensitive)
           || text.contains(QLatin1String("free disk space exhausted"), Qt::CaseInsensitive);
}

bool isUnwritable(const QString &text)
{
    return text.contains(QLatin1String("Permission denied"), Qt::CaseInsensitive)
           || text.contains(QLatin1String("Read-only file system"), Qt::CaseInsensitive);
}

QString shown(const QString &path) { return QDir::toNativeSeparators(path); }

// A progress for a part of a task: its done/total lands between `from` and `to` of 1000.
TaskProgress share(const TaskProgress &whole, int from, int to)
{
    if (!whole)
        return {};
    return [whole, from, to](qint64 done, qint64 total) {
        // Example: for the range 100 to 550, 50 of 200 done gives 50 × 450 / 200 = 112, so the
        // whole sees 212 of 1000. A done value above total is capped at total.
        const qint64 share = total > 0 ? qMin(done, total) * (to - from) / total : 0;
        return whole(from + share, 1000);
    };
}

void removeQuietly(const QString &path)
{
    // The result of the removal is ignored.
    if (QFileInfo::exists(path))
        QFile::remove(path);
}

// The backup pass alone: the database into `file`, which is removed on failure.
qint64 runBackup(const QString &database, const QString &file, const TaskProgress &progress)
{
    // The rows to expect, and a connection that can end the backup's own attachment on Cancel
    // (the service manager has no other way to stop a backup once started).
    FileConnection watcher(database);
    if (!watcher.isOpen())
        throw DbError(QStringLiteral("Не удалось открыть базу данных «%1» для резервного копирования: %2")
                          .arg(shown(database), engineErrorText(watcher.error())));
    const qint64 expected = progress ? countRows(watcher.db()) : 0; // only a progress needs the total
    // The watcher's own attachment id. The cancel step below deletes only attachments with higher
    // ids, other than the watcher itself.
    const qint64 watcherId = scalar(watcher.db(), QStringLiteral("select current_connection from RDB$DATABASE")).toLongLong();

    static const QRegularExpression tableStart(QStringLiteral("writing data for table"));
    static const QRegularExpression recordsWritten(QStringLiteral("(\\d+) records written"));
    qint64 finished = 0, current = 0;
    fb::ServiceTask task;
    task.start(fb::ServiceRequest(isc_action_svc_backup)
                   .text(isc_spb_dbname, QFileInfo(database).absoluteFilePath())
                   .text(isc_spb_bkp_file, QFileInfo(file).absoluteFilePath())
                   .flag(isc_spb_verbose));
    try {
        task.run(
            [&](const QString &line) {
                // The verbose output names each table before its record counts. A new table adds
                // the last table's count to finished; a count line replaces the current table's
                // count.
                if (line.contains(tableStart)) {
                    finished += current;
                    current = 0;
                } else if (const QRegularExpressionMatch m = recordsWritten.match(line); m.hasMatch()) {
                    current = m.captured(1).toLongLong();
                }
                // Example: 300 rows finished and 50 current, of 1000 expected, reports 350 of
                // 1000. The cap and qMax(…, 1) keep the values in range when no count was taken.
                return !progress || progress(qMin(finished + current, expected), qMax<qint64>(expected, 1));
            },
            {},
            [&] {
                // On cancel, deletes every non-system attachment whose id is above the watcher's,
                // other than the watcher itself. This is how the backup's own attachment is ended.
                execSql(watcher.db(),
                        QStringLiteral("delete from MON$ATTACHMENTS where MON$ATTACHMENT_ID > ? and "
                                       "MON$ATTACHMENT_ID <> current_connection and MON$SYSTEM_FLAG = 0"),
                        {watcherId});
            });
    } catch (const DbError &e) {
        removeQuietly(file);
        // Once the task was stopped, its error is the cancel itself, not a failure.
        if (task.stopped())
            throw TaskCancelled(QStringLiteral("Резервное копирование отменено. База данных не изменена."));
        const QString folder = shown(QFileInfo(file).absolutePath());
        if (isDiskFull(e.message()))
            throw DbError(QStringLiteral("Недостаточно места на диске для резервной копии в папке «%1». Копия не сделана, "
                                         "база данных не изменена. Освободите место на диске или выберите другую папку.")
                              .arg(folder));
        if (isUnwritable(e.message()))
            throw DbError(QStringLiteral("Нет права на запись в папку «%1». Копия не сделана, база данных не изменена. "
                                         "Выберите другую папку.")
                              .arg(folder));
        throw DbError(QStringLiteral("Не удалось сделать резервную копию базы данных: %1. База данных не изменена.")
                          .arg(e.message()));
    }
    if (task.stopped()) {
        removeQuietly(file);
        throw TaskCancelled(QStringLiteral("Резервное копирование отменено. База данных не изменена."));
    }
    // The number of rows the backup reported writing; backupDatabase compares it with the rows
    // counted in the restored check.
    return finished + current;
}

} // namespace

QString DataContents::summary() const
{
    // Example: A with 2023 and 2024, and B without years, gives "A (2023, 2024); B".
    if (organisations.isEmpty())
        return QStringLiteral("нет организаций");
    QStringList parts;
    for (const Organisation &o : organisations) {
        QStringList years;
        for (int y : o.years)
            years << QString::number(y);
        parts << (years.isEmpty() ? o.name : QStringLiteral("%1 (%2)").arg(o.name, years.join(QStringLiteral(", "))));
    }
    return parts.join(QStringLiteral("; "));
}

QString sizeText(qint64 bytes)
{
    const QLocale ru(QLocale::Russian, QLocale::Russia);
    // Example: 2048 gives "2 КБ", and 5 242 880 gives "5,0 МБ", with the Russian decimal comma.
    if (bytes < 1024)
        return QStringLiteral("%1 байт").arg(bytes);
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 КБ").arg(ru.toString(double(bytes) / 1024, 'f', 0));
    if (bytes < 1024LL * 1024 * 1024)
        return QStringLiteral("%1 МБ").arg(ru.toString(double(bytes) / (1024 * 1024), 'f', 1));
    return QStringLiteral("%1 ГБ").arg(ru.toString(double(bytes) / (1024.0 * 1024 * 1024), 'f', 1));
}

QString beforeRestorePath(const QString &dataFile) { return dataFile + QStringLiteral(".before-restore"); }
QString restoringPath(const QString &dataFile) { return dataFile + QStringLiteral(".restoring"); }

BackupResult backupDatabase(const QString &database, const QString &target, const TaskProgress &progress, bool check)
{
    const QString partFile = target + QStringLiteral(".part");
    const QString scratch = target + QStringLiteral(".check.fdb");
    {
        // The folder is tried first, so that an unwritable one is said before the work starts.
        QFile probe(partFile);
        // Truncate also empties any .part an earlier run left under this name.
        if (!probe.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw DbError(QStringLiteral("Нет права на запись в папку «%1» или папки нет. Копия не сделана, база данных не "
                                         "изменена. Выберите другую папку.")
                              .arg(shown(QFileInfo(target).absolutePath())));
    }
    BackupResult r;
    if (check) {
        // Only a file the engine finds whole is backed up: reading damaged pages can stop the
        // engine, and a backup of them would hold the damage.
        QStringList found;
        try {
            // Validation takes 0…100 of the progress, the backup 100…550 and the check restore
            // 550…950; the final 1000 is reported after the rename.
            found = validateDatabase(database, share(progress, 0, 100));
        } catch (const DbError &) {
            removeQuietly(partFile);
            throw;
        }
        if (!found.isEmpty()) {
            removeQuietly(partFile);
            throw DbError(QStringLiteral("Файл базы данных «%1» поврежден: %2 Резервная копия из него не делается; "
                                         "восстановите базу данных из прежней копии.")
                              .arg(QFileInfo(database).fileName(), found.join(QLatin1Char(' '))));
        }
    }
    // Without a check, the backup pass gets the whole 0…1000 range.
    r.rows = runBackup(database, partFile, share(progress, check ? 100 : 0, check ? 550 : 1000));
    if (check) {
        try {
            // The check restore leaves indexes inactive, because the scratch file is only read for
            // its contents and row count.
            restoreDatabase(partFile, scratch, share(progress, 550, 950), true);
            // The largest int as the schema bound accepts any schema version; here only the
            // contents and the row count matter.
            r.contents = inspectDataFile(scratch, QFileInfo(target).fileName(), std::numeric_limits<int>::max());
            // A row count that differs from the backup's own count means the copy lost or gained
            // rows.
            if (r.contents.rows != r.rows)
                throw DbError(QStringLiteral("Проверка резервной копии не прошла: в копии %1 строк, а при копировании "
                                             "записано %2.")
                                  .arg(r.contents.rows)
                                  .arg(r.rows));
        } catch (const DbError &e) {
            removeQuietly(scratch);
            removeQuietly(partFile);
            // A cancel inside the check is still reported as a cancel. Every other failure is
            // reported as a failed check, with the cause after a line break.
            if (dynamic_cast<const TaskCancelled *>(&e))
                throw TaskCancelled(QStringLiteral("Резервное копирование отменено. База данных не изменена."));
            throw DbError(QStringLiteral("Резервная копия не прошла проверку и удалена. База данных не изменена.\n%1")
                              .arg(e.message()));
        }
        removeQuietly(scratch);
    }
    std::error_code e;
    // This overload reports failure through the error_code instead of throwing. Until this rename
    // succeeds, the target name never holds a partly written copy.
    std::filesystem::rename(std::filesystem::path(QFile::encodeName(partFile).constData()),
                            std::filesystem::path(QFile::encodeName(target).constData()), e);
    if (e) {
        removeQuietly(partFile);
        throw DbError(QStringLiteral("Не удалось сохранить резервную копию под именем «%1»: файл с этим именем занят или "
                                     "недоступен для записи. База данных не изменена.")
                          .arg(shown(target)));
    }
    r.bytes = QFileInfo(target).size();
    if (progress)
        progress(1000, 1000);
    return r;
}

void restoreDatabase(const QString &backup, const QString &target, const TaskProgress &progress, bool scratch)
{
    // Opening the backup first reports a missing or unreadable file before the target is touched.
    QFile in(backup);
    if (!in.open(QIODevice::ReadOnly))
        throw DbError(QStringLiteral("Файл «%1» не найден или недоступен для чтения.").arg(shown(backup)));
    const qint64 size = in.size();
    const QString name = QFileInfo(backup).fileName();
    // An empty file is refused outright instead of being fed to the engine.
    if (size == 0)
        throw DbError(QStringLiteral("Файл «%1» пуст: это не резервная копия базы данных. Ничего не изменено.").arg(name));
    // The create option does not overwrite an existing file, so an earlier target is removed
    // first.
    removeQuietly(target);
    quint32 options = isc_spb_res_create;
    // A scratch restore leaves indexes inactive, so they are not built.
    if (scratch)
        options |= isc_spb_res_deactivate_idx;
    fb::ServiceTask task;
    // The engine reads the backup from stdin, which is served by the feeder callback below, so the
    // progress follows the bytes fed.
    task.start(fb::ServiceRequest(isc_action_svc_restore)
                   .text(isc_spb_bkp_file, QStringLiteral("stdin"))
                   .text(isc_spb_dbname, QFileInfo(target).absoluteFilePath())
                   .number(isc_spb_options, options));
    qint64 fed = 0;
    bool readFailed = false, cancelled = false;
    try {
        // While feeding, the progress stops at 95 % of the size: 1000 of 1000 bytes fed shows 950.
        // The full amount is reported only after the engine has finished.
        task.run([&](const QString &) { return !progress || progress(fed * 95 / 100, size); },
                 [&](char *buffer, qint64 n) {
                     const qint64 got = in.read(buffer, n);
                     // A read error ends the input as if at end of file; readFailed then selects
                     // the message.
                     if (got < 0) {
                         readFailed = true;
                         return qint64(0);
                     }
                     fed += got;
                     if (progress && !progress(fed * 95 / 100, size)) {
                         cancelled = true; // the action is given its end of file and stops
                         return qint64(0);
                     }
                     return got;
                 });
    } catch (const DbError &e) {
        removeQuietly(target);
        // Tells apart, in this order: a cancel, a full disk, no right to write, an unreadable
        // source, and finally a file that is no usable backup.
        if (task.stopped() || cancelled)
            throw TaskCancelled(QStringLiteral("Восстановление отменено. База данных не изменена."));
        const QString folder = shown(QFileInfo(target).absolutePath());
        if (isDiskFull(e.message()))
            throw DbError(QStringLiteral("Недостаточно места на диске в папке «%1», чтобы восстановить копию. База данных "
                                         "не изменена. Освободите место на диске и повторите.")
                              .arg(folder));
        if (isUnwritable(e.message()))
            throw DbError(QStringLiteral("Нет права на запись в папку «%1», чтобы восстановить копию. База данных не "
                                         "изменена.")
                              .arg(folder));
        if (readFailed)
            throw DbError(QStringLiteral("Не удалось прочитать файл «%1». База данных не изменена.").arg(name));
        // A file that is no backup at all needs no words of the engine; a damaged one keeps them.
        const bool noBackup = e.message().contains(QLatin1String("expected backup description record"), Qt::CaseInsensitive);
        throw DbError(QStringLiteral("Файл «%1» не является резервной копией базы данных или поврежден, восстановить его "
                                     "нельзя. База данных не изменена.%2")
                          .arg(name, noBackup ? QString() : QStringLiteral("\nСообщение Firebird: %1").arg(e.message())));
    }
    // A cancel at end of input can let the task end without an error, so the target is removed
    // here too.
    if (task.stopped() || cancelled) {
        removeQuietly(target);
        throw TaskCancelled(QStringLiteral("Восстановление отменено. База данных не изменена."));
    }
    if (progress)
        progress(size, size);
}

DataContents inspectDataFile(const QString &path, const QString &shownName, int latestSchema)
{
    // Opens the restored file by its path; shownName appears only in messages.
    FileConnection c(path);
    if (!c.isOpen())
        throw DbError(QStringLiteral("Восстановленный из «%1» файл не открывается как база данных: %2")
                          .arg(shownName, c.error()));
    const QSqlDatabase db = c.db();
    const QStringList tables = userTables(db);
    QStringList missing;
    for (const QString &t : programTables())
        if (!tables.contains(t))
            missing << t;
    // No program table at all, or no FILES, means another program's database. Only some tables
    // missing means a damaged copy or a copy of a different database.
    if (missing.size() == programTables().size() || missing.contains(QStringLiteral("FILES")))
        throw SchemaError(QStringLiteral("«%1» — резервная копия базы данных другой программы, а не базы данных "
                                         "Kalvora 2-ТП (воздух). Ничего не изменено.")
                              .arg(shownName));
    if (!missing.isEmpty())
        throw SchemaError(QStringLiteral("В резервной копии «%1» нет таблиц базы данных программы (%2): это копия другой "
                                         "базы данных или она повреждена. Ничего не изменено.")
                              .arg(shownName, missing.join(QStringLiteral(", "))));
    DataContents d;
    d.schemaVersion = schemaVersion(db);
    // A schema newer than latestSchema is refused; backupDatabase passes the largest int, so it is
    // never refused there.
    if (d.schemaVersion > latestSchema)
        throw SchemaError(QStringLiteral("Резервная копия «%1» сделана более новой версией программы (версия схемы базы "
                                         "данных %2, эта программа работает с версией %3). Установите новую версию "
                                         "программы. Ничего не изменено.")
                              .arg(shownName)
                              .arg(d.schemaVersion)
                              .arg(latestSchema));
    // The left join gives one row per organisation and year, with a null year for an organisation
    // without years. The rows come grouped by organisation id.
    QSqlQuery q = execSql(db, QStringLiteral("select o.\"_ID_ORG\", o.NAME, y.\"YEAR\" from ORGANIZATIONS o left join "
                                             "YEARS y on y.ID_ORG = o.\"_ID_ORG\" order by o.\"_ID_ORG\", y.\"YEAR\""));
    // Starts at the smallest qint64, so the first row always starts a new organisation.
    qint64 lastOrg = std::numeric_limits<qint64>::min();
    while (nextRow(q)) {
        // Example: rows (1, A, 2023), (1, A, 2024), (2, B, null) give A with 2023 and 2024, and B
        // with no years.
        if (q.value(0).toLongLong() != lastOrg) {
            lastOrg = q.value(0).toLongLong();
            d.organisations.append({q.value(1).toString().trimmed(), {}});
        }
        if (!q.value(2).isNull())
            d.organisations.last().years << q.value(2).toInt();
    }
    // records counts the rows of MATTERS and MATTERS_Q. rows counts the rows of all user tables,
    // to compare with a backup's count.
    d.records = scalar(db, QStringLiteral("select count(*) from MATTERS")).toLongLong()
                + scalar(db, QStringLiteral("select count(*) from MATTERS_Q")).toLongLong();
    d.rows = countRows(db);
    return d;
}

PreparedRestore prepareRestore(const QString &backup, const QString &dataFile, int latestSchema,
                               const TaskProgress &progress)
{
    PreparedRestore r;
    r.file = restoringPath(dataFile);
    const QString name = QFileInfo(backup).fileName();
    // The restore fills 0…850 of the progress, and validation 850…950.
    restoreDatabase(backup, r.file, share(progress, 0, 850));
    try {
        const QStringList found = validateDatabase(r.file, share(progress, 850, 950));
        if (!found.isEmpty())
            throw DbError(QStringLiteral("База данных, восстановленная из «%1», не прошла проверку: %2 Ничего не изменено.")
                              .arg(name, found.join(QLatin1Char(' '))));
        r.contents = inspectDataFile(r.file, name, latestSchema);
    } catch (const DbError &) {
        // restoreDatabase removes its own target when it fails; a failed validation or inspection
        // here removes the restored file as well.
        removeQuietly(r.file);
        throw;
    }
    if (progress)
        progress(1000, 1000);
    return r;
}

void putInPlace(const QString &restored, const QString &dataFile)
{
    const QString kept = beforeRestorePath(dataFile);
    const QByteArray data = QFile::encodeName(dataFile), keep = QFile::encodeName(kept);
    // A leftover .before-restore is dropped so the link below can take its name. A hard link keeps
    // the old file without copying it. The file is copied only when linking fails, and the restore
    // stops only when both fail.
    removeQuietly(kept);
    // The replaced file keeps a second name first, so that the data file's name always means
    // a whole database: the old one until the rename, the restored one after it.
    if (QFileInfo::exists(dataFile) && ::link(data.constData(), keep.constData()) != 0
        && !QFile::copy(dataFile, kept))
        throw DbError(QStringLiteral("Не удалось сохранить прежний файл базы данных как «%1»: папка программы недоступна "
                                     "для записи или диск заполнен. База данных не изменена.")
                          .arg(QFileInfo(kept).fileName()));
    std::error_code e;
    // On POSIX the rename replaces the data file in one step, so the name never points to a partly
    // written file.
    std::filesystem::rename(std::filesystem::path(QFile::encodeName(restored).constData()),
                            std::filesystem::path(data.constData()), e);
    // A failed rename leaves the old data file in place, with its second name still beside it.
    if (e)
        throw DbError(QStringLiteral("Не удалось поставить восстановленный файл на место файла «%1». База данных не "
                                     "изменена.")
                          .arg(QFileInfo(dataFile).fileName()));
}

void undoPutInPlace(const QString &dataFile)
{
    std::error_code e;
    // Renames the kept file back over the data file; this requires putInPlace to have kept one.
    std::filesystem::rename(std::filesystem::path(QFile::encodeName(beforeRestorePath(dataFile)).constData()),
                            std::filesystem::path(QFile::encodeName(dataFile).constData()), e);
    if (e)
        throw DbError(QStringLiteral("Не удалось вернуть прежний файл базы данных: переименуйте «%1» в «%2» вручную.")
                          .arg(QFileInfo(beforeRestorePath(dataFile)).fileName(), QFileInfo(dataFile).fileName()));
}

QStringList validateDatabase(const QString &path, const TaskProgress &progress)
{
    // Reads the engine's validation report line by line. A Relation line starts a table, an
    // "ERRORS found" line closes it with its count, and up to three Error lines per table become
    // details.
    static const QRegularExpression relation(QStringLiteral("Relation \\d+ \\((\\S+)\\)"));
    static const QRegularExpression errorsFound(QStringLiteral("(\\d+) ERRORS found"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression errorLine(QStringLiteral("Error: (.*)$"));
    QStringList found, details;
    QString table;
    int relations = 0;
    // What the engine says of a table's pages stays in its words, in brackets: the user
    // needs to know that the table is damaged, support needs the rest.
    auto flush = [&](const QString &count) {
        // A table with neither details nor a count was whole and adds nothing.
        if (details.isEmpty() && count.isEmpty())
            return;
        // Example: table POLLUTERS with 2 errors and one detail gives one sentence naming the
        // table, then ", ошибок: 2", then the detail in brackets.
        found << QStringLiteral("в таблице %1 повреждены страницы данных%2%3.")
                     .arg(table, count.isEmpty() ? QString() : QStringLiteral(", ошибок: %1").arg(count),
                          details.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(details.join(QStringLiteral("; "))));
        details.clear();
    };
    fb::ServiceTask task;
    task.start(fb::ServiceRequest(isc_action_svc_validate).text(isc_spb_dbname, QFileInfo(path).absoluteFilePath()));
    try {
        task.run([&](const QString &line) {
            // Another line for the same table does not close it again.
            if (const QRegularExpressionMatch m = relation.match(line); m.hasMatch() && m.captured(1) != table) {
                flush(QString());
                table = m.captured(1);
                ++relations;
            }
            if (const QRegularExpressionMatch m = errorsFound.match(line); m.hasMatch())
                flush(m.captured(1));
            else if (const QRegularExpressionMatch e = errorLine.match(line); e.hasMatch() && details.size() < 3)
                details << e.captured(1).trimmed();
            // Tables come in the order of their numbers; the progress is the count of them.
            return !progress || progress(qMin(relations, 40), 40);
        });
        // The last table is closed once the report ends.
        flush(QString());
    } catch (const DbError &e) {
        if (task.stopped())
            throw TaskCancelled(QStringLiteral("Проверка отменена."));
        // A validation the engine cannot finish counts as damage found, not as a failure of the
        // call.
        found << QStringLiteral("Firebird не смог проверить файл: он поврежден (%1).").arg(e.message());
    }
    // A stop that came while the report ran still counts as a cancel, even when no error was
    // thrown.
    if (task.stopped())
        throw TaskCancelled(QStringLiteral("Проверка отменена."));
    return found;
}

void sweepDatabase(const QString &path)
{
    fb::ServiceTask task;
    // Runs the engine's repair action with only the sweep option, and ignores its output lines.
    task.start(fb::ServiceRequest(isc_action_svc_repair)
                   .text(isc_spb_dbname, QFileInfo(path).absoluteFilePath())
                   .number(isc_spb_options, isc_spb_rpr_sweep_db));
    try {
        task.run([](const QString &) { return true; });
    } catch (const DbError &e) {
        // The engine's message is passed through engineErrorText before it is shown.
        throw DbError(QStringLiteral("Не удалось выполнить сборку мусора в файле «%1»: %2")
                          .arg(QFileInfo(path).fileName(), engineErrorText(e.message())));
    }
}

} // namespace kal
