#pragma once
#include <QSqlDatabase>
#include <QString>

namespace kal {

// Whether the year holds a quarterly substance in any quarter.
bool hasQuarterlyData(const QSqlDatabase &db, qint64 idYear);

// Deletes one quarter of a year: its substances, then its sources, then its sites; one
// transaction.
void clearQuarter(const QSqlDatabase &db, qint64 idYear, int quarter);

// What the roll-up made.
struct RollUpResult {
    int groups = 0, sitesAdded = 0, sourcesAdded = 0, substances = 0;
};

// What a roll-up would replace: the year's annual substance records, those of them on sites
// whose names the quarterly data do not hold, and whether any carries cleaning figures.
struct RollUpImpact {
    int records = 0, outsideQuarters = 0;
    bool cleaning = false;
};
RollUpImpact rollUpImpact(const QSqlDatabase &db, qint64 idYear);
// The question before a roll-up, with what it replaces in numbers.
QString rollUpQuestion(const RollUpImpact &impact);

// Replaces the year's annual substance records by the sums of its four quarters: quarterly
// sites merged by name into annual sites (a new one takes the address of the group's row
// with the smallest key), one generated source "Источник загрязнения N" per group, the
// figures summed per code, name and flags exactly as they add up (kept to the figures'
// precision, never to the three decimals shown: a tiny figure such as benz(a)pyrene stays).
// One transaction: all or nothing. The quarterly tables are not changed.
RollUpResult rollUpQuarters(const QSqlDatabase &db, qint64 idYear);

} // namespace kal
