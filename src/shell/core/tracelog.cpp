/*
 * Appends lines to Log.txt, opening and closing the file for each line so that every line reaches
 * the file at once; nothing is done while the log is disabled.
 */
#include "tracelog.h"
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTime>

namespace kal {

QString TraceLog::path() const { return QDir(m_folder).filePath(QStringLiteral("Log.txt")); }

void TraceLog::writeLine(const QString &line)
{
    if (!m_enabled)
        return;
    QFile f(path());
    if (!f.open(QIODevice::Append | QIODevice::Text) && !f.open(QIODevice::Append | QIODevice::Text))
        return; // a log that cannot be opened is dropped
    // Each line ends with a space before the newline and is written in the local 8-bit encoding.
    f.write((line + QStringLiteral(" \n")).toLocal8Bit());
}

void TraceLog::write(const QString &message)
{
    if (!m_enabled)
        return;
    // Each message is prefixed with the current time in the locale's long format.
    writeLine(QLocale().toString(QTime::currentTime(), QLocale::LongFormat) + QLatin1Char(' ') + message);
}

void TraceLog::separator()
{
    writeLine(QString(70, QLatin1Char('-')));
}

} // namespace kal
