#pragma once
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>
#include <QVariantList>

namespace kal {

// Runs a statement with bound positional parameters; throws DbError with the database's text.
QSqlQuery execSql(const QSqlDatabase &db, const QString &sql, const QVariantList &params = {});
// First column of the first row, or an invalid QVariant when there is no row.
QVariant scalar(const QSqlDatabase &db, const QString &sql, const QVariantList &params = {});
// The text of a failed query, as the database reported it.
QString errorText(const QSqlQuery &q);
// Quoted upper-case identifier ("2TP_S1", "_ID_ORG", "YEAR").
QString quoteId(const QString &name);

// Whether a TxGuard holds a transaction open on the connection.
bool inTransaction(const QSqlDatabase &db);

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

} // namespace kal
