/*
 * Manages a year's quarterly tables (MATTERS_Q records under POLLUTERS_Q sources under OBJECTSNV_Q
 * sites) and rolls them up into the annual MATTERS records. clearQuarter deletes one quarter, and
 * hasQuarterlyData checks whether any quarter has records. rollUpImpact counts what a roll-up
 * would overwrite, and rollUpQuestion turns those counts into the confirmation text.
 * rollUpQuarters then rebuilds the year's annual records from per-site sums. Both writers take the
 * year's WorkLock and work in one transaction, so their deletes and inserts land together.
 */
#include "quarterly.h"
#include "inventory/core/inventory.h"
#include "store/numericrule.h"
#include "store/fbtransaction.h"
#include "store/sql.h"
#include "store/worklock.h"
#include "store/dberror.h"
#include "store/tdm.h"
#include <QHash>

namespace kal {

bool hasQuarterlyData(const QSqlDatabase &db, qint64 idYear)
{
    // Counts over every quarter of the year, so a single quarterly record is enough to return
    // true.
    return scalar(db, QStringLiteral("select count(*) from MATTERS_Q where ID_YEAR = ?"), {idYear}).toInt() > 0;
}

void clearQuarter(const QSqlDatabase &db, qint64 idYear, int quarter)
{
    // The lock lives until the function returns, which covers the whole transaction below.
    const WorkLock lock(db, WorkLock::Year, idYear);
    runInTransaction(db, [&] {
        // Children go first: records, then sources found through this quarter's sites, then the
        // sites themselves. Deleting the sites earlier would empty the subquery and leave their
        // sources behind.
        execSql(db, QStringLiteral("delete from MATTERS_Q where ID_YEAR = ? and QUARTER = ?"), {idYear, quarter});
        execSql(db, QStringLiteral("delete from POLLUTERS_Q where ID_OBJECTNV_Q in (select \"_ID_OBJECTNV_Q\" from "
                                   "OBJECTSNV_Q where ID_YEAR = ? and QUARTER = ?)"),
                {idYear, quarter});
        execSql(db, QStringLiteral("delete from OBJECTSNV_Q where ID_YEAR = ? and QUARTER = ?"), {idYear, quarter});
    });
}

RollUpImpact rollUpImpact(const QSqlDatabase &db, qint64 idYear)
{
    RollUpImpact r;
    // Three aggregates over the year's annual records: all of them; those whose site name has no
    // quarterly site that year; and those with any nonzero gas figure. Because of the left joins,
    // a record with no source or site still counts, and since its NAME is null it also counts as
    // outside the quarters.
    QSqlQuery q = execSql(
        db,
        QStringLiteral("select count(*), "
                       "sum(case when not exists (select 1 from OBJECTSNV_Q oq where oq.ID_YEAR = m.ID_YEAR and "
                       "oq.NAME = o.NAME) then 1 else 0 end), "
                       "sum(case when coalesce(m.GAS_ALL, 0) <> 0 or coalesce(m.GAS_TO_CLEAN_CATCH, 0) <> 0 or "
                       "coalesce(m.GAS_TO_CLEAN_UTIL, 0) <> 0 then 1 else 0 end) "
                       "from MATTERS m left join POLLUTERS p on p.\"_ID_POLLUTER\" = m.ID_POLLUTER "
                       "left join OBJECTSNV o on o.\"_ID_OBJECTNV\" = p.ID_OBJECTNV where m.ID_YEAR = ?"),
        {idYear});
    // An aggregate query gives one row, and the defaults of r stay only if it gives none.
    if (nextRow(q)) {
        r.records = q.value(0).toInt();
        r.outsideQuarters = q.value(1).toInt();
        r.cleaning = q.value(2).toInt() > 0;
    }
    return r;
}

// "1 запись", "2 записи", "5 записей".
static QString records(int n)
{
    // Russian plural by the last digits. 21 gives last 1 and lastTwo 21, so "запись". 12 falls in
    // 11–14, so "записей". 23 gives "записи".
    const int last = n % 10, lastTwo = n % 100;
    const char *word = lastTwo >= 11 && lastTwo <= 14 ? "записей" : last == 1 ? "запись" : last >= 2 && last <= 4 ? "записи" : "записей";
    return QStringLiteral("%1 %2").arg(n).arg(QString::fromUtf8(word));
}

QString rollUpQuestion(const RollUpImpact &impact)
{
    // With nothing annual to overwrite, only the generic warning is shown.
    if (impact.records == 0)
        return QStringLiteral("Новые данные заменят уже имеющиеся за выбранный отчетный период. Продолжить?");
    QString text = impact.records == 1 ? QStringLiteral("Будет заменена 1 запись веществ года")
                                       : QStringLiteral("Будут заменены все %1 веществ года").arg(records(impact.records));
    if (impact.outsideQuarters > 0)
        text += QStringLiteral(", в том числе %1 объектов, которых нет в квартальных данных").arg(records(impact.outsideQuarters));
    if (impact.cleaning)
        text += QStringLiteral(", и данные о газоочистке");
    return text + QStringLiteral(". Продолжить?");
}

RollUpResult rollUpQuarters(const QSqlDatabase &db, qint64 idYear)
{
    RollUpResult result;
    const WorkLock lock(db, WorkLock::Year, idYear);
    // One transaction through the client library: all or nothing.
    FbTransaction tx(db);
    // The year's annual records go before anything is read. Even a year with no quarterly sites
    // ends with its annual records removed.
    tx.exec(QStringLiteral("delete from MATTERS where ID_YEAR = ?"), {idYear});
    // One group per site name; its address is that of the row with the smallest key; the
    // groups are ordered by the smallest key of any row of that name, of any year.
    QList<QPair<QVariant, QVariant>> list;
    // The year is bound twice: once for the address subquery and once for the distinct names.
    // ORDER_KEY looks at every year, so a name's position stays stable across years. Ties fall
    // back to the name.
    tx.rows(QStringLiteral("select g.NAME, (select first 1 a.ADDRESS from OBJECTSNV_Q a where a.ID_YEAR = ? and "
                           "a.NAME = g.NAME order by a.\"_ID_OBJECTNV_Q\"), (select min(k.\"_ID_OBJECTNV_Q\") from "
                           "OBJECTSNV_Q k where k.NAME = g.NAME) as ORDER_KEY from (select distinct NAME from OBJECTSNV_Q "
                           "where ID_YEAR = ?) g order by 3, 1"),
            {idYear, idYear}, [&](const QVariantList &r) { list.append({r[0], r[1]}); });
    // Committing here keeps the deletion above.
    if (list.isEmpty()) {
        tx.commit();
        return result;
    }

    // The quarters' records of the year read once, summed per site name, code, name and flags.
    struct Sum {
        QVariant code, name, hydrocarbon, hard, los;
        double value[6] = {};
        bool has[6] = {};
    };
    std::vector<Sum> sums;
    QHash<QString, QList<int>> byGroup; // site name → its sums
    // The key of a combination from the row's bytes as fetched: no text made per row.
    QHash<QByteArray, int> index; // key → its sum
    QByteArray key;
    QVector<FbColumn> columns;
    // The site name of each quarterly source (few rows), then the records alone: no join per
    // record. A record counts by its site's name, whatever the site's year or quarter.
    QHash<qint64, QByteArray> siteOfSource;
    // Sources of all years are read, so a record is grouped by its site's name whatever the site's
    // year or quarter. A null site name becomes an empty key.
    tx.query(QStringLiteral("select p.\"_ID_POLLUTER_Q\", o.NAME from POLLUTERS_Q p join OBJECTSNV_Q o on "
                            "o.\"_ID_OBJECTNV_Q\" = p.ID_OBJECTNV_Q"),
             {}, [](const QVector<FbColumn> &) {},
             [&](const FbValue *row) {
                 siteOfSource.insert(row[0].i, row[1].isNull ? QByteArray() : QByteArray(row[1].text, row[1].length));
             });
    // Row layout: 0 is the source, 1 the code, 2–5 the name and three flags, and 6–11 the six
    // figures.
    tx.query(QStringLiteral("select ID_POLLUTER, CODE, NAME, IS_HYDROCARBON, IS_HARD, IS_LOS, SET_NORM_PDV, SET_NORM_VSV, "
                            "OUT_FACT_ALL, OUT_FACT_PDV, OUT_FACT_VSV, OUT_FACT_SLV from MATTERS_Q where ID_YEAR = ?"),
             {idYear}, [&](const QVector<FbColumn> &c) { columns = c; },
             [&](const FbValue *row) {
                 // A record whose source or site is gone belongs to no group.
                 const auto site = row[0].isNull ? siteOfSource.constEnd() : siteOfSource.constFind(row[0].i);
                 if (site == siteOfSource.constEnd())
                     return;
                 // The key is the site name and the five fields, each followed by 0x1f. A null
                 // field is written as 0x01, which keeps it apart from empty text. For example,
                 // site "A" with code 301 begins "A\x1f301\x1f…".
                 key = *site;
                 key += '\x1f';
                 for (int i = 1; i <= 5; ++i) {
                     if (row[i].isNull) {
                         key += '\x01';
                     } else if (i == 1) {
                         key += QByteArray::number(row[i].i);
                     } else {
                         key.append(row[i].text, row[i].length);
                     }
                     key += '\x1f';
                 }
                 auto it = index.find(key);
                 if (it == index.end()) {
                     // On a key's first sight a Sum is created. Its null fields stay invalid
                     // QVariants, which are written as SQL nulls later.
                     auto text = [&](int i) { return row[i].isNull ? QVariant() : QVariant(QString::fromUtf8(row[i].text, row[i].length)); };
                     const QString group = QString::fromUtf8(*site);
                     sums.push_back(Sum{row[1].isNull ? QVariant() : QVariant(qlonglong(row[1].i)), text(2), text(3), text(4),
                                        text(5)});
                     byGroup[group] << int(sums.size()) - 1;
                     it = index.insert(key, int(sums.size()) - 1);
                 }
                 Sum &sum = sums[size_t(*it)];
                 // Only non-null figures are added. has[c] stays false when a figure is null in
                 // every quarter, so that figure is inserted as null rather than 0.
                 for (int c = 0; c < 6; ++c)
                     if (!row[6 + c].isNull) {
                         sum.value[c] += row[6 + c].d;
                         sum.has[c] = true;
                     }
             });
    // Prepared once and executed for each sum.
    FbTransaction::Statement &ins =
        tx.prepare(QStringLiteral("insert into MATTERS (ID_YEAR, ID_POLLUTER, CODE, NAME, IS_HYDROCARBON, IS_HARD, IS_LOS, "
                                  "SET_NORM_PDV, SET_NORM_VSV, OUT_FACT_ALL, OUT_FACT_PDV, OUT_FACT_VSV, OUT_FACT_SLV) "
                                  "values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    int n = 0;
    // n numbers the groups from 1 in list order. That number names each group's single annual
    // source.
    for (const auto &[name, address] : list) {
        ++n;
        ++result.groups;
        // The year's first annual site with this name is reused, and one is created only when none
        // exists.
        QVariant site = tx.exec(QStringLiteral("select first 1 \"_ID_OBJECTNV\" from OBJECTSNV where ID_YEAR = ? and "
                                               "NAME = ? order by \"_ID_OBJECTNV\""),
                                {idYear, name});
        if (!site.isValid()) {
            site = insertSite(db, idYear, name, address);
            ++result.sitesAdded;
        }
        const QString sourceName = QStringLiteral("Источник загрязнения %1").arg(n);
        // Reruns find the same numbered source under the site instead of adding another.
        QVariant source = tx.exec(QStringLiteral("select first 1 \"_ID_POLLUTER\" from POLLUTERS where ID_OBJECTNV = ? "
                                                 "and NAME = ? order by \"_ID_POLLUTER\""),
                                  {site, sourceName});
        if (!source.isValid()) {
            source = insertSource(db, site.toLongLong(), sourceName, 0, 0);
            ++result.sourcesAdded;
        }
        // The sums as they add up, kept to the figures' precision.
        for (int at : byGroup.value(name.toString())) {
            const Sum &sum = sums[size_t(at)];
            QVariantList values = {idYear, source, sum.code, sum.name, sum.hydrocarbon, sum.hard, sum.los};
            for (int c = 0; c < 6; ++c)
                values << (sum.has[c] ? QVariant(roundFigure(sum.value[c])) : QVariant(QMetaType(QMetaType::Double)));
            ins.execute(values);
            ++result.substances;
        }
    }
    tx.commit();
    return result;
}

} // namespace kal
