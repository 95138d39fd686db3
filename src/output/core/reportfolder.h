#pragma once
#include <QString>

namespace kal {

// The organisation part of the report folder: INN, "-", KPP as stored ("Без ИНН", "Без КПП"
// when empty). Characters a file name cannot hold, and a name of dots only, become "_", so
// the part always names one folder inside "Отчеты".
QString organisationFolderName(const QString &inn, const QString &kpp);

// program folder / "Отчеты" / organisation part / year.
QString reportFolder(const QString &programFolder, const QString &inn, const QString &kpp, int year);

// The report's file name inside its folder; a report of one site carries the site's name.
QString reportFileName(bool urgent, int year, const QString &site = QString());
// A text with the characters a file name cannot hold replaced by "_".
QString safeFileName(const QString &text);

// The folder that exists among the report folder's levels, stopping at the first missing
// one: the report folder itself when it exists, otherwise empty.
QString existingReportFolder(const QString &programFolder, const QString &inn, const QString &kpp, int year);

} // namespace kal
