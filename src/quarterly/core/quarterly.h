#pragma once
#include <QSqlDatabase>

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

// Replaces the year's annual substance records by the sums of its four quarters: quarterly
// sites merged by name into annual sites (a new one takes the address of the group's row
// with the smallest key), one generated source "Источник загрязнения N" per group, the
// figures summed per code, name and flags and rounded to three decimals. One transaction:
// all or nothing. The quarterly tables are not changed.
RollUpResult rollUpQuarters(const QSqlDatabase &db, qint64 idYear);

} // namespace kal
