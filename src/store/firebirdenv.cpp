#include "firebirdenv.h"
#include <QDir>
#include <clocale>
#include <cstring>
#include <langinfo.h>
#include <unistd.h>

namespace kal {

QString ensureFirebirdLock()
{
    // The engine takes file names in the process's character set: under a locale that is
    // missing or not UTF-8 ("C"), a folder named in Cyrillic could not be reached. The program
    // formats its texts and figures itself, so it runs under C.UTF-8 then.
    std::setlocale(LC_ALL, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {
        qputenv("LC_ALL", "C.UTF-8");
        std::setlocale(LC_ALL, "");
    }
    QString dir = qEnvironmentVariable("FIREBIRD_LOCK");
    if (dir.isEmpty()) {
        dir = QDir::tempPath() + QStringLiteral("/firebird-") + QString::number(getuid());
        qputenv("FIREBIRD_LOCK", QFile::encodeName(dir));
    }
    QDir().mkpath(dir);
    return dir;
}

} // namespace kal
