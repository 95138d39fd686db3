#pragma once
// What the fast reader and the bulk transaction share of the Firebird client library: the
// text of a status vector, descriptor areas, parameter binding and the decoding of fetched
// columns. Internal to the store.
#include "fbreader.h"
#include <QVariant>
#include <ibase.h>
#include <vector>

namespace kal::fb {

QString statusText(const ISC_STATUS *status);
// Whether an error code appears anywhere in a status vector.
bool mentions(const ISC_STATUS *status, ISC_STATUS code);
// The database handle of a QIBASE connection (the connection must be open).
isc_db_handle attachment(const QSqlDatabase &db);

struct Sqlda {
    XSQLDA *p = nullptr;
    explicit Sqlda(int n);
    ~Sqlda();
    Sqlda(const Sqlda &) = delete;
    Sqlda &operator=(const Sqlda &) = delete;
    void grow(int n);
};

// The parameters of a statement: described once, bound from values before each execution.
struct Params {
    Sqlda in{1};
    std::vector<std::vector<char>> buffers;
    std::vector<short> nulls;
    std::vector<int> limits; // the bytes a text parameter may hold
    int count = 0;
    // Describes the statement's parameters.
    void describe(isc_stmt_handle *stmt);
    // Binds the values (integers, doubles, texts, nulls); throws DbError for a wrong count or a
    // text too long for its column.
    void bind(const QVariantList &values);
};

// The output columns of a statement and the decoding of a fetched row.
struct Columns {
    Sqlda out{24};
    QVector<FbColumn> columns;
    std::vector<std::vector<char>> buffers;
    std::vector<short> nulls;
    std::vector<FbValue> row;
    // After the prepare that filled `out`: describes again when there are more columns than
    // room, sets up the buffers (long texts shortened with shortTexts).
    void setUp(isc_stmt_handle *stmt, bool shortTexts);
    // The fetched row's values, valid until the next fetch.
    const FbValue *decode();
};

// A value of a decoded column as a QVariant (integers as qint64, doubles, texts, dates).
QVariant toVariant(const FbColumn &column, const FbValue &value);

} // namespace kal::fb
