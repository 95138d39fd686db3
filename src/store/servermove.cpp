/*
 * Moves a local data file onto a Firebird server, and upgrades a server database's schema.
 * moveDataToServer checks the target and gathers who holds the officers' role there and in the
 * service database. It then backs the local file up into a temporary folder, streams the backup to
 * the server's restore service as stdin, grants the role again and compares the organisation count
 * with the backup's. upgradeServerData compares versions, has the server back the database up,
 * then runs the schema steps on the same connection. Failures become DbError with a message for
 * the user.
 */
#include "servermove.h"
#include "fbservice.h"
#include "sql.h"
#include "tdm.h"
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <ibase.h>

namespace kal {

namespace {

// A connection of the administrator to one database of the server, for as long as it lives.
class ServerConnection : public OwnConnection {
public:
    ServerConnection(const ConnectionSettings &c, const QString &database)
        : OwnConnection([&](QSqlDatabase &db) {
              db.setHostName(c.host.trimmed());
              // A port of 0 or less becomes -1, which QSqlDatabase takes as its default port.
              db.setPort(c.port > 0 ? c.port : -1);
              db.setDatabaseName(database.trimmed());
              db.setUserName(c.user.trimmed());
              db.setPassword(c.password);
          })
    {
    }
};

bool missingFile(const QString &error)
{
    // Matched on the server's English error text; other wording counts as some other failure.
    return error.contains(QLatin1String("No such file or directory")) || error.contains(QLatin1String("Error while trying to open file"));
}

bool hasTable(const QSqlDatabase &db, const QString &table)
{
    // An exact match on the stored name, so unquoted table names must be given in upper case.
    return scalar(db, QStringLiteral("select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = ?"), {table}).toInt() > 0;
}

// The logins holding the officers' role in a database.
QStringList roleHolders(const QSqlDatabase &db)
{
    QStringList names;
    // trim because system-table names are fixed-width and padded with spaces; distinct because one
    // login may appear in several grant rows.
    QSqlQuery q = execSql(db, QStringLiteral("select distinct trim(RDB$USER) from RDB$USER_PRIVILEGES where RDB$RELATION_NAME "
                                             "= ? and RDB$PRIVILEGE = 'M' and RDB$USER_TYPE = 8"),
                          {QString::fromLatin1(OfficerRole)});
    while (q.next())
        names << q.value(0).toString();
    return names;
}

// Inner quotes are doubled and the whole is wrapped: a"b becomes "a""b". Quoted, the login keeps
// its exact case in the grant.
QString quotedName(const QString &name) { return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"'); }

// The cause of a refused connection or action of the administrator, in the user's words.
QString adminCause(const ConnectionSettings &c, const QString &error)
{
    // Permission refusals get the hint about the server administrator or owner; anything else goes
    // to TDM::serverCause, and refuse handles an empty answer.
    if (error.contains(QLatin1String("SYSDBA or owner"), Qt::CaseInsensitive) || error.contains(QLatin1String("no permission"), Qt::CaseInsensitive)
        || error.contains(QLatin1String("not the owner"), Qt::CaseInsensitive))
        return QStringLiteral("Это может только администратор сервера (SYSDBA) или владелец базы: задайте его имя в "
                              "переменной ISC_USER или параметром --user, пароль — в ISC_PASSWORD.");
    return TDM::serverCause(c, error);
}

[[noreturn]] void refuse(const ConnectionSettings &c, const QString &what, const QString &error)
{
    const QString cause = adminCause(c, error);
    // With no known cause, the raw error follows on its own line in parentheses; with one, the
    // cause takes its place.
    throw DbError(cause.isEmpty() ? QStringLiteral("%1\n(%2)").arg(what, error) : QStringLiteral("%1 %2").arg(what, cause));
}

} // namespace

ServerMove moveDataToServer(const QString &dataFile, const ConnectionSettings &settings, bool replace,
                            const TaskProgress &progress)
{
    ServerMove m;
    m.database = settings.data.trimmed();
    const QString where = QStringLiteral("«%1» на сервере %2").arg(m.database, settings.serverName());
    const QString notMoved = QStringLiteral("База данных не перенесена.");

    // What is there now, and who holds the role there and in the service database.
    QStringList officers;
    bool exists = false;
    {
        // Scoped so this connection ends before the restore replaces the database it is attached
        // to.
        ServerConnection target(settings, m.database);
        if (target.isOpen()) {
            exists = true;
            const QSqlDatabase db = target.db();
            // Only a database with both ORGANIZATIONS and FILES is taken as this program's and may
            // be replaced.
            if (!hasTable(db, QStringLiteral("ORGANIZATIONS")) || !hasTable(db, QStringLiteral("FILES")))
                throw DbError(QStringLiteral("База %1 — не база данных этой программы; заменять ее программа не будет. %2")
                                  .arg(where, notMoved));
            const int organisations = scalar(db, QStringLiteral("select count(*) from ORGANIZATIONS")).toInt();
            // An empty existing database is replaced even without --replace.
            if (organisations > 0 && !replace)
                throw DbError(QStringLiteral("В базе %1 уже есть организации: %2. Чтобы заменить ее базой из папки программы, "
                                             "добавьте параметр --replace. %3")
                                  .arg(where)
                                  .arg(organisations)
                                  .arg(notMoved));
            officers << roleHolders(db);
        } else if (missingFile(target.error())) {
            // A missing database named without any slash is an alias the server does not know, so
            // it is refused; with a path, the restore creates the file.
            if (!m.database.contains(QLatin1Char('/')) && !m.database.contains(QLatin1Char('\\')))
                throw DbError(QStringLiteral("На сервере %1 нет базы «%2». Задайте ее псевдоним в файле databases.conf "
                                             "сервера (это делает scripts/server-setup.sh) или укажите полный путь к новому "
                                             "файлу на сервере. %3")
                                  .arg(settings.serverName(), m.database, notMoved));
        } else {
            refuse(settings, QStringLiteral("Не удалось подключиться к базе %1.").arg(where), target.error());
        }
    }
    {
        ServerConnection service(settings, settings.service);
        // If the service database does not open, its holders are simply not added.
        if (service.isOpen())
            officers << roleHolders(service.db());
    }

    // The folder's file, backed up and checked.
    QTemporaryDir scratch;
    if (!scratch.isValid())
        throw DbError(QStringLiteral("Не удалось создать временную папку для резервной копии. %1").arg(notMoved));
    const QString backup = scratch.filePath(QStringLiteral("2TP_AIR_DATA.fbk"));
    const BackupResult b = backupDatabase(dataFile, backup, [&](qint64 done, qint64 total) {
        // The backup fills 0 to 400 of a 1000-step scale: 50 of 200 gives 100. With no callback
        // the answer is always true.
        return !progress || progress(total > 0 ? done * 400 / total : 0, 1000);
    });
    m.contents = b.contents;

    // Restored on the server from the client's file.
    QFile in(backup);
    if (!in.open(QIODevice::ReadOnly))
        throw DbError(QStringLiteral("Не удалось прочитать резервную копию «%1». %2").arg(backup, notMoved));
    const qint64 size = in.size();
    try {
        fb::ServiceTask task(settings.host.trimmed(), settings.port, settings.user.trimmed(), settings.password);
        task.start(fb::ServiceRequest(isc_action_svc_restore)
                       .text(isc_spb_bkp_file, QStringLiteral("stdin"))
                       .text(isc_spb_dbname, m.database)
                       .number(isc_spb_options, exists ? isc_spb_res_replace : isc_spb_res_create));
        qint64 fed = 0;
        bool cancelled = false;
        // The restore fills 400 to 950 by bytes fed: 500 of 1000 bytes gives 675.
        task.run([&](const QString &) { return !progress || progress(400 + (size > 0 ? fed * 550 / size : 0), 1000); },
                 [&](char *buffer, qint64 n) {
                     const qint64 got = in.read(buffer, n);
                     // 0 is returned both at the end of the file and on cancel; cancelled records
                     // which of the two it was.
                     if (got <= 0)
                         return qint64(0);
                     fed += got;
                     // qMax keeps the divisor at least 1.
                     if (progress && !progress(400 + fed * 550 / qMax<qint64>(1, size), 1000)) {
                         cancelled = true;
                         return qint64(0);
                     }
                     return got;
                 });
        // The message differs: for an existing database it asks for the move to be repeated before
        // use, otherwise it says nothing was moved.
        if (cancelled || task.stopped())
            throw TaskCancelled(exists ? QStringLiteral("Перенос отменен во время восстановления: базу %1 нужно перенести "
                                                        "заново, прежде чем с ней работать.")
                                             .arg(where)
                                       : QStringLiteral("Перенос отменен. %1").arg(notMoved));
    } catch (const TaskCancelled &) {
        // Caught ahead of the DbError handler and rethrown unchanged, so a cancel keeps its own
        // type and text.
        throw;
    } catch (const DbError &e) {
        const QString text = e.message();
        // "in use" or "lock" in the service error is reported as the database being open
        // elsewhere.
        if (text.contains(QLatin1String("in use"), Qt::CaseInsensitive) || text.contains(QLatin1String("lock"), Qt::CaseInsensitive))
            throw DbError(QStringLiteral("База %1 открыта: пока с ней работают, заменить ее нельзя. Попросите всех закрыть "
                                         "программу и повторите. %2")
                              .arg(where, notMoved));
        refuse(settings, QStringLiteral("Не удалось восстановить копию в базу %1.").arg(where), text);
    }
    // Set only once the restore has succeeded.
    m.replaced = exists;

    // The role for those who had it, and what the server now holds.
    officers.removeDuplicates();
    // Duplicates from the two databases collapse to one grant each; SYSDBA and PUBLIC get none.
    officers.removeAll(QStringLiteral("SYSDBA"));
    officers.removeAll(QStringLiteral("PUBLIC"));
    ServerConnection moved(settings, m.database);
    if (!moved.isOpen())
        refuse(settings, QStringLiteral("Копия восстановлена, но база %1 не открывается.").arg(where), moved.error());
    {
        const QSqlDatabase db = moved.db();
        // All grants commit together; m.officers then reads who really holds the role afterwards.
        TxGuard guard(db);
        for (const QString &officer : std::as_const(officers))
            execSql(db, QStringLiteral("grant %1 to %2").arg(QString::fromLatin1(OfficerRole), quotedName(officer)));
        guard.commit();
        m.officers = roleHolders(db);
        const int organisations = scalar(db, QStringLiteral("select count(*) from ORGANIZATIONS")).toInt();
        // A count unlike the backup's is an error even though the restored database and its grants
        // are already in place.
        if (organisations != m.contents.organisations.size())
            throw DbError(QStringLiteral("База %1 восстановлена не полностью: в ней %2 организаций вместо %3. Повторите "
                                         "перенос.")
                              .arg(where)
                              .arg(organisations)
                              .arg(m.contents.organisations.size()));
    }
    if (progress)
        progress(1000, 1000);
    return m;
}

ServerUpgrade upgradeServerData(const ConnectionSettings &settings, const QList<SchemaStep> &steps)
{
    ServerUpgrade u;
    const QString where = QStringLiteral("«%1» на сервере %2").arg(settings.data.trimmed(), settings.serverName());
    ServerConnection target(settings, settings.data);
    if (!target.isOpen())
        refuse(settings, QStringLiteral("Не удалось подключиться к базе %1.").arg(where), target.error());
    const QSqlDatabase db = target.db();
    // Throws SchemaError when the stored version is not a usable number.
    u.from = schemaVersion(db);
    u.to = latestSchemaVersion(steps);
    if (u.from > u.to)
        throw DbError(QStringLiteral("База %1 создана более новой версией программы (версия схемы %2, эта программа знает "
                                     "версию %3). Ничего не изменено.")
                          .arg(where)
                          .arg(u.from)
                          .arg(u.to));
    // Already current: returned with backupOnServer empty and nothing done on the server.
    if (u.from == u.to)
        return u;
    // The server writes the backup beside the database's own file.
    const QString file = scalar(db, QStringLiteral("select MON$DATABASE_NAME from MON$DATABASE")).toString().trimmed();
    u.backupOnServer = QStringLiteral("%1.v%2 %3.fbk")
                           .arg(file)
                           .arg(u.from)
                           .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH-mm-ss")));
    try {
        fb::ServiceTask task(settings.host.trimmed(), settings.port, settings.user.trimmed(), settings.password);
        task.start(fb::ServiceRequest(isc_action_svc_backup)
                       .text(isc_spb_dbname, settings.data.trimmed())
                       .text(isc_spb_bkp_file, u.backupOnServer));
        // The callback always answers true, so this backup is never cancelled from here.
        task.run([](const QString &) { return true; });
    } catch (const DbError &e) {
        // A failed backup stops the upgrade before any step runs.
        refuse(settings, QStringLiteral("Не удалось сделать резервную копию базы %1 на сервере; база не обновлена.").arg(where),
               e.message());
    }
    // Runs on the same connection that read the version, after the backup has finished.
    runSchemaSteps(db, u.from, steps);
    return u;
}

} // namespace kal
