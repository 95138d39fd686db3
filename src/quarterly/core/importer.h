#pragma once
#include "store/tablefile.h"
#include <QList>
#include <QSqlDatabase>
#include <QStringList>
#include <functional>
#include <optional>

namespace kal {

// A line the import refuses: its line in the file, the column's title, the value, why.
struct ImportProblem {
    int line = 0;
    QString column, value, reason;
    // "Строка 3, столбец «Код ЗВ», значение «99999»: …" — a long value cut to a short excerpt.
    QString text() const;
};

// How an annual import meets the records the year already has:
// Update — a line that matches a record (site name, source name, substance code and its
//   three flags) sets that record's figures; the other lines are added;
// Add — every line is added;
// Replace — the year's records are replaced by the file's.
// A quarterly import replaces the quarters it holds, whatever the mode.
enum class ImportMode { Update, Add, Replace };
// "Обновить и добавить", "Добавить", "Заменить".
QString importModeName(ImportMode mode);

// The columns a table may have, by their titles, in the order of the templates.
QStringList importColumnTitles(bool quarterly);

// What the table says, checked line by line before anything is written.
struct ImportPlan {
    struct Line {
        int line = 0;
        QString site, address, source, name;
        int code = 0, quarter = 0, type = 0, group = 0;
        // norms ПДВ, ВСВ; actual all, ПДВ, ВСВ, СЛВ; cleaning: entered, caught, utilised
        std::optional<double> figures[9];
        bool present[9] = {}; // the file has the figure's column
        QString hydrocarbon, hard, los;
    };
    bool quarterly = false;
    int tableLines = 0;         // the lines of the table below its header
    QList<Line> lines;          // those read (a line of the wrong length is not)
    QList<ImportProblem> problems;
    QStringList ignoredColumns; // titles the import does not know: named, not read
    QList<int> quarters;        // a quarterly table: the quarters it holds
};

// quarter: the quarter of a quarterly table without a "Квартал" column (null: such a table
// is refused). Throws DbError when the header lacks the needed columns.
ImportPlan planImport(const QSqlDatabase &service, const ImportTable &table, bool quarterly, std::optional<int> quarter);

// What an import would do: lines added, records updated, lines refused (with every
// problem, those of the matching included).
struct ImportCounts {
    int add = 0, update = 0, refused = 0;
    QList<ImportProblem> problems;
};
ImportCounts countImport(const QSqlDatabase &data, qint64 idYear, const ImportPlan &plan, ImportMode mode);
// Whether the year already has annual substance records.
bool yearHasRecords(const QSqlDatabase &data, qint64 idYear);

struct ImportResult {
    int records = 0, updated = 0, sitesAdded = 0, sourcesAdded = 0;
    QList<int> quarters;            // the quarters a quarterly import replaced
    QList<ImportProblem> problems;  // all of them; nothing was imported when there are any
    QStringList ignoredColumns;
    bool cancelled = false;         // the user stopped it; nothing changed
};

// Writes a plan in one transaction: all or nothing. A plan with problems writes nothing and
// returns them; the progress callback may cancel (nothing changes then).
ImportResult applyImport(const QSqlDatabase &data, qint64 idYear, const ImportPlan &plan, ImportMode mode,
                         const std::function<bool(int done, int total)> &progress = {});

// Plans and writes in one call (the current quarter for a quarterly table without quarters).
ImportResult importInventory(const QSqlDatabase &data, const QSqlDatabase &service, qint64 idYear, int currentQuarter,
                             const ImportTable &table, bool quarterly, ImportMode mode = ImportMode::Add,
                             const std::function<bool(int done, int total)> &progress = {});

// Which quarters a quarterly table holds (its "Квартал" column, or the current quarter).
QList<int> quartersOf(const ImportTable &table, int currentQuarter);

} // namespace kal
