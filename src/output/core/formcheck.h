#pragma once
#include <QList>
#include <QString>

namespace kal {

struct ReportData;

// A ratio of the form that does not hold: an error (the reception software refuses the
// form) or a warning (it holds for a form computed from the inventory; a difference must be
// explainable). Section 0 is the urgent-form table.
struct CheckFinding {
    bool error = true;
    int section = 0;
    int row = 0;
    QString column; // the form column's label ("7"), empty when the finding is about a row
    QString field;  // the stored field of that column, for showing the cell
    QString text;   // what fails, with the values, in plain Russian

    QString kind() const;
    // "Ошибка: раздел 1, строка 101, графа 7: …" — one line of the check's report.
    QString line() const;
};

// The control ratios of the full form over what would be exported: empty cells count as 0,
// the not-applicable mark as no cell, a tolerance of half a unit of the last shown decimal.
// Errors first, in the order of the sections.
QList<CheckFinding> checkForm(const ReportData &data, int nitricOxideRule);
// The urgent-form table's ratios.
QList<CheckFinding> checkExpress(const ReportData &data);

int errorCount(const QList<CheckFinding> &findings);

} // namespace kal
