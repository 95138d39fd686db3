#pragma once
#include <QList>
#include <QString>

namespace kal {

struct ReportData;

// What is written: the full form or the urgent one, in the layout of an edition year
// (2014, 2015, 2016; the full form also 2018, the blank of Rosstat's order № 661).
struct ReportOptions {
    bool urgent = false;
    int edition = 2016;
    // The full form also gets the sheet "Сравнение с <year>" after its own, when the data carry
    // a compared form (addComparedYear).
    bool comparison = false;
};

// The editions of a form, oldest first, and the name of each as the export dialog lists it.
QList<int> formEditions(bool urgent);
QString editionName(int edition);
// The edition in force for a reporting year: the 2018 blank from the report on 2018 on.
int defaultEdition(int year, bool urgent);

// Writes the report as an Excel workbook, sheet by sheet as the printed blank: "стр.1" …
// "стр.5" (the urgent form "стр.1", "стр.2"), and the comparison sheet when asked for. The workbook is written beside the target and
// renamed into place, so a failure leaves no half-written file and keeps the previous one.
// Throws DbError with a Russian message.
void writeReportWorkbook(const ReportData &data, const ReportOptions &options, const QString &path);

} // namespace kal
