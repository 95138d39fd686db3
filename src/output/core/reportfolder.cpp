/*
 * Builds the paths where reports are saved: program folder / "Отчеты" / INN-KPP / year, with a
 * file name for each form and site. Every text taken from the data passes through safeFileName
 * first, so it cannot add path levels.
 */
#include "reportfolder.h"
#include <QDir>
#include <QFileInfo>

namespace kal {

QString safeFileName(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        static const QString forbidden = QStringLiteral("/\\:*?\"<>|");
        // Characters below code 32 and the listed ones each become "_", so "a/b:c" turns into
        // "a_b_c". The length stays the same.
        out += (c.unicode() < 32 || forbidden.contains(c)) ? QLatin1Char('_') : c;
    }
    return out;
}

QString organisationFolderName(const QString &inn, const QString &kpp)
{
    QString name = (inn.isEmpty() ? QStringLiteral("Без ИНН") : safeFileName(inn)) + QLatin1Char('-')
                   + (kpp.isEmpty() ? QStringLiteral("Без КПП") : safeFileName(kpp));
    // A trailing dot or blank is dropped by some file systems; a name of dots climbs up.
    while (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        name[name.size() - 1] = QLatin1Char('_');
    return name;
}

QString reportFolder(const QString &programFolder, const QString &inn, const QString &kpp, int year)
{
    return QDir(programFolder).filePath(QStringLiteral("Отчеты/%1/%2").arg(organisationFolderName(inn, kpp)).arg(year));
}

QString reportFileName(bool urgent, int year, const QString &site)
{
    const QString form = urgent ? QStringLiteral("2-ТП-воздух (срочная) %1").arg(year) : QStringLiteral("2-ТП (воздух) %1").arg(year);
    if (site.trimmed().isEmpty())
        return form + QStringLiteral(".xlsx");
    // simplified collapses runs of whitespace. The name is then cut to 100 characters and stripped
    // of trailing dots before ".xlsx" is added.
    QString name = safeFileName(site.simplified()).left(100);
    while (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    return QStringLiteral("%1 - %2.xlsx").arg(form, name);
}

QString existingReportFolder(const QString &programFolder, const QString &inn, const QString &kpp, int year)
{
    const QString folder = reportFolder(programFolder, inn, kpp, year);
    // Returns an empty string when that path is not an existing directory.
    return QFileInfo(folder).isDir() ? folder : QString();
}

} // namespace kal
