#pragma once
// Small table files made on the spot.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

namespace kal::fixtures {

inline QString writeFile(const QDir &dir, const QString &name, const QByteArray &bytes)
{
    QFile f(dir.filePath(name));
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return {};
    return f.fileName();
}

} // namespace kal::fixtures
