#pragma once
#include <QHash>
#include <functional>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <QVariantList>

namespace kal {

// Runs a statement with bound positional parameters; throws DbError with the database's text.
// Inside a bulk FbTransaction it runs there (and a select must be read with its rows()).
QSqlQuery execSql(const QSqlDatabase &db, const QString &sql, const QVariantList &params = {});
// The next row of a query; a failed fetch raises DbError with the database's text
// instead of looking like the end of the rows.
bool nextRow(QSqlQuery &q);
// First column of the first row, or an invalid QVariant when there is no row.
QVariant scalar(const QSqlDatabase &db, const QString &sql, const QVariantList &params = {});
// The text of a failed query or connection, as the database reported it.
QString errorText(const QSqlError &e);
inline QString errorText(const QSqlQuery &q) { return errorText(q.lastError()); }
// Quoted upper-case identifier ("2TP_S1", "_ID_ORG", "YEAR").
QString quoteId(const QString &name);

// The length in characters of each text column of a table (upper-case names), read
// once per connection and table from the database's own description.
QHash<QString, int> columnLengths(const QSqlDatabase &db, const QString &table);
// Characters (code points) of a text, as the database counts them.
int characterCount(const QString &text);
// At most n characters of a text, never splitting a character.
QString leftCharacters(const QString &text, int n);
// "Текст «…» длиннее N символов."
QString tooLongMessage(const QString &text, int maxChars);
// Refuses a text longer than its column with that message.
void requireFits(const QSqlDatabase &db, const QString &table, const QString &column, const QString &text);

// Holds a row until the transaction ends, so that another connection changing or deleting it
// waits for the transaction or is refused; false when the row is not there (any more).
bool lockRow(const QSqlDatabase &db, const QString &table, const QString &keyField, const QVariant &key);

// Runs f in one transaction of its own, or in the one already open on the connection.
void runInTransaction(const QSqlDatabase &db, const std::function<void()> &f);

// Counts the transactions begun and ended by TxGuard: a statement prepared under another
// count belongs to a transaction that is gone and is prepared again.
quint64 transactionGeneration();

// Whether a transaction is open on the connection: a TxGuard's, or a bulk FbTransaction's.
bool inTransaction(const QSqlDatabase &db);
// Whether a TxGuard holds one (its rows are read through the driver, which sees them).
bool inQtTransaction(const QSqlDatabase &db);

// One transaction on a connection: commits on commit(), rolls back otherwise.
class TxGuard {
public:
    explicit TxGuard(QSqlDatabase db);
    ~TxGuard();
    void commit();
    TxGuard(const TxGuard &) = delete;
    TxGuard &operator=(const TxGuard &) = delete;

private:
    QSqlDatabase m_db;
    bool m_open = false;
};

// A connection of its own, for as long as it lives: `setUp` gives it its database, login and
// options, and it is opened at once; error() says why it did not open.
class OwnConnection {
public:
    explicit OwnConnection(const std::function<void(QSqlDatabase &)> &setUp);
    ~OwnConnection();
    OwnConnection(const OwnConnection &) = delete;
    OwnConnection &operator=(const OwnConnection &) = delete;
    bool isOpen() const { return m_error.isEmpty(); }
    const QString &error() const { return m_error; }
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }

private:
    QString m_name;
    QString m_error;
};

} // namespace kal
