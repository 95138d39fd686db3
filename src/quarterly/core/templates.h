#pragma once
#include <QString>

namespace kal {

// Writes an Excel workbook with the header row of an import table and one example line:
// quarterly (with "Квартал") or annual (with the source's kind and group and the cleaning
// figures). Written under a temporary name and renamed into place; throws DbError with a
// message when the file cannot be written.
void writeImportTemplate(const QString &path, bool quarterly);

} // namespace kal
