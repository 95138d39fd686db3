/*
 * Runs a query directly through the Firebird client and hands the caller the column list once,
 * then each decoded row in turn. available tells whether a connection is an open QIBASE one whose
 * handle has the size of isc_db_handle. run passes the query to an active bulk transaction when
 * one exists. Otherwise it starts its own read-only transaction, then prepares, binds, executes
 * and fetches, frees the statement and commits. On any failure it frees what is still held and
 * rolls back before rethrowing.
 */
#include "fbreader.h"
#include "dberror.h"
#include "fbcommon.h"
#include "fbtransaction.h"
#include <QSqlDriver>

namespace kal {

using namespace fb;

bool FbReader::available(const QSqlDatabase &db)
{
    if (!db.isOpen() || !db.driver())
        return false;
    const QVariant h = db.driver()->handle();
    // The size check guards the dereference done in attachment.
    return db.driverName() == QLatin1String("QIBASE") && h.isValid()
           && h.metaType().sizeOf() == int(sizeof(isc_db_handle));
}

void FbReader::run(bool shortTexts, const QSqlDatabase &db, const QString &sql, const QVariantList &params,
                   const std::function<void(const QVector<FbColumn> &)> &onColumns,
                   const std::function<void(const FbValue *)> &onRow)
{
    // Inside a bulk transaction the rows are read in it (they include what it wrote).
    if (FbTransaction *tx = FbTransaction::active(db)) {
        tx->query(sql, params, onColumns, onRow);
        return;
    }
    isc_db_handle dbh = attachment(db);
    ISC_STATUS_ARRAY st;
    isc_tr_handle tr = 0;
    // Read-only, read-committed with record versions, no wait: it reads the latest committed rows
    // and does not wait on locks.
    static char tpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed, isc_tpb_rec_version,
                         isc_tpb_nowait};
    if (isc_start_transaction(st, &tr, 1, &dbh, short(sizeof tpb), tpb))
        throw DbError(statusText(st));
    isc_stmt_handle stmt = 0;
    // Frees only what is still held; a handle set to 0 after a successful free or commit is
    // skipped.
    auto cleanup = [&] {
        ISC_STATUS_ARRAY s2;
        if (stmt)
            isc_dsql_free_statement(s2, &stmt, DSQL_drop);
        if (tr)
            isc_rollback_transaction(s2, &tr);
    };
    try {
        if (isc_dsql_allocate_statement(st, &dbh, &stmt))
            throw DbError(statusText(st));
        Columns out;
        const QByteArray text = sql.toUtf8();
        if (isc_dsql_prepare(st, &tr, &stmt, 0, text.constData(), SQL_DIALECT_V6, out.out.p))
            throw DbError(statusText(st));
        out.setUp(&stmt, shortTexts);
        Params in;
        if (!params.isEmpty()) {
            in.describe(&stmt);
            in.bind(params);
        }
        // onColumns runs before execution, so it sees the columns even when no row comes.
        onColumns(out.columns);
        if (isc_dsql_execute(st, &tr, &stmt, SQLDA_VERSION1, params.isEmpty() ? nullptr : in.in.p))
            throw DbError(statusText(st));
        ISC_STATUS rc;
        while ((rc = isc_dsql_fetch(st, &stmt, SQLDA_VERSION1, out.out.p)) == 0)
            onRow(out.decode());
        // 100 is the client's end-of-cursor code; anything else is an error. With shortTexts, a
        // string truncation throws Truncated instead of DbError.
        if (rc != 100) {
            if (shortTexts && mentions(st, isc_string_truncation))
                throw Truncated();
            throw DbError(statusText(st));
        }
        if (isc_dsql_free_statement(st, &stmt, DSQL_drop))
            throw DbError(statusText(st));
        // Reset, so that cleanup does not free the statement a second time.
        stmt = 0;
        if (isc_commit_transaction(st, &tr))
            throw DbError(statusText(st));
        tr = 0;
    } catch (...) {
        cleanup();
        throw;
    }
}

} // namespace kal
