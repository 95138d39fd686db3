#include "quarterly.h"
#include "store/sql.h"
#include "store/tdm.h"

namespace kal {

bool hasQuarterlyData(const QSqlDatabase &db, qint64 idYear)
{
    return scalar(db, QStringLiteral("select count(*) from MATTERS_Q where ID_YEAR = ?"), {idYear}).toInt() > 0;
}

void clearQuarter(const QSqlDatabase &db, qint64 idYear, int quarter)
{
    runInTransaction(db, [&] {
        execSql(db, QStringLiteral("delete from MATTERS_Q where ID_YEAR = ? and QUARTER = ?"), {idYear, quarter});
        execSql(db, QStringLiteral("delete from POLLUTERS_Q where ID_OBJECTNV_Q in (select \"_ID_OBJECTNV_Q\" from "
                                   "OBJECTSNV_Q where ID_YEAR = ? and QUARTER = ?)"),
                {idYear, quarter});
        execSql(db, QStringLiteral("delete from OBJECTSNV_Q where ID_YEAR = ? and QUARTER = ?"), {idYear, quarter});
    });
}

RollUpResult rollUpQuarters(const QSqlDatabase &db, qint64 idYear)
{
    RollUpResult result;
    runInTransaction(db, [&] {
        execSql(db, QStringLiteral("delete from MATTERS where ID_YEAR = ?"), {idYear});
        // One group per site name; its address is that of the row with the smallest key; the
        // groups are ordered by the smallest key of any row of that name, of any year.
        QSqlQuery groups = execSql(
            db,
            QStringLiteral("select g.NAME, (select first 1 a.ADDRESS from OBJECTSNV_Q a where a.ID_YEAR = ? and "
                           "a.NAME = g.NAME order by a.\"_ID_OBJECTNV_Q\"), (select min(k.\"_ID_OBJECTNV_Q\") from "
                           "OBJECTSNV_Q k where k.NAME = g.NAME) as ORDER_KEY from (select distinct NAME from OBJECTSNV_Q "
                           "where ID_YEAR = ?) g order by 3, 1"),
            {idYear, idYear});
        QList<QPair<QVariant, QVariant>> list;
        while (nextRow(groups))
            list.append({groups.value(0), groups.value(1)});
        int n = 0;
        for (const auto &[name, address] : list) {
            ++n;
            ++result.groups;
            QVariant site = scalar(db,
                                   QStringLiteral("select first 1 \"_ID_OBJECTNV\" from OBJECTSNV where ID_YEAR = ? and "
                                                  "NAME = ? order by \"_ID_OBJECTNV\""),
                                   {idYear, name});
            if (!site.isValid()) {
                site = TDM::newId(db, QStringLiteral("GEN_OBJECTSNV_ID"));
                execSql(db, QStringLiteral("insert into OBJECTSNV (\"_ID_OBJECTNV\", ID_YEAR, ADDRESS, NAME) values (?, ?, ?, ?)"),
                        {site, idYear, address, name});
                ++result.sitesAdded;
            }
            const QString sourceName = QStringLiteral("Источник загрязнения %1").arg(n);
            QVariant source = scalar(db,
                                     QStringLiteral("select first 1 \"_ID_POLLUTER\" from POLLUTERS where ID_OBJECTNV = ? "
                                                    "and NAME = ? order by \"_ID_POLLUTER\""),
                                     {site, sourceName});
            if (!source.isValid()) {
                source = TDM::newId(db, QStringLiteral("GEN_POLLUTERS_ID"));
                execSql(db, QStringLiteral("insert into POLLUTERS (\"_ID_POLLUTER\", ID_OBJECTNV, NAME, \"TYPE\", \"GROUP\") "
                                           "values (?, ?, ?, 0, 0)"),
                        {source, site, sourceName});
                ++result.sourcesAdded;
            }
            QSqlQuery ins = execSql(
                db,
                QStringLiteral("insert into MATTERS (ID_YEAR, ID_POLLUTER, CODE, NAME, IS_HYDROCARBON, IS_HARD, IS_LOS, "
                               "SET_NORM_PDV, SET_NORM_VSV, OUT_FACT_ALL, OUT_FACT_PDV, OUT_FACT_VSV, OUT_FACT_SLV) "
                               "select ?, ?, m.CODE, m.NAME, m.IS_HYDROCARBON, m.IS_HARD, m.IS_LOS, round(sum(m.SET_NORM_PDV), 3), "
                               "round(sum(m.SET_NORM_VSV), 3), round(sum(m.OUT_FACT_ALL), 3), round(sum(m.OUT_FACT_PDV), 3), "
                               "round(sum(m.OUT_FACT_VSV), 3), round(sum(m.OUT_FACT_SLV), 3) from MATTERS_Q m "
                               "join POLLUTERS_Q p on p.\"_ID_POLLUTER_Q\" = m.ID_POLLUTER "
                               "join OBJECTSNV_Q o on o.\"_ID_OBJECTNV_Q\" = p.ID_OBJECTNV_Q "
                               "where m.ID_YEAR = ? and o.NAME = ? "
                               "group by m.CODE, m.NAME, m.IS_HYDROCARBON, m.IS_HARD, m.IS_LOS"),
                {idYear, source, idYear, name});
            result.substances += ins.numRowsAffected();
        }
    });
    return result;
}

} // namespace kal
