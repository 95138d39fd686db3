#include "fbreader.h"
#include "dberror.h"
#include <QDate>
#include <QSqlDriver>
#include <ibase.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace kal {

namespace {

QString statusText(const ISC_STATUS *status)
{
    QString text;
    char buf[1024];
    const ISC_STATUS *p = status;
    while (fb_interpret(buf, sizeof buf, &p)) {
        if (!text.isEmpty())
            text += QLatin1Char(' ');
        text += QString::fromUtf8(buf);
    }
    return text.isEmpty() ? QStringLiteral("Ошибка базы данных.") : text;
}

// Whether an error code appears anywhere in a status vector.
bool mentions(const ISC_STATUS *st, ISC_STATUS code)
{
    for (const ISC_STATUS *p = st; *p != isc_arg_end;) {
        const ISC_STATUS kind = *p++;
        const ISC_STATUS value = *p++;
        if (kind == isc_arg_gds && value == code)
            return true;
        if (kind == isc_arg_cstring)
            ++p; // length, then pointer
    }
    return false;
}

struct Sqlda {
    XSQLDA *p = nullptr;
    explicit Sqlda(int n)
    {
        p = static_cast<XSQLDA *>(std::calloc(1, XSQLDA_LENGTH(n)));
        p->version = SQLDA_VERSION1;
        p->sqln = short(n);
    }
    ~Sqlda() { std::free(p); }
    void grow(int n)
    {
        std::free(p);
        p = static_cast<XSQLDA *>(std::calloc(1, XSQLDA_LENGTH(n)));
        p->version = SQLDA_VERSION1;
        p->sqln = short(n);
    }
};

constexpr short ShortTextBytes = 512;
constexpr int MaxTextParameterBytes = 32765;
constexpr qint64 JulianDayOf17Nov1858 = 2400001; // isc date 0

} // namespace

bool FbReader::available(const QSqlDatabase &db)
{
    if (!db.isOpen() || !db.driver())
        return false;
    const QVariant h = db.driver()->handle();
    return db.driverName() == QLatin1String("QIBASE") && h.isValid()
           && h.metaType().sizeOf() == int(sizeof(isc_db_handle));
}

void FbReader::run(bool shortTexts, const QSqlDatabase &db, const QString &sql, const QVariantList &params,
                   const std::function<void(const QVector<FbColumn> &)> &onColumns,
                   const std::function<void(const FbValue *)> &onRow)
{
    QVariant h = db.driver()->handle();
    isc_db_handle dbh = *static_cast<isc_db_handle *>(h.data());
    ISC_STATUS_ARRAY st;
    isc_tr_handle tr = 0;
    static char tpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed, isc_tpb_rec_version,
                         isc_tpb_nowait};
    if (isc_start_transaction(st, &tr, 1, &dbh, short(sizeof tpb), tpb))
        throw DbError(statusText(st));
    isc_stmt_handle stmt = 0;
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
        Sqlda out(24);
        const QByteArray text = sql.toUtf8();
        if (isc_dsql_prepare(st, &tr, &stmt, 0, text.constData(), SQL_DIALECT_V6, out.p))
            throw DbError(statusText(st));
        if (out.p->sqld > out.p->sqln) {
            out.grow(out.p->sqld);
            if (isc_dsql_describe(st, &stmt, SQLDA_VERSION1, out.p))
                throw DbError(statusText(st));
        }

        // Parameters: integers, doubles and texts.
        Sqlda in(qMax(1, int(params.size())));
        std::vector<std::vector<char>> inBufs(size_t(params.size()));
        std::vector<short> inNull(size_t(params.size()));
        if (!params.isEmpty()) {
            if (isc_dsql_describe_bind(st, &stmt, SQLDA_VERSION1, in.p))
                throw DbError(statusText(st));
            if (in.p->sqld != params.size())
                throw DbError(QStringLiteral("Неверное число параметров запроса."));
            for (int i = 0; i < params.size(); ++i) {
                XSQLVAR &v = in.p->sqlvar[i];
                const QVariant &p = params[i];
                const int describedType = v.sqltype & ~1;
                const int describedBytes = (describedType == SQL_TEXT || describedType == SQL_VARYING) ? v.sqllen : 0;
                inNull[size_t(i)] = p.isNull() ? -1 : 0;
                v.sqlind = &inNull[size_t(i)];
                auto &buf = inBufs[size_t(i)];
                const int id = p.metaType().id();
                if (id == QMetaType::Double) {
                    buf.resize(8);
                    const double d = p.toDouble();
                    std::memcpy(buf.data(), &d, 8);
                    v.sqltype = SQL_DOUBLE | 1;
                    v.sqllen = 8;
                    v.sqlscale = 0;
                } else if (id == QMetaType::QString) {
                    const QByteArray b = p.toString().toUtf8();
                    // The client takes a text parameter of at most 32765 bytes, and the
                    // statement no more than its column holds.
                    const int limit = describedBytes > 0 ? qMin(describedBytes, MaxTextParameterBytes)
                                                         : MaxTextParameterBytes;
                    if (b.size() > limit)
                        throw DbError(QStringLiteral("Текст «%1…» слишком длинный для запроса: %2 байт, допустимо не более %3.")
                                          .arg(p.toString().left(20))
                                          .arg(b.size())
                                          .arg(limit));
                    buf.assign(b.begin(), b.end());
                    buf.push_back(0); // never an empty buffer: the client refuses a null data pointer
                    v.sqltype = SQL_TEXT | 1;
                    v.sqllen = short(b.size());
                    v.sqlsubtype = 4; // UTF8
                } else {
                    buf.resize(8);
                    const qint64 n = p.toLongLong();
                    if (n >= INT32_MIN && n <= INT32_MAX) {
                        const ISC_LONG x = ISC_LONG(n);
                        std::memcpy(buf.data(), &x, 4);
                        v.sqltype = SQL_LONG | 1;
                        v.sqllen = 4;
                    } else {
                        std::memcpy(buf.data(), &n, 8);
                        v.sqltype = SQL_INT64 | 1;
                        v.sqllen = 8;
                    }
                    v.sqlscale = 0;
                }
                v.sqldata = buf.data();
            }
        }

        const int n = out.p->sqld;
        QVector<FbColumn> columns(n);
        std::vector<std::vector<char>> bufs(static_cast<size_t>(n));
        std::vector<short> nulls(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            XSQLVAR &v = out.p->sqlvar[i];
            columns[i].name = QString::fromUtf8(v.aliasname, v.aliasname_length);
            const int type = v.sqltype & ~1;
            int size = v.sqllen;
            switch (type) {
            case SQL_VARYING:
                if (shortTexts && v.sqllen > ShortTextBytes) {
                    v.sqllen = ShortTextBytes;
                    size = ShortTextBytes;
                }
                // The bytes as stored: the connection's UTF-8, taken without re-validation.
                v.sqlsubtype = 1; // OCTETS
                size += 2;
                columns[i].kind = FbColumn::Text;
                break;
            case SQL_TEXT:
                columns[i].kind = FbColumn::Text;
                break;
            case SQL_SHORT:
            case SQL_LONG:
            case SQL_INT64:
                columns[i].kind = v.sqlscale < 0 ? FbColumn::Double : FbColumn::Integer;
                break;
            case SQL_FLOAT:
            case SQL_DOUBLE:
            case SQL_D_FLOAT:
                columns[i].kind = FbColumn::Double;
                break;
            case SQL_TYPE_DATE:
                columns[i].kind = FbColumn::Date;
                break;
            default:
                columns[i].kind = FbColumn::Other;
                break;
            }
            bufs[size_t(i)].assign(size_t(qMax(size, 8)), 0);
            v.sqldata = bufs[size_t(i)].data();
            v.sqlind = &nulls[size_t(i)];
        }
        onColumns(columns);

        if (isc_dsql_execute(st, &tr, &stmt, SQLDA_VERSION1, params.isEmpty() ? nullptr : in.p))
            throw DbError(statusText(st));
        std::vector<FbValue> row(static_cast<size_t>(n));
        static const double scales[] = {1, 1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9,
                                        1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15, 1e-16, 1e-17, 1e-18};
        ISC_STATUS rc;
        while ((rc = isc_dsql_fetch(st, &stmt, SQLDA_VERSION1, out.p)) == 0) {
            for (int i = 0; i < n; ++i) {
                const XSQLVAR &v = out.p->sqlvar[i];
                FbValue &f = row[size_t(i)];
                f.isNull = (v.sqltype & 1) && nulls[size_t(i)] < 0;
                if (f.isNull)
                    continue;
                const char *data = v.sqldata;
                switch (v.sqltype & ~1) {
                case SQL_VARYING: {
                    short len;
                    std::memcpy(&len, data, 2);
                    f.text = data + 2;
                    f.length = len;
                    break;
                }
                case SQL_TEXT: {
                    int len = v.sqllen;
                    while (len > 0 && data[len - 1] == ' ')
                        --len;
                    f.text = data;
                    f.length = len;
                    break;
                }
                case SQL_SHORT: {
                    short x;
                    std::memcpy(&x, data, 2);
                    f.i = x;
                    f.d = x * scales[-v.sqlscale];
                    break;
                }
                case SQL_LONG: {
                    ISC_LONG x;
                    std::memcpy(&x, data, 4);
                    f.i = x;
                    f.d = x * scales[-v.sqlscale];
                    break;
                }
                case SQL_INT64: {
                    ISC_INT64 x;
                    std::memcpy(&x, data, 8);
                    f.i = x;
                    f.d = double(x) * scales[-v.sqlscale];
                    break;
                }
                case SQL_FLOAT: {
                    float x;
                    std::memcpy(&x, data, 4);
                    f.d = x;
                    break;
                }
                case SQL_DOUBLE:
                case SQL_D_FLOAT:
                    std::memcpy(&f.d, data, 8);
                    break;
                case SQL_TYPE_DATE: {
                    ISC_DATE x;
                    std::memcpy(&x, data, 4);
                    f.i = qint64(x) + JulianDayOf17Nov1858;
                    break;
                }
                default:
                    f.isNull = true;
                    break;
                }
            }
            onRow(row.data());
        }
        if (rc != 100) {
            if (shortTexts && mentions(st, isc_string_truncation))
                throw Truncated();
            throw DbError(statusText(st));
        }
        if (isc_dsql_free_statement(st, &stmt, DSQL_drop))
            throw DbError(statusText(st));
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
