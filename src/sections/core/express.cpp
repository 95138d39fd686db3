#include "express.h"
#include "store/sql.h"

namespace kal {

void fillExpressTable(const QSqlDatabase &data, qint64 idYear, ExpressFill mode)
{
    QString all, gases;
    switch (mode) {
    case ExpressFill::Quarters:
        all = QStringLiteral("select sum(coalesce(OUT_FACT_ALL, 0)) from MATTERS_Q where ID_YEAR = ? and QUARTER in (1, 2)");
        gases = all + QStringLiteral(" and IS_HARD <> 'T'");
        break;
    case ExpressFill::Objects:
        all = QStringLiteral("select sum(coalesce(OUT_FACT_ALL, 0)) from MATTERS where ID_YEAR = ?");
        gases = all + QStringLiteral(" and IS_HARD <> 'T'");
        break;
    case ExpressFill::Section1:
        all = QStringLiteral("select max(OUT_TO_AIR_FOR_YEAR) from \"2TP_S1\" where ID_YEAR = ? and \"ROW\" = 101");
        gases = QStringLiteral("select max(OUT_TO_AIR_FOR_YEAR) from \"2TP_S1\" where ID_YEAR = ? and \"ROW\" = 103");
        break;
    }
    runInTransaction(data, [&] {
        const QVariant total = scalar(data, all, {idYear});
        const QVariant gaseous = scalar(data, gases, {idYear});
        const QString update = QStringLiteral("update \"2TP_EXPRESS\" set EMISSIONS = ? where ID_YEAR = ? and \"ROW\" = ?");
        // A sum over no records comes back null and is stored so: the cell stays empty.
        execSql(data, update, {total, idYear, 101});
        execSql(data, update, {gaseous, idYear, 103});
    });
}

} // namespace kal
