#include "settingsfile.h"
#include "sections/core/comparison.h"
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <cmath>

namespace kal {

QString settingsPath(const QString &programFolder)
{
    return QDir(programFolder).filePath(QStringLiteral("settings.ini"));
}

NitricOxideSetting loadNitricOxideSetting(const QString &programFolder)
{
    QSettings ini(settingsPath(programFolder), QSettings::IniFormat);
    bool ok = false;
    int value = ini.value(QStringLiteral("2TP_Form_Air/calcNitricOxide"), QStringLiteral("1"))
                    .toString().trimmed().toInt(&ok);
    if (!ok)
        value = 1;
    NitricOxideSetting s;
    s.selectedIndex = value > 1 ? 1 : value < 0 ? -1 : value;
    s.rule = s.selectedIndex;
    return s;
}

// Writes one key of the program's section; false with a message when the file cannot be written.
static bool saveSetting(const QString &programFolder, const QString &key, const QString &value, QString *error)
{
    const QString path = settingsPath(programFolder);
    const QFileInfo info(path);
    if ((info.exists() && !info.isWritable()) || (!info.exists() && !QFileInfo(programFolder).isWritable())) {
        *error = QObject::tr("Не удалось сохранить настройки в файл \"%1\": нет доступа на запись.")
                     .arg(QDir::toNativeSeparators(path));
        return false;
    }
    QSettings ini(path, QSettings::IniFormat);
    ini.setValue(QStringLiteral("2TP_Form_Air/") + key, value);
    ini.sync();
    if (ini.status() != QSettings::NoError) {
        *error = QObject::tr("Не удалось сохранить настройки в файл \"%1\".").arg(QDir::toNativeSeparators(path));
        return false;
    }
    return true;
}

bool saveNitricOxideSetting(const QString &programFolder, int index, QString *error)
{
    return saveSetting(programFolder, QStringLiteral("calcNitricOxide"), QString::number(index), error);
}

double loadChangeThreshold(const QString &programFolder)
{
    QSettings ini(settingsPath(programFolder), QSettings::IniFormat);
    // Written with a point; a comma typed by hand is read too.
    QString text = ini.value(QStringLiteral("2TP_Form_Air/compareThreshold")).toString().trimmed();
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok && std::isfinite(v) && v >= 0 && v <= MaxChangeThreshold ? v : DefaultChangeThreshold;
}

bool saveChangeThreshold(const QString &programFolder, double percent, QString *error)
{
    return saveSetting(programFolder, QStringLiteral("compareThreshold"), QString::number(percent, 'g', 12), error);
}

} // namespace kal
