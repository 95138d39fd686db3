#include "currentyear.h"
#include "inventory/core/matterrules.h"
#include "sections/core/sectionrules.h"
#include "sections/core/sectiontables.h"
#include "store/tdm.h"

namespace kal {

QList<WorkingCopy *> yearDatasets(TDM &dm)
{
    return {dm.MemTableEhObjectsNV, dm.MemTableEhPolluters, dm.DataSetAllPolluters, dm.MemTableEhMatters,
            dm.MTDetailS1,          dm.DataSetObjectsNV_Q,  dm.DataSetAllPolluters_Q, dm.MemTableEhMatters_Q,
            dm.MemTableEh2tp_S1,    dm.MemTableEh2tp_S2,    dm.MemTableEh2tp_S3,    dm.MemTableEh2tp_S4,
            dm.MemTableEh2tp_S5,    dm.MemTableEh2tp_Express};
}

static void reload(WorkingCopy *t, const QString &sql, const QVariantList &params)
{
    t->close();
    t->setSelect(sql, params);
    t->open();
}

void openQuarterData(TDM &dm, qint64 idYear, int quarter)
{
    reload(dm.MemTableEhMatters_Q,
           QStringLiteral("select * from MATTERS_Q where ID_YEAR = ? and QUARTER = ? order by \"_ID_MATTER_Q\" asc"),
           {idYear, quarter});
}

void installRowRules(TDM &dm)
{
    installMatterRules(dm);
    installSectionRules(dm);
}

void openYearData(TDM &dm, qint64 idYear, int quarter)
{
    dm.history()->clear();
    installRowRules(dm);
    reload(dm.MemTableEhObjectsNV, QStringLiteral("select * from OBJECTSNV where ID_YEAR = ? order by \"_ID_OBJECTNV\""),
           {idYear});
    reload(dm.DataSetAllPolluters,
           QStringLiteral("select * from POLLUTERS where ID_OBJECTNV in (select \"_ID_OBJECTNV\" from OBJECTSNV "
                          "where ID_YEAR = ?) order by \"_ID_POLLUTER\""),
           {idYear});
    reload(dm.MemTableEhMatters, QStringLiteral("select * from MATTERS where ID_YEAR = ? order by \"_ID_MATTER\""),
           {idYear});
    reload(dm.DataSetObjectsNV_Q, QStringLiteral("select * from OBJECTSNV_Q where ID_YEAR = ?"), {idYear});
    reload(dm.DataSetAllPolluters_Q,
           QStringLiteral("select * from POLLUTERS_Q where ID_OBJECTNV_Q in (select \"_ID_OBJECTNV_Q\" from "
                          "OBJECTSNV_Q where ID_YEAR = ?)"),
           {idYear});
    openQuarterData(dm, idYear, quarter);
    openSectionTables(dm);
}

void closeYearData(TDM &dm)
{
    dm.history()->clear();
    for (WorkingCopy *t : yearDatasets(dm))
        t->close();
}

} // namespace kal
