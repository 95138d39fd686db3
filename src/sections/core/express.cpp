/*
 * Fills the urgent-form table (table 0) of a year and computes the urgent table of one site for
 * its half year. Quantity records, each an amount and an IS_HARD flag, are read from the quarterly
 * or annual matter tables and handed to computeExpress. In the Section1 mode, column 7 of rows 101
 * and 103 is copied from section 1 as stored. A filling holds the year's work lock, runs in one
 * transaction and ends with writeFormTable.
 */
#include "express.h"
#include "calculation.h"
#include "store/sql.h"
#include "store/worklock.h"

namespace kal {

// Column 0 becomes an Amount, or a default Amount when null, and column 1 an optional string, so a
// null flag stays apart from an empty one.
static QList<ExpressRecord> expressRecords(const QSqlDatabase &data, const QString &sql, const QVariantList &params)
{
    QList<ExpressRecord> records;
    QSqlQuery q = execSql(data, sql, params);
    while (nextRow(q))
        records << ExpressRecord{q.value(0).isNull() ? Amount() : Amount(q.value(0).toDouble()),
                                 q.value(1).isNull() ? std::nullopt : std::optional<QString>(q.value(1).toString())};
    return records;
}

void fillExpressTable(const QSqlDatabase &data, qint64 idYear, ExpressFill mode)
{
    // The lock is a local built before runInTransaction, so it is held for the whole transaction
    // and released only when the function returns.
    const WorkLock lock(data, WorkLock::Year, idYear);
    runInTransaction(data, [&] {
        FormTable t;
        switch (mode) {
        case ExpressFill::Quarters:
            t = computeExpress(expressRecords(
                data, QStringLiteral("select OUT_FACT_ALL, IS_HARD from MATTERS_Q where ID_YEAR = ? and QUARTER in (1, 2)"),
                {idYear}));
            break;
        case ExpressFill::Objects:
            t = computeExpress(
                expressRecords(data, QStringLiteral("select OUT_FACT_ALL, IS_HARD from MATTERS where ID_YEAR = ?"), {idYear}));
            break;
        case ExpressFill::Section1: {
            // Column 7 of rows 101 and 103 as section 1 holds it now.
            const FormTable s1 = readFormTable(data, idYear, 1);
            // Each line holds only form column 1 (EMISSIONS in the urgent table). A section 1 cell
            // that is empty or not applicable is copied as it is.
            t.table = 0;
            for (int row : {101, 103}) {
                FormLine l;
                l.row = row;
                l.cells.insert(1, s1.cell(row, 7));
                t.lines << l;
            }
            break;
        }
        }
        writeFormTable(data, idYear, t);
    });
}

bool expressTableHoldsFigures(const QSqlDatabase &data, qint64 idYear)
{
    // A null EMISSIONS fails "<> 0" in SQL, so empty rows count no more than zero rows.
    return scalar(data, QStringLiteral("select count(*) from \"2TP_EXPRESS\" where ID_YEAR = ? and EMISSIONS <> 0"), {idYear})
               .toInt()
           > 0;
}

std::optional<FormTable> siteHalfYear(const QSqlDatabase &data, qint64 idYear, const QString &siteName)
{
    // This checks the whole year, not the site. A year with half-year records but none for this
    // site goes on and computes from an empty list.
    if (scalar(data, QStringLiteral("select count(*) from MATTERS_Q where ID_YEAR = ? and QUARTER in (1, 2)"), {idYear}).toInt() == 0)
        return std::nullopt;
    return computeExpress(expressRecords(
        data,
        QStringLiteral("select m.OUT_FACT_ALL, m.IS_HARD from MATTERS_Q m join POLLUTERS_Q p on p.\"_ID_POLLUTER_Q\" = "
                       "m.ID_POLLUTER join OBJECTSNV_Q o on o.\"_ID_OBJECTNV_Q\" = p.ID_OBJECTNV_Q where m.ID_YEAR = ? and "
                       "m.QUARTER in (1, 2) and o.NAME = ?"),
        {idYear, siteName}));
}

} // namespace kal
