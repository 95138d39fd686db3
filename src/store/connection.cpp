/*
 * Checks and parses the settings for reaching a Firebird server. serverName() builds the server
 * name that connections use. problem() checks the fields in a fixed order and returns the first
 * complaint as Russian text. parseServer() splits "HOST[/PORT]:DATA" and writes the fields only
 * once the whole text is accepted.
 */
#include "connection.h"
#include <QRegularExpression>

namespace kal {

QString ConnectionSettings::serverName() const
{
    // Port 0 stands for the server's usual port and is left out. Host "fb" with port 3050 gives
    // "fb/3050"; with port 0 it gives "fb".
    return port > 0 ? host + QLatin1Char('/') + QString::number(port) : host;
}

QString ConnectionSettings::problem() const
{
    // Embedded mode uses none of the server fields, so nothing can be wrong with them.
    if (!server)
        return {};
    if (host.trimmed().isEmpty())
        return QStringLiteral("Не указан сервер Firebird (имя компьютера или его адрес).");
    static const QRegularExpression hostPattern(QStringLiteral("^[A-Za-z0-9._:-]+$"));
    // The pattern is matched against the trimmed host, but the message quotes the host as it was
    // typed.
    if (!hostPattern.match(host.trimmed()).hasMatch())
        return QStringLiteral("Имя сервера «%1» записано неверно: допустимы латинские буквы, цифры, точка и дефис.")
            .arg(host);
    // Port 0 passes this check, because it means the server's usual port.
    if (port < 0 || port > 65535)
        return QStringLiteral("Порт сервера должен быть числом от 1 до 65535.");
    if (data.trimmed().isEmpty())
        return QStringLiteral("Не указана база данных на сервере (псевдоним или путь к файлу 2TP_AIR_DATA.FDB).");
    if (service.trimmed().isEmpty())
        return QStringLiteral("Не указана справочная база на сервере (псевдоним или путь к файлу 2TP_AIR_SERVICE.FDB).");
    if (user.trimmed().isEmpty())
        return QStringLiteral("Не указано имя пользователя для подключения к серверу.");
    return {};
}

bool ConnectionSettings::parseServer(const QString &text, QString *error)
{
    // host[/port]:database — the database may itself hold a colon (a Windows path on the
    // server), so the host ends at the first one.
    const int colon = text.indexOf(QLatin1Char(':'));
    // A colon at position 0 leaves no host, and a colon as the last character leaves no database.
    // "fbserver/3050:kalvora_data" has its colon at 13 and passes.
    if (colon <= 0 || colon == text.size() - 1) {
        *error = QStringLiteral("Сервер указывается в виде СЕРВЕР[/ПОРТ]:БАЗА, например «fbserver/3050:kalvora_data»; "
                                "указано «%1».")
                     .arg(text);
        return false;
    }
    QString where = text.left(colon);
    int p = 0;
    // For "fbserver/3050", the slash is at 8, p becomes 3050 and where becomes "fbserver".
    if (const int slash = where.indexOf(QLatin1Char('/')); slash >= 0) {
        bool ok = false;
        p = where.mid(slash + 1).toInt(&ok);
        if (!ok || p <= 0 || p > 65535) {
            *error = QStringLiteral("Порт сервера «%1» должен быть числом от 1 до 65535.").arg(where.mid(slash + 1));
            return false;
        }
        where = where.left(slash);
    }
    // This is reached only after every check has passed, so a failed parse leaves host, port and
    // data as they were. service and user are never touched here.
    host = where;
    port = p;
    data = text.mid(colon + 1);
    return true;
}

} // namespace kal
