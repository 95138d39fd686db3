/*
 * Finds data that a reporting database should not hold, turns each case into a finding worded for
 * the user, and moves lagging key generators forward. checkConsistency runs a fixed series of
 * count queries. They look for child rows whose parent is missing, rows of year tables whose year
 * is missing, generators below their table's largest key, and section tables lacking fixed rows.
 * The KeyedTables list ties each table to its key column and generator, and both the generator
 * check and repairGenerators walk it, so they judge the same pairs. Year keys are turned into
 * readable names once, by yearNames, and reused by every per-year finding.
 */
#include "consistency.h"
#include "sections/core/sectiontables.h"
#include "store/sql.h"
#include <QMap>
#include <QSet>

namespace kal {

namespace {

// One table whose keys come from a generator: the table name, its key column and the generator's
// name, each passed through quoteId before it goes into SQL.
struct KeyedTable {
    const char *table, *key, *generator;
};

// Walked by both checkConsistency and repairGenerators, so an entry added here is both checked and
// repaired.
const KeyedTable KeyedTables[] = {
    {"ORGANIZATIONS", "_ID_ORG", "GEN_ORGANIZATIONS_ID"},
    {"YEARS", "_ID_YEAR", "GEN_YEARS_ID"},
    {"OBJECTSNV", "_ID_OBJECTNV", "GEN_OBJECTSNV_ID"},
    {"POLLUTERS", "_ID_POLLUTER", "GEN_POLLUTERS_ID"},
    {"MATTERS", "_ID_MATTER", "GEN_MATTERS_ID"},
    {"OBJECTSNV_Q", "_ID_OBJECTNV_Q", "GEN_OBJECTSNV_Q_ID"},
    {"POLLUTERS_Q", "_ID_POLLUTER_Q", "GEN_POLLUTERS_Q_ID"},
    {"MATTERS_Q", "_ID_MATTER_Q", "GEN_MATTERS_Q_ID"},
    {"2TP_S1", "_ID_2TP_S1", "GEN_2TP_S1_ID"},
    {"2TP_S2", "_ID_2TP_S2", "GEN_2TP_S2_ID"},
    {"2TP_S3", "_ID_2TP_S3", "GEN_2TP_S3_ID"},
    {"2TP_S4", "_ID_2TP_S4", "GEN_2TP_S5_ID"},
    {"2TP_S5", "_ID_2TP_S5", "GEN_2TP_S5_ROWS_ID"},
    {"2TP_EXPRESS", "_ID_2TP_EXPRESS", "GEN_2TP_EXPRESS_ID"},
};

// Tables of a year's rows and what the user calls those rows.
const std::pair<const char *, const char *> YearTables[] = {
    {"OBJECTSNV", "промплощадок"},
    {"MATTERS", "записей веществ"},
    {"OBJECTSNV_Q", "квартальных промплощадок"},
    {"MATTERS_Q", "квартальных записей веществ"},
    {"2TP_S1", "строк раздела 1"},
    {"2TP_S2", "строк раздела 2"},
    {"2TP_S3", "строк раздела 3"},
    {"2TP_S4", "строк раздела 4"},
    {"2TP_S5", "строк раздела 5"},
    {"2TP_EXPRESS", "строк срочной формы"},
};

// Reads a literal as UTF-8 so the Cyrillic texts in the tables and findings come out right.
QString T(const char *s) { return QString::fromUtf8(s); }

// "ООО «Ромашка», 2016 год" for each year key.
QMap<qint64, QString> yearNames(const QSqlDatabase &db)
{
    QMap<qint64, QString> names;
    // The left join keeps a year whose organisation row is gone; such a year is named «без
    // организации» instead of being dropped from the map.
    QSqlQuery q = execSql(db, QStringLiteral("select y.\"_ID_YEAR\", y.\"YEAR\", o.NAME from YEARS y left join "
                                             "ORGANIZATIONS o on o.\"_ID_ORG\" = y.ID_ORG"));
    while (nextRow(q))
        names.insert(q.value(0).toLongLong(), QStringLiteral("«%1», %2 год")
                                                  .arg(q.value(2).isNull() ? QStringLiteral("без организации")
                                                                           : q.value(2).toString().trimmed())
                                                  .arg(q.value(1).toInt()));
    return names;
}

// Rows grouped by year whose reference finds nothing.
void orphansByYear(const QSqlDatabase &db, const QMap<qint64, QString> &years, const QString &sql, const QString &what,
                   QList<ConsistencyFinding> &out)
{
    QSqlQuery q = execSql(db, sql);
    while (nextRow(q)) {
        // A year key missing from the map, because the year row itself is gone, gets a placeholder
        // label rather than an empty one.
        const QString year = years.value(q.value(0).toLongLong(), QStringLiteral("год, которого нет"));
        // Example: 3 orphaned rows in one year give the year's name, the wording passed in and the
        // count, joined as "name: wording — 3.".
        out << ConsistencyFinding{QStringLiteral("%1: %2 — %3.").arg(year, what).arg(q.value(1).toLongLong())};
    }
}

// Lists the row numbers that have a fixed text in a section by probing one block of 100 numbers.
// Section 3 tries 300 to 399, and section 0 (the express form, as the caller uses it) tries 100 to
// 199 instead of starting at 0.
QList<int> fixedRows(int section)
{
    QList<int> rows;
    const int first = section == 0 ? 100 : section * 100;
    for (int r = first; r < first + 100; ++r)
        if (!fixedRowText(section, r).name.isEmpty())
            rows << r;
    return rows;
}

} // namespace

QList<ConsistencyFinding> checkConsistency(const QSqlDatabase &db)
{
    QList<ConsistencyFinding> out;
    const QMap<qint64, QString> years = yearNames(db);

    // Records pointing to a source that no longer exists are counted per year, so each affected
    // year gets its own finding.
    orphansByYear(db, years,
                  QStringLiteral("select m.ID_YEAR, count(*) from MATTERS m where not exists (select 1 from POLLUTERS p "
                                 "where p.\"_ID_POLLUTER\" = m.ID_POLLUTER) group by m.ID_YEAR"),
                  T("записей веществ, источника которых нет"), out);
    orphansByYear(db, years,
                  QStringLiteral("select m.ID_YEAR, count(*) from MATTERS_Q m where not exists (select 1 from POLLUTERS_Q p "
                                 "where p.\"_ID_POLLUTER_Q\" = m.ID_POLLUTER) group by m.ID_YEAR"),
                  T("квартальных записей веществ, источника которых нет"), out);
    // Sources carry no year of their own, and a year without an organisation has nothing to name
    // it by. These three checks therefore give one total each, reported only when above zero.
    const qint64 sources = scalar(db, QStringLiteral("select count(*) from POLLUTERS p where not exists (select 1 from "
                                                     "OBJECTSNV o where o.\"_ID_OBJECTNV\" = p.ID_OBJECTNV)"))
                               .toLongLong();
    if (sources > 0)
        out << ConsistencyFinding{T("Источников, промплощадки которых нет: %1.").arg(sources)};
    const qint64 sourcesQ = scalar(db, QStringLiteral("select count(*) from POLLUTERS_Q p where not exists (select 1 from "
                                                      "OBJECTSNV_Q o where o.\"_ID_OBJECTNV_Q\" = p.ID_OBJECTNV_Q)"))
                                .toLongLong();
    if (sourcesQ > 0)
        out << ConsistencyFinding{T("Квартальных источников, промплощадки которых нет: %1.").arg(sourcesQ)};
    const qint64 yearsWithout = scalar(db, QStringLiteral("select count(*) from YEARS y where not exists (select 1 from "
                                                          "ORGANIZATIONS o where o.\"_ID_ORG\" = y.ID_ORG)"))
                                    .toLongLong();
    if (yearsWithout > 0)
        out << ConsistencyFinding{T("Отчетных лет, организации которых нет: %1.").arg(yearsWithout)};
    // For each year table, counts rows whose ID_YEAR finds no YEARS row. Table names go through
    // quoteId because several begin with a digit.
    for (const auto &[table, what] : YearTables) {
        const qint64 n = scalar(db, QStringLiteral("select count(*) from %1 t where not exists (select 1 from YEARS y "
                                                   "where y.\"_ID_YEAR\" = t.ID_YEAR)")
                                        .arg(quoteId(QString::fromLatin1(table))))
                             .toLongLong();
        if (n > 0)
            out << ConsistencyFinding{T("Строк без отчетного года (%1): %2.").arg(T(what)).arg(n)};
    }

    // gen_id(g, 0) reads a generator without moving it. coalesce makes an empty table count as
    // largest key 0, so only a generator below a stored key is reported. Example: with largest key
    // 120 and the generator at 118, the generator will later hand out 120, which is already taken.
    for (const KeyedTable &k : KeyedTables) {
        const qint64 maxKey = scalar(db, QStringLiteral("select coalesce(max(%1), 0) from %2")
                                             .arg(quoteId(QString::fromLatin1(k.key)), quoteId(QString::fromLatin1(k.table))))
                                  .toLongLong();
        const qint64 generator = scalar(db, QStringLiteral("select gen_id(%1, 0) from RDB$DATABASE")
                                                .arg(quoteId(QString::fromLatin1(k.generator))))
                                     .toLongLong();
        // The second member, true, marks the finding as one that repairGenerators can clear.
        if (maxKey > generator)
            out << ConsistencyFinding{T("Счетчик ключей таблицы %1 отстал от ее строк (%2 при наибольшем ключе %3): новая "
                                        "строка может получить уже занятый ключ и не записаться.")
                                          .arg(QString::fromLatin1(k.table))
                                          .arg(generator)
                                          .arg(maxKey),
                                      true};
    }

    // Only these sections have fixed rows to check. The number picks the block fixedRows scans,
    // the table holds the rows, and the name words the finding.
    for (const auto &[section, table, name] :
         {std::tuple{1, "2TP_S1", "раздела 1"}, std::tuple{3, "2TP_S3", "раздела 3"}, std::tuple{5, "2TP_S5", "раздела 5"},
          std::tuple{0, "2TP_EXPRESS", "срочной формы"}}) {
        const QList<int> fixed = fixedRows(section);
        // Row numbers present per year key. A year with no rows at all in the table never gets an
        // entry here, so it is never reported as missing fixed rows.
        QMap<qint64, QSet<int>> present;
        QSqlQuery q = execSql(db, QStringLiteral("select ID_YEAR, \"ROW\" from %1").arg(quoteId(QString::fromLatin1(table))));
        while (nextRow(q))
            present[q.value(0).toLongLong()].insert(q.value(1).toInt());
        for (auto it = present.cbegin(); it != present.cend(); ++it) {
            // A year key unknown to YEARS was already counted among the rows without a year, so it
            // is not reported a second time.
            if (!years.contains(it.key()))
                continue; // said above
            QStringList missing;
            for (int r : fixed)
                if (!it.value().contains(r))
                    missing << QString::number(r);
            // Example: if section 1 has fixed rows 100 and 101 and a year holds only 100, that
            // year gets one finding naming 101.
            if (!missing.isEmpty())
                out << ConsistencyFinding{T("%1: в таблице %2 нет постоянных строк %3.")
                                              .arg(years.value(it.key()), T(name), missing.join(QStringLiteral(", ")))};
        }
    }
    return out;
}

// Repeats the generator check and moves each generator that is below its table's largest key by
// exactly the gap. At 118 with largest key 120, gen_id(g, 2) leaves it at 120, so the next key
// handed out is above every stored key. All moves run in the one transaction given by
// runInTransaction.
int repairGenerators(const QSqlDatabase &db)
{
    int moved = 0;
    runInTransaction(db, [&] {
        for (const KeyedTable &k : KeyedTables) {
            const QString generator = quoteId(QString::fromLatin1(k.generator));
            const qint64 maxKey = scalar(db, QStringLiteral("select coalesce(max(%1), 0) from %2")
                                                 .arg(quoteId(QString::fromLatin1(k.key)), quoteId(QString::fromLatin1(k.table))))
                                      .toLongLong();
            const qint64 current = scalar(db, QStringLiteral("select gen_id(%1, 0) from RDB$DATABASE").arg(generator)).toLongLong();
            if (maxKey > current) {
                scalar(db, QStringLiteral("select gen_id(%1, cast(? as bigint)) from RDB$DATABASE").arg(generator),
                       {maxKey - current});
                ++moved;
            }
        }
    });
    // Counts generators moved, not keys; 0 means no generator was below its table's largest key.
    return moved;
}

} // namespace kal
