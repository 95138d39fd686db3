#pragma once
#include "store/tablefile.h"
#include <QList>
#include <QSqlDatabase>
#include <QStringList>
#include <functional>

namespace kal {

// A line the import refuses: its line in the file, the column's title, the value, why.
struct ImportProblem {
    int line = 0;
    QString column, value, reason;
    QString text() const;
};

struct ImportResult {
    int records = 0, sitesAdded = 0, sourcesAdded = 0;
    QList<int> quarters;             // the quarters a quarterly import replaced
    QList<ImportProblem> problems;   // all of them; nothing was imported when there are any
    bool cancelled = false;
};

// Which quarters a quarterly table holds (its "Квартал" column, or the current quarter).
QList<int> quartersOf(const ImportTable &table, int currentQuarter);

// Imports the inventory of a year from a table: quarterly (each quarter present replaced) or
// annual (records added, sites found by name and sources by name within their site, the
// missing ones created). All or nothing in one transaction: any bad line imports nothing and
// every problem is returned; the progress callback may cancel (nothing changes then).
ImportResult importInventory(const QSqlDatabase &data, const QSqlDatabase &service, qint64 idYear, int currentQuarter,
                             const ImportTable &table, bool quarterly,
                             const std::function<bool(int done, int total)> &progress = {});

} // namespace kal
