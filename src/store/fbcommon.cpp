/*
 * Links Qt values with the Firebird client's descriptor areas. Sqlda owns an XSQLDA sized for n
 * variables. Params describes a prepared statement's inputs once, and each bind fills
 * per-parameter buffers and null indicators that the descriptor points into. Columns sizes output
 * buffers after a prepare and points the descriptor at them, and decode turns each fetched row
 * into FbValue entries that refer into those buffers. statusText and mentions read status vectors,
 * and toVariant turns a decoded value into a QVariant.
 */
#include "fbcommon.h"
#include "dberror.h"
#include <QSqlDriver>
#include <cstdlib>
#include <cstring>

namespace kal::fb {

namespace {

// The longest VARYING column, in bytes, fetched when short texts are asked for; a longer column's
// buffer gets only this many.
constexpr short ShortTextBytes = 512;
// The most bytes a bound text parameter may have, whatever its column declares.
constexpr int MaxTextParameterBytes = 32765;
// Adding this to an ISC_DATE gives the Julian day that QDate takes: date 0 becomes 2400001.
constexpr qint64 JulianDayOf17Nov1858 = 2400001; // isc date 0

} // namespace

// Each fb_interpret call advances p and yields one message. The messages are joined with spaces.
// An empty result gives a generic Russian text; otherwise engineErrorText rewrites it.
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
    return text.isEmpty() ? QStringLiteral("Ошибка базы данных.") : engineErrorText(text);
}

bool mentions(const ISC_STATUS *st, ISC_STATUS code)
{
    // The vector is read as (kind, value) pairs until isc_arg_end. A cstring argument takes three
    // slots (kind, length, pointer), so one more slot is skipped.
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

isc_db_handle attachment(const QSqlDatabase &db)
{
    // The variant holds the isc_db_handle value itself, and data() points at it.
    QVariant h = db.driver()->handle();
    return *static_cast<isc_db_handle *>(h.data());
}

Sqlda::Sqlda(int n)
{
    // calloc zeroes every XSQLVAR, so each pointer starts null. XSQLDA_LENGTH(n) gives room for n
    // variables.
    p = static_cast<XSQLDA *>(std::calloc(1, XSQLDA_LENGTH(n)));
    p->version = SQLDA_VERSION1;
    p->sqln = short(n);
}

Sqlda::~Sqlda() { std::free(p); }

// The old area and all its settings are discarded, so the caller must describe again to refill it.
void Sqlda::grow(int n)
{
    std::free(p);
    p = static_cast<XSQLDA *>(std::calloc(1, XSQLDA_LENGTH(n)));
    p->version = SQLDA_VERSION1;
    p->sqln = short(n);
}

void Params::describe(isc_stmt_handle *stmt)
{
    ISC_STATUS_ARRAY st;
    if (isc_dsql_describe_bind(st, stmt, SQLDA_VERSION1, in.p))
        throw DbError(statusText(st));
    // sqld is how many variables the statement has and sqln how many fit. When more are needed,
    // the area grows and is described again.
    if (in.p->sqld > in.p->sqln) {
        in.grow(in.p->sqld);
        if (isc_dsql_describe_bind(st, stmt, SQLDA_VERSION1, in.p))
            throw DbError(statusText(st));
    }
    count = in.p->sqld;
    buffers.resize(size_t(count));
    nulls.resize(size_t(count));
    limits.resize(size_t(count));
    // A text parameter holds no more than the client takes and its column holds.
    for (int i = 0; i < count; ++i) {
        const XSQLVAR &v = in.p->sqlvar[i];
        // The low bit of sqltype only marks a nullable value, so it is masked off to get the type.
        const int type = v.sqltype & ~1;
        // A text column described with sqllen 400 gets a limit of 400. Any other parameter gets
        // 32765, because bind may still send text to it.
        limits[size_t(i)] = (type == SQL_TEXT || type == SQL_VARYING) && v.sqllen > 0 ? qMin<int>(v.sqllen, MaxTextParameterBytes)
                                                                                    : MaxTextParameterBytes;
    }
}

void Params::bind(const QVariantList &params)
{
    if (params.size() != count)
        throw DbError(QStringLiteral("Неверное число параметров запроса."));
    for (int i = 0; i < count; ++i) {
        XSQLVAR &v = in.p->sqlvar[i];
        const QVariant &p = params[i];
        const int limit = limits[size_t(i)];
        // -1 tells the client the value is null. The indicator is set for every type.
        nulls[size_t(i)] = p.isNull() ? -1 : 0;
        v.sqlind = &nulls[size_t(i)];
        auto &buf = buffers[size_t(i)];
        const int id = p.metaType().id();
        // The described type is overwritten for each value, with the nullable bit set, and the
        // engine converts the value to the parameter's own type.
        if (id == QMetaType::Double || id == QMetaType::Float) {
            buf.resize(8);
            const double d = p.toDouble();
            std::memcpy(buf.data(), &d, 8);
            v.sqltype = SQL_DOUBLE | 1;
            v.sqllen = 8;
            v.sqlscale = 0;
        } else if (id == QMetaType::QString || id == QMetaType::QByteArray) {
            const QByteArray b = id == QMetaType::QString ? p.toString().toUtf8() : p.toByteArray();
            // 500 bytes of text against a limit of 400 are refused before anything is sent.
            if (b.size() > limit)
                throw DbError(QStringLiteral("Текст «%1…» слишком длинный для запроса: %2 байт, допустимо не более %3.")
                                  .arg(p.toString().left(20))
                                  .arg(b.size())
                                  .arg(limit));
            buf.assign(b.begin(), b.end());
            buf.push_back(0); // never an empty buffer: the client refuses a null data pointer
            v.sqltype = SQL_TEXT | 1;
            // Fits in a short, since the limit never exceeds 32765.
            v.sqllen = short(b.size());
            v.sqlsubtype = 4; // UTF8
            v.sqlscale = 0;
        } else {
            buf.resize(8);
            const qint64 n = p.toLongLong();
            // Values within 32 bits go as SQL_LONG, wider ones as SQL_INT64: 3000000000 takes 8
            // bytes.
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
        // Set again on every bind, because resize or assign may move the buffer.
        v.sqldata = buf.data();
    }
}

void Columns::setUp(isc_stmt_handle *stmt, bool shortTexts)
{
    ISC_STATUS_ARRAY st;
    // The prepare described into the 24 slots of out. More columns need a larger area and a second
    // describe.
    if (out.p->sqld > out.p->sqln) {
        out.grow(out.p->sqld);
        if (isc_dsql_describe(st, stmt, SQLDA_VERSION1, out.p))
            throw DbError(statusText(st));
    }
    const int n = out.p->sqld;
    columns.resize(n);
    buffers.assign(size_t(n), {});
    nulls.assign(size_t(n), 0);
    row.assign(size_t(n), FbValue());
    for (int i = 0; i < n; ++i) {
        XSQLVAR &v = out.p->sqlvar[i];
        columns[i].name = QString::fromUtf8(v.aliasname, v.aliasname_length);
        const int type = v.sqltype & ~1;
        int size = v.sqllen;
        switch (type) {
        case SQL_VARYING:
            // With shortTexts, a 2000-byte VARCHAR is fetched into 512 bytes, plus 2 for its
            // length.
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
            // A scaled integer (negative sqlscale) is read as a Double: 12345 with scale -2
            // becomes 123.45.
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
        // A buffer is never smaller than 8 bytes.
        buffers[size_t(i)].assign(size_t(qMax(size, 8)), 0);
        v.sqldata = buffers[size_t(i)].data();
        v.sqlind = &nulls[size_t(i)];
    }
}

const FbValue *Columns::decode()
{
    // Indexed by -sqlscale, from 0 to 18.
    static const double scales[] = {1, 1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9,
                                    1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15, 1e-16, 1e-17, 1e-18};
    const int n = out.p->sqld;
    for (int i = 0; i < n; ++i) {
        const XSQLVAR &v = out.p->sqlvar[i];
        FbValue &f = row[size_t(i)];
        // The indicator means something only when the column is nullable.
        f.isNull = (v.sqltype & 1) && nulls[size_t(i)] < 0;
        if (f.isNull)
            continue;
        const char *data = v.sqldata;
        switch (v.sqltype & ~1) {
        case SQL_VARYING: {
            short len;
            std::memcpy(&len, data, 2);
            // Points into the fetch buffer, so it is valid only until the next fetch overwrites
            // it.
            f.text = data + 2;
            f.length = len;
            break;
        }
        case SQL_TEXT: {
            int len = v.sqllen;
            // CHAR values come padded with spaces; the trailing ones are dropped, so "ab  " gives
            // length 2.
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
            // f.i keeps the unscaled integer and f.d the scaled value.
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
            // ISC_DATE 0 gives Julian day 2400001, which is 17 November 1858.
            f.i = qint64(x) + JulianDayOf17Nov1858;
            break;
        }
        default:
            // A type with no decoding here reads as null, so toVariant returns an empty QVariant
            // for it.
            f.isNull = true;
            break;
        }
    }
    return row.data();
}

QVariant toVariant(const FbColumn &column, const FbValue &v)
{
    if (v.isNull)
        return {};
    switch (column.kind) {
    case FbColumn::Double:
        return v.d;
    case FbColumn::Text:
        return QString::fromUtf8(v.text, v.length);
    case FbColumn::Date:
        return QDate::fromJulianDay(v.i);
    default:
        // Integer columns; a column of kind Other never reaches here, because decode made it null.
        return qlonglong(v.i);
    }
}

} // namespace kal::fb
