/*
 * Opens, refreshes and closes the working copies that hold one reporting year of the data module.
 * openYearData clears the undo history and installs the row rules. It then reloads each copy with
 * a query bound to the year key, ending with the quarter's records and the section tables, and
 * tells the module which year to watch. closeYearData stops the watching and closes the same
 * copies. applyOthersChanges turns changes committed by others into targeted re-reads of the open
 * copies, through the same yearDatasets list.
 */
#include "currentyear.h"
#include "inventory/core/matterrules.h"
#include "sections/core/sectionrules.h"
#include "sections/core/sectiontables.h"
#include "store/sql.h"
#include "store/tdm.h"
#include <QHash>
#include <QSet>

namespace kal {

// The fourteen copies listed here are the ones closeYearData closes and applyOthersChanges may
// refresh; a new year copy must be added here for both to reach it.
QList<WorkingCopy *> yearDatasets(TDM &dm)
{
    return {dm.MemTableEhObjectsNV, dm.MemTableEhPolluters, dm.DataSetAllPolluters, dm.MemTableEhMatters,
            dm.MTDetailS1,          dm.DataSetObjectsNV_Q,  dm.DataSetAllPolluters_Q, dm.MemTableEhMatters_Q,
            dm.MemTableEh2tp_S1,    dm.MemTableEh2tp_S2,    dm.MemTableEh2tp_S3,    dm.MemTableEh2tp_S4,
            dm.MemTableEh2tp_S5,    dm.MemTableEh2tp_Express};
}

// Closes the copy before changing its query, so the new select and its bound parameters take
// effect when it opens.
static void reload(WorkingCopy *t, const QString &sql, const QVariantList &params)
{
    t->close();
    t->setSelect(sql, params);
    t->open();
}

// Only MATTERS_Q is filtered by quarter; the quarterly sites and sources stay loaded for the whole
// year.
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
    // Clearing the history first means undo cannot reach back into the year that was open before.
    dm.history()->clear();
    installRowRules(dm);
    reload(dm.MemTableEhObjectsNV, QStringLiteral("select * from OBJECTSNV where ID_YEAR = ? order by \"_ID_OBJECTNV\""),
           {idYear});
    // Sources have no year column, so they are chosen through the year's sites; the quarterly
    // sources below are chosen the same way through OBJECTSNV_Q.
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
    // Watching starts only after every copy is loaded; closeYearData stops it by passing -1.
    dm.watchYear(idYear);
}

// Sorts each change into one of three kinds: organisation-level news (idYear 0), news about the
// open year's own YEARS row, or row keys per table. Changes to other years are ignored. Keys of
// one table from several changes are merged, and any change without keys turns that table into a
// whole-table re-read.
OthersEffect applyOthersChanges(TDM &dm, const QList<OthersChange> &changes, qint64 idOrg, qint64 idYear)
{
    OthersEffect e;
    const QSqlDatabase db = dm.ConnectionData();
    auto exists = [&db](const char *sql, qint64 id) { return scalar(db, QString::fromLatin1(sql), {id}).toInt() > 0; };
    // Keys by table; an empty list: the whole table.
    QHash<QString, QList<qint64>> byTable;
    QSet<QString> whole;
    for (const OthersChange &c : changes) {
        // For idYear 0 the keys are organisation keys: a YEARS change matters only when it names
        // the current organisation or names no key at all.
        if (c.idYear == 0) {
            if (c.table == QLatin1String("ORGANIZATIONS")) {
                e.organisations = true;
                // A negative idOrg skips the existence check, so organisationGone stays false.
                if (idOrg >= 0 && (c.keys.isEmpty() || c.keys.contains(idOrg)))
                    e.organisationGone = !exists("select count(*) from ORGANIZATIONS where \"_ID_ORG\" = ?", idOrg);
            } else if (c.table == QLatin1String("YEARS") && idOrg >= 0 && (c.keys.isEmpty() || c.keys.contains(idOrg))) {
                e.years = true;
            }
            continue;
        }
        if (c.idYear != idYear)
            continue;
        if (c.table == QLatin1String("YEARS")) {
            // A YEARS change for the open year either deleted it or edited its requisites; whether
            // the row still exists tells which.
            if (!exists("select count(*) from YEARS where \"_ID_YEAR\" = ?", idYear))
                e.yearGone = true;
            else
                e.requisites = true;
            continue;
        }
        if (c.keys.isEmpty())
            whole.insert(c.table);
        else if (!whole.contains(c.table))
            byTable[c.table] += c.keys;
    }
    // Losing the organisation also takes the open year, when there is one (idYear not negative).
    if (e.organisationGone)
        e.yearGone = idYear >= 0;
    // Nothing is re-read once the year is gone.
    if (e.yearGone)
        return e;
    // Each open copy of a changed table is refreshed, so a table held by several copies is read
    // again in each of them.
    for (WorkingCopy *t : yearDatasets(dm)) {
        if (!t->isOpen())
            continue;
        if (whole.contains(t->table())) {
            t->refreshRows();
            // rows counts the whole copy after a full re-read, but only the number of keys asked
            // for, duplicates included, after a keyed re-read.
            e.rows += t->rowCount();
        } else if (byTable.contains(t->table())) {
            t->refreshRows(byTable.value(t->table()));
            e.rows += byTable.value(t->table()).size();
        }
    }
    return e;
}

void closeYearData(TDM &dm)
{
    dm.history()->clear();
    dm.watchYear(-1);
    for (WorkingCopy *t : yearDatasets(dm))
        t->close();
}

} // namespace kal
