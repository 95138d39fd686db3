/*
 * Reads and writes the program folder's settings.ini through QSettings in INI format, with a new
 * QSettings object for each call. Each load reads its key as text and trims it, then falls back to
 * a default or clamps the value when the key is missing or not a number. Each save goes through
 * writeSettings, which checks write access first and reports a failure in *error. Keys are written
 * as "Section/Key", which the INI format stores as key Key in section [Section], the same place
 * the loads read from.
 */
#include "settingsfile.h"
#include "store/autobackup.h"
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
    // Any text that is not an integer reads as 1, the same value the missing key gets.
    int value = ini.value(QStringLiteral("2TP_Form_Air/calcNitricOxide"), QStringLiteral("1"))
                    .toString().trimmed().toInt(&ok);
    if (!ok)
        value = 1;
    NitricOxideSetting s;
    // Clamped to the radio group's items: for example "5" gives 1 and "-3" gives -1, while 0 and 1
    // stay as they are.
    s.selectedIndex = value > 1 ? 1 : value < 0 ? -1 : value;
    s.rule = s.selectedIndex;
    return s;
}

// Writes keys with their values; false with a message when the file cannot be written.
static bool writeSettings(const QString &programFolder, const QList<std::pair<QString, QString>> &values, QString *error)
{
    const QString path = settingsPath(programFolder);
    const QFileInfo info(path);
    // Write access is checked beforehand, on the file when it exists and otherwise on the folder
    // it would be created in, so the message can name the cause.
    if ((info.exists() && !info.isWritable()) || (!info.exists() && !QFileInfo(programFolder).isWritable())) {
        *error = QObject::tr("Не удалось сохранить настройки в файл \"%1\": нет доступа на запись.")
                     .arg(QDir::toNativeSeparators(path));
        return false;
    }
    QSettings ini(path, QSettings::IniFormat);
    for (const auto &[key, value] : values)
        ini.setValue(key, value);
    // sync writes the file at once, so its status can be checked before returning.
    ini.sync();
    if (ini.status() != QSettings::NoError) {
        *error = QObject::tr("Не удалось сохранить настройки в файл \"%1\".").arg(QDir::toNativeSeparators(path));
        return false;
    }
    return true;
}

static bool writeSetting(const QString &programFolder, const QString &key, const QString &value, QString *error)
{
    return writeSettings(programFolder, {{key, value}}, error);
}

ConnectionSettings loadConnectionSettings(const QString &programFolder)
{
    QSettings ini(settingsPath(programFolder), QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("Connection"));
    ConnectionSettings c;
    // Any Mode other than "server", in any letter case, means local; so does a missing key.
    c.server = ini.value(QStringLiteral("Mode")).toString().trimmed().compare(QLatin1String("server"), Qt::CaseInsensitive) == 0;
    c.host = ini.value(QStringLiteral("Host")).toString().trimmed();
    c.port = ini.value(QStringLiteral("Port")).toString().trimmed().toInt();
    c.data = ini.value(QStringLiteral("Data"), QStringLiteral("kalvora_data")).toString().trimmed();
    c.service = ini.value(QStringLiteral("Service"), QStringLiteral("kalvora_service")).toString().trimmed();
    c.user = ini.value(QStringLiteral("User")).toString().trimmed();
    return c;
}

bool saveConnectionSettings(const QString &programFolder, const ConnectionSettings &c, QString *error)
{
    return writeSettings(programFolder,
                         {{QStringLiteral("Connection/Mode"), c.server ? QStringLiteral("server") : QStringLiteral("local")},
                          {QStringLiteral("Connection/Host"), c.host.trimmed()},
                          {QStringLiteral("Connection/Port"), c.port > 0 ? QString::number(c.port) : QString()},
                          {QStringLiteral("Connection/Data"), c.data.trimmed()},
                          {QStringLiteral("Connection/Service"), c.service.trimmed()},
                          {QStringLiteral("Connection/User"), c.user.trimmed()}},
                         error);
}

bool saveNitricOxideSetting(const QString &programFolder, int index, QString *error)
{
    return writeSetting(programFolder, QStringLiteral("2TP_Form_Air/calcNitricOxide"), QString::number(index), error);
}

int loadBackupsKept(const QString &programFolder)
{
    QSettings ini(settingsPath(programFolder), QSettings::IniFormat);
    bool ok = false;
    const int kept = ini.value(QStringLiteral("Backups/kept")).toString().trimmed().toInt(&ok);
    // A number below 1 becomes 1 (for example "0" or "-5" gives 1); a missing key or text that is
    // not a number gives DefaultBackupsKept.
    return ok ? qMax(1, kept) : DefaultBackupsKept;
}

bool saveBackupsKept(const QString &programFolder, int kept, QString *error)
{
    // Clamped as on reading, so the file never holds less than 1.
    return writeSetting(programFolder, QStringLiteral("Backups/kept"), QString::number(qMax(1, kept)), error);
}

double loadChangeThreshold(const QString &programFolder)
{
    QSettings ini(settingsPath(programFolder), QSettings::IniFormat);
    // Written with a point; a comma typed by hand is read too.
    QString text = ini.value(QStringLiteral("2TP_Form_Air/compareThreshold")).toString().trimmed();
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = text.toDouble(&ok);
    // Out-of-range and non-finite values also fall back: "12,5" gives 12.5, while "1500" or "-1"
    // gives DefaultChangeThreshold.
    return ok && std::isfinite(v) && v >= 0 && v <= MaxChangeThreshold ? v : DefaultChangeThreshold;
}

bool saveChangeThreshold(const QString &programFolder, double percent, QString *error)
{
    // Written with up to 12 significant digits; QString::number always uses a point, whatever the
    // locale.
    return writeSetting(programFolder, QStringLiteral("2TP_Form_Air/compareThreshold"), QString::number(percent, 'g', 12), error);
}

} // namespace kal
