/*
 * Each WorkLock holds its own Firebird transaction that never waits, and a WORK_LOCKS row written
 * in that transaction and never committed; that uncommitted write is what refuses a second taker.
 * A set shared by the whole process records which keys are held on each connection. The
 * constructor records the connection's name and attachment, then takes its first key through add.
 * add starts the transaction on its first real write and maps conflict statuses to BusyError. The
 * destructor rolls the transaction back and removes only the keys this lock inserted, so keys held
 * by an enclosing lock stay held.
 */
#include "worklock.h"
#include "dberror.h"
#include "fbcommon.h"
#include <QSet>

namespace kal {

using namespace fb;

namespace {

// The locks held by this process, by connection, kind and key.
QSet<QString> &held()
{
    static QSet<QString> set;
    return set;
}

// For example, connection "main", kind Year and id 7 give "main|Y7". The connection name keeps
// locks of two connections of the same process apart.
QString heldKey(const QString &connection, char kind, qint64 id)
{
    return connection + QLatin1Char('|') + QLatin1Char(kind) + QString::number(id);
}

} // namespace

struct WorkLock::Data {
    QString connection;
    isc_db_handle db = 0;
    isc_tr_handle tr = 0;
    QStringList mine; // what this lock added to the process's set
};

QString WorkLock::busyMessage(Kind kind)
{
    return kind == Organisation
               ? QStringLiteral("Организация сейчас изменяется другим пользователем (или другой командой). Дождитесь, "
                                "пока он закончит, и повторите команду.")
               : QStringLiteral("Отчетный год сейчас изменяется другим пользователем (или другой командой). Дождитесь, "
                                "пока он закончит, и повторите команду.");
}

WorkLock::WorkLock(const QSqlDatabase &db, Kind kind, qint64 id) : d(std::make_unique<Data>())
{
    d->connection = db.connectionName();
    d->db = attachment(db);
    add(kind, id);
}

WorkLock::~WorkLock()
{
    // The rollback undoes the row write and so frees it for others; its status is ignored.
    if (d->tr) {
        ISC_STATUS_ARRAY st;
        isc_rollback_transaction(st, &d->tr);
    }
    // Only keys this lock inserted are removed. A key that add found already held was never put in
    // mine, so the lock that took it first still owns it.
    for (const QString &k : std::as_const(d->mine))
        held().remove(k);
}

void WorkLock::add(Kind kind, qint64 id)
{
    const QString key = heldKey(d->connection, kind, id);
    // Already held on this connection: no second row write and no entry in mine.
    if (held().contains(key))
        return;
    ISC_STATUS_ARRAY st;
    // The transaction starts only at the first add that writes; later adds on the same WorkLock
    // write in that same transaction.
    if (!d->tr) {
        // Never waits: a lock another transaction holds is a refusal at once.
        static char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version,
                             isc_tpb_nowait};
        if (isc_start_transaction(st, &d->tr, 1, &d->db, short(sizeof tpb), tpb))
            throw DbError(statusText(st));
    }
    // The kind is one letter of this class and the key a number: nothing of the user's.
    const QByteArray sql = QStringLiteral("update or insert into WORK_LOCKS (KIND, ID, HOLDER) values ('%1', %2, "
                                          "CURRENT_CONNECTION) matching (KIND, ID)")
                               .arg(QLatin1Char(kind))
                               .arg(id)
                               .toLatin1();
    if (isc_dsql_execute_immediate(st, &d->db, &d->tr, 0, sql.constData(), SQL_DIALECT_V6, nullptr)) {
        // These statuses mean another transaction holds or has changed the row, and they become
        // BusyError. Any other failure becomes a plain DbError carrying the status text.
        if (mentions(st, isc_lock_conflict) || mentions(st, isc_update_conflict) || mentions(st, isc_deadlock)
            || mentions(st, isc_unique_key_violation) || mentions(st, isc_no_dup))
            throw BusyError(busyMessage(kind));
        throw DbError(statusText(st));
    }
    // The key is recorded only after the write succeeds, so a refused key is never left in the
    // set.
    held().insert(key);
    d->mine << key;
}

} // namespace kal
