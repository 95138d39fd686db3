#pragma once
#include <QList>
#include <QString>
#include <QStringList>

namespace kal {

// RFC 4180 reader with a chosen separator: quoted fields may hold the separator,
// doubled quotes and line breaks. Returns the records; a trailing empty line is skipped.
QList<QStringList> parseCsv(const QString &text, QChar separator = QLatin1Char(';'));

} // namespace kal
