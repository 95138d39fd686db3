#pragma once
#include "fbreader.h"
#include <QSqlDatabase>
#include <QString>
#include <QVariantList>
#include <functional>
#include <memory>

namespace kal {

// A transaction of its own on the attachment of a QIBASE connection, run through the
// Firebird client library: the bulk writes (an import, the roll-up, a carry-over, the
// fill's sections) prepare their statements once and execute them directly, with no
// QSqlQuery call per row. A scope guard: committed by commit(), rolled back otherwise.
// While it is open, sql.h's statements on that connection (execSql, scalar,
// runInTransaction) run in it, so the helpers a bulk write calls join it.
class FbTransaction {
public:
    explicit FbTransaction(const QSqlDatabase &db);
    ~FbTransaction();
    FbTransaction(const FbTransaction &) = delete;
    FbTransaction &operator=(const FbTransaction &) = delete;

    void commit();

    // A statement prepared once in this transaction; parameters are integers, doubles, texts
    // or nulls of those kinds.
    class Statement {
    public:
        ~Statement();
        // Executes it; an "insert … returning" or a singleton select gives its first column
        // (an invalid value when there is none).
        QVariant execute(const QVariantList &params);
        bool isSelect() const;

    private:
        friend class FbTransaction;
        struct Data;
        std::unique_ptr<Data> d;
        Statement();
    };
    // Prepared statements are kept by their text for the transaction's life.
    Statement &prepare(const QString &sql);
    QVariant exec(const QString &sql, const QVariantList &params = {}) { return prepare(sql).execute(params); }
    // Reads the rows of a select in this transaction (it sees what the transaction wrote).
    void query(const QString &sql, const QVariantList &params, const std::function<void(const QVector<FbColumn> &)> &onColumns,
               const std::function<void(const FbValue *row)> &onRow);
    // The rows of a select as values (integers as qint64, doubles, texts, nulls).
    void rows(const QString &sql, const QVariantList &params, const std::function<void(const QVariantList &row)> &onRow);

    // The transaction open on a connection, or null.
    static FbTransaction *active(const QSqlDatabase &db);

private:
    struct Data;
    std::unique_ptr<Data> d;
};

} // namespace kal
