#pragma once
#include <QString>

namespace kal {

struct ReportData;

// What is written: the full form or the urgent one, in the layout of an edition year
// (2014, 2015 or 2016).
struct ReportOptions {
    bool urgent = false;
    int edition = 2016;
};

// Writes the report as an Excel workbook, sheet by sheet as the printed blank: "стр.1" …
// "стр.5" (the urgent form "стр.1", "стр.2"). The workbook is written beside the target and
// renamed into place, so a failure leaves no half-written file and keeps the previous one.
// Throws DbError with a Russian message.
void writeReportWorkbook(const ReportData &data, const ReportOptions &options, const QString &path);

} // namespace kal
