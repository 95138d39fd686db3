/*
 * Two file-level helpers. QuietStandardError points descriptor 2 at /dev/null for as long as it
 * lives, then puts the saved descriptor back. replaceFileWith renames a temporary file over its
 * target and turns any failure into DbError.
 */
#include "replacefile.h"
#include "dberror.h"
#include <QFile>
#include <filesystem>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace kal {

QuietStandardError::QuietStandardError()
{
    // Flushed first so text already buffered still reaches the real stream and not /dev/null.
    std::fflush(stderr);
    m_saved = ::dup(2);
    const int nothing = ::open("/dev/null", O_WRONLY);
    if (nothing >= 0) {
        ::dup2(nothing, 2);
        ::close(nothing);
    }
}

QuietStandardError::~QuietStandardError()
{
    std::fflush(stderr);
    if (m_saved >= 0) {
        ::dup2(m_saved, 2);
        ::close(m_saved);
    }
}


void replaceFileWith(const QString &temporary, const QString &path)
{
    std::error_code e;
    std::filesystem::rename(std::filesystem::path(QFile::encodeName(temporary).constData()),
                            std::filesystem::path(QFile::encodeName(path).constData()), e);
    if (e) {
        QFile::remove(temporary);
        throw DbError(QStringLiteral("Не удалось сохранить файл «%1»: он открыт в другой программе или недоступен для "
                                     "записи. Закройте его и повторите сохранение.")
                          .arg(path));
    }
}

} // namespace kal
