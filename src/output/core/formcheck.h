#pragma once
#include <QList>
#include <QString>

namespace kal {

struct ReportData;

// A ratio of the form that does not hold: an error (the reception software or the inspector
// refuses the form) or a warning (it holds for a form computed from the inventory; a
// difference must be explainable). Section 0 is the urgent-form table; the requisites of
// the title page and of the signature block are a section of their own.
struct CheckFinding {
    static constexpr int Requisites = -1;

    bool error = true;
    int section = 0;
    int row = 0;
    QString column; // the form column's label ("7"), empty when the finding is about a row
    QString field;  // the stored field of that column, for showing the cell
    QString text;   // what fails, with the values, in plain Russian

    QString kind() const;
    // Where it is: "раздел 1", "срочная форма", "реквизиты".
    QString place() const;
    // "Ошибка: раздел 1, строка 101, графа 7: …" — one line of the check's report.
    QString line() const;
};

// The control ratios of the full form over what would be exported: empty cells count as 0,
// the not-applicable mark as no cell. Figures are compared at the precision they are kept
// to; a total against its rows allows for the rounding of each row. Errors first, in the
// order of the sections; the requisites come first of all. Where the data carry a compared
// form (addComparedYear), warnings between periods follow: rows of section 1 (column 7) and of
// section 2 that changed beyond the threshold, required substances reported then and missing now.
QList<CheckFinding> checkForm(const ReportData &data, int nitricOxideRule);
// The urgent form's requisites and its table's ratios.
QList<CheckFinding> checkExpress(const ReportData &data);

int errorCount(const QList<CheckFinding> &findings);

} // namespace kal
