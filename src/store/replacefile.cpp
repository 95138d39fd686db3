#include "replacefile.h"
#include "dberror.h"
#include <QFile>
#include <filesystem>

namespace kal {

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
