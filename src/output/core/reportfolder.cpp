#include "reportfolder.h"
#include <QDir>
#include <QFileInfo>

namespace kal {

static QString safePart(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        static const QString forbidden = QStringLiteral("/\\:*?\"<>|");
        out += (c.unicode() < 32 || forbidden.contains(c)) ? QLatin1Char('_') : c;
    }
    return out;
}

QString organisationFolderName(const QString &inn, const QString &kpp)
{
    QString name = (inn.isEmpty() ? QStringLiteral("Без ИНН") : safePart(inn)) + QLatin1Char('-')
                   + (kpp.isEmpty() ? QStringLiteral("Без КПП") : safePart(kpp));
    // A trailing dot or blank is dropped by some file systems; a name of dots climbs up.
    while (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        name[name.size() - 1] = QLatin1Char('_');
    return name;
}

QString reportFolder(const QString &programFolder, const QString &inn, const QString &kpp, int year)
{
    return QDir(programFolder).filePath(QStringLiteral("Отчеты/%1/%2").arg(organisationFolderName(inn, kpp)).arg(year));
}

QString reportFileName(bool urgent, int year)
{
    return (urgent ? QStringLiteral("2-ТП-воздух (срочная) %1.xlsx") : QStringLiteral("2-ТП (воздух) %1.xlsx")).arg(year);
}

QString existingReportFolder(const QString &programFolder, const QString &inn, const QString &kpp, int year)
{
    const QString folder = reportFolder(programFolder, inn, kpp, year);
    return QFileInfo(folder).isDir() ? folder : QString();
}

} // namespace kal
