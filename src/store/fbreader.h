#pragma once
#include <QSqlDatabase>
#include <QString>
#include <QVariantList>
#include <functional>

namespace kal {

// A column of a result read through the Firebird client library.
struct FbColumn {
    QString name;
    enum Kind { Integer, Double, Text, Date, Other } kind = Other;
};

// One fetched value: raw, valid only during the callback.
struct FbValue {
    bool isNull = true;
    qint64 i = 0;        // Integer; Date as Julian day
    double d = 0;        // Double
    const char *text = nullptr; // Text, UTF-8 bytes
    int length = 0;
};

// Reads every row of a select straight from the client library on the attachment of a
// QIBASE connection, in a read-only transaction of its own. Throws DbError with the
// database's text.
class FbReader {
public:
    // Thrown when a text did not fit the shortened buffer; the read is repeated in full.
    struct Truncated {};

    static bool available(const QSqlDatabase &db);
    // With shortTexts, long text columns are fetched through a smaller buffer (most
    // names are short): far less copying per row. A longer value throws Truncated.
    void run(bool shortTexts,const QSqlDatabase &db, const QString &sql, const QVariantList &params,
             const std::function<void(const QVector<FbColumn> &)> &onColumns,
             const std::function<void(const FbValue *row)> &onRow);
};

} // namespace kal
