#include "firebirdenv.h"
#include <QDir>
#include <unistd.h>

namespace kal {

QString ensureFirebirdLock()
{
    QString dir = qEnvironmentVariable("FIREBIRD_LOCK");
    if (dir.isEmpty()) {
        dir = QDir::tempPath() + QStringLiteral("/firebird-") + QString::number(getuid());
        qputenv("FIREBIRD_LOCK", QFile::encodeName(dir));
    }
    QDir().mkpath(dir);
    return dir;
}

} // namespace kal
