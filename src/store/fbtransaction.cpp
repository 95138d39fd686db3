/*
 * Runs a write transaction of its own on a QIBASE connection's attachment, through the client
 * library. Construction starts the transaction and registers it by connection name, so active()
 * can find it and a second transaction on that connection is refused. prepare() compiles a
 * statement once per SQL text and keeps it until commit() or destruction, while query() and rows()
 * prepare a fresh statement for each read. Statements are always freed before the transaction
 * commits or rolls back, and the destructor rolls back whatever was not committed.
 */
#include "fbtransaction.h"
#include "dberror.h"
#include "fbcommon.h"
#include <QHash>
#include <unordered_map>

namespace kal {

using namespace fb;

namespace {

QHash<QString, FbTransaction *> &openTransactions()
{
    // One entry per connection name; the constructor refuses a second, and the destructor and
    // commit remove the entry.
    static QHash<QString, FbTransaction *> open;
    return open;
}

} // namespace

struct FbTransaction::Data {
    QString connection;
    isc_db_handle db = 0;
    isc_tr_handle tr = 0;
    // Keyed by the SQL text, so repeated prepare() calls with the same text return the same
    // Statement.
    std::unordered_map<std::string, std::unique_ptr<Statement>> statements;
};

struct FbTransaction::Statement::Data {
    // Points at the owning transaction's handle, so the statement always runs in that transaction.
    isc_tr_handle *tr = nullptr;
    isc_stmt_handle stmt = 0;
    Params in;
    Columns out;
    bool select = false;
};

FbTransaction::Statement::Statement() : d(std::make_unique<Data>()) {}

FbTransaction::Statement::~Statement()
{
    if (d->stmt) {
        ISC_STATUS_ARRAY st;
        isc_dsql_free_statement(st, &d->stmt, DSQL_drop);
    }
}

bool FbTransaction::Statement::isSelect() const { return d->select; }

QVariant FbTransaction::Statement::execute(const QVariantList &params)
{
    ISC_STATUS_ARRAY st;
    d->in.bind(params);
    // A statement without parameters gets a null input descriptor.
    XSQLDA *in = d->in.count > 0 ? d->in.in.p : nullptr;
    const int outputs = d->out.out.p->sqld;
    if (d->select) {
        // The first row of a select, its cursor closed again.
        if (isc_dsql_execute(st, d->tr, &d->stmt, SQLDA_VERSION1, in))
            throw DbError(statusText(st));
        QVariant value;
        // 0 means a row was fetched and 100 means none: an empty select returns an invalid
        // QVariant. DSQL_close then closes the cursor so the cached statement can be executed
        // again.
        const ISC_STATUS rc = isc_dsql_fetch(st, &d->stmt, SQLDA_VERSION1, d->out.out.p);
        if (rc == 0)
            value = toVariant(d->out.columns[0], d->out.decode()[0]);
        else if (rc != 100)
            throw DbError(statusText(st));
        ISC_STATUS_ARRAY s2;
        isc_dsql_free_statement(s2, &d->stmt, DSQL_close);
        return value;
    }
    if (outputs > 0) { // "… returning"
        // execute2 fills the output descriptor directly, with no cursor.
        if (isc_dsql_execute2(st, d->tr, &d->stmt, SQLDA_VERSION1, in, d->out.out.p))
            throw DbError(statusText(st));
        return toVariant(d->out.columns[0], d->out.decode()[0]);
    }
    if (isc_dsql_execute(st, d->tr, &d->stmt, SQLDA_VERSION1, in))
        throw DbError(statusText(st));
    return {};
}

FbTransaction::FbTransaction(const QSqlDatabase &db) : d(std::make_unique<Data>())
{
    if (!FbReader::available(db))
        throw DbError(QStringLiteral("Нет соединения с базой данных."));
    d->connection = db.connectionName();
    // Checked before the transaction starts, so a refused second transaction leaves the first
    // one's entry untouched.
    if (openTransactions().contains(d->connection))
        throw DbError(QStringLiteral("На соединении уже открыта транзакция."));
    d->db = attachment(db);
    ISC_STATUS_ARRAY st;
    // Read committed, waiting for a lock no longer than the engine's deadlock check.
    static char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_wait};
    if (isc_start_transaction(st, &d->tr, 1, &d->db, short(sizeof tpb), tpb))
        throw DbError(statusText(st));
    // Registered only once the start has succeeded, so a failed constructor leaves no entry.
    openTransactions().insert(d->connection, this);
}

FbTransaction::~FbTransaction()
{
    // Cached statements are dropped first, as in commit().
    d->statements.clear();
    if (d->tr) {
        ISC_STATUS_ARRAY st;
        isc_rollback_transaction(st, &d->tr);
    }
    openTransactions().remove(d->connection);
}

void FbTransaction::commit()
{
    d->statements.clear(); // statements are freed before their transaction ends
    ISC_STATUS_ARRAY st;
    // The error text is taken before the rollback, which writes into a separate status array.
    // Either way tr becomes 0, so later prepare() or query() calls throw "already ended".
    if (isc_commit_transaction(st, &d->tr)) {
        const QString text = statusText(st);
        ISC_STATUS_ARRAY s2;
        isc_rollback_transaction(s2, &d->tr);
        d->tr = 0;
        openTransactions().remove(d->connection);
        throw DbError(text);
    }
    d->tr = 0;
    openTransactions().remove(d->connection);
}

FbTransaction::Statement &FbTransaction::prepare(const QString &sql)
{
    if (!d->tr)
        throw DbError(QStringLiteral("Транзакция уже завершена."));
    const std::string key = sql.toStdString();
    auto it = d->statements.find(key);
    if (it != d->statements.end())
        return *it->second;
    // If allocation fails, s is destroyed with a zero handle; if prepare fails, its destructor
    // drops the allocated handle.
    std::unique_ptr<Statement> s(new Statement);
    ISC_STATUS_ARRAY st;
    s->d->tr = &d->tr;
    if (isc_dsql_allocate_statement(st, &d->db, &s->d->stmt))
        throw DbError(statusText(st));
    const QByteArray text = sql.toUtf8();
    if (isc_dsql_prepare(st, &d->tr, &s->d->stmt, 0, text.constData(), SQL_DIALECT_V6, s->d->out.out.p))
        throw DbError(statusText(st));
    s->d->out.setUp(&s->d->stmt, false);
    s->d->in.describe(&s->d->stmt);
    // A select is read by a cursor; other statements with output return it directly.
    char item = isc_info_sql_stmt_type, info[16];
    if (isc_dsql_sql_info(st, &s->d->stmt, 1, &item, sizeof info, info))
        throw DbError(statusText(st));
    // The info reply is the tag, a two-byte length, then the type in that many bytes. Without the
    // tag, select stays false and execute() takes the non-cursor paths.
    if (info[0] == isc_info_sql_stmt_type) {
        const short len = short(isc_vax_integer(info + 1, 2));
        s->d->select = isc_vax_integer(info + 3, len) == isc_info_sql_stmt_select;
    }
    return *d->statements.emplace(key, std::move(s)).first->second;
}

void FbTransaction::query(const QString &sql, const QVariantList &params,
                          const std::function<void(const QVector<FbColumn> &)> &onColumns,
                          const std::function<void(const FbValue *)> &onRow)
{
    if (!d->tr)
        throw DbError(QStringLiteral("Транзакция уже завершена."));
    ISC_STATUS_ARRAY st;
    isc_stmt_handle stmt = 0;
    // Drops the one-off handle on every exit, including each throw below.
    struct Free {
        isc_stmt_handle &h;
        ~Free()
        {
            ISC_STATUS_ARRAY s2;
            if (h)
                isc_dsql_free_statement(s2, &h, DSQL_drop);
        }
    } guard{stmt};
    if (isc_dsql_allocate_statement(st, &d->db, &stmt))
        throw DbError(statusText(st));
    Columns out;
    const QByteArray text = sql.toUtf8();
    if (isc_dsql_prepare(st, &d->tr, &stmt, 0, text.constData(), SQL_DIALECT_V6, out.out.p))
        throw DbError(statusText(st));
    out.setUp(&stmt, false);
    Params in;
    in.describe(&stmt);
    in.bind(params);
    onColumns(out.columns);
    if (isc_dsql_execute(st, &d->tr, &stmt, SQLDA_VERSION1, in.count > 0 ? in.in.p : nullptr))
        throw DbError(statusText(st));
    ISC_STATUS rc;
    // Fetch returns 100 at the end of the cursor; any other non-zero result is an error.
    while ((rc = isc_dsql_fetch(st, &stmt, SQLDA_VERSION1, out.out.p)) == 0)
        onRow(out.decode());
    if (rc != 100)
        throw DbError(statusText(st));
}

void FbTransaction::rows(const QString &sql, const QVariantList &params, const std::function<void(const QVariantList &)> &onRow)
{
    QVector<FbColumn> columns;
    QVariantList values;
    query(
        sql, params, [&](const QVector<FbColumn> &c) { columns = c; },
        [&](const FbValue *row) {
            // One list is reused for every row and refilled from the columns captured by
            // onColumns.
            values.resize(columns.size());
            for (int i = 0; i < columns.size(); ++i)
                values[i] = toVariant(columns[i], row[i]);
            onRow(values);
        });
}

// QHash::value gives null when no transaction is open on that connection name.
FbTransaction *FbTransaction::active(const QSqlDatabase &db) { return openTransactions().value(db.connectionName()); }

} // namespace kal
