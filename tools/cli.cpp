// Command-line access to the program folder's databases, without a window.
// Usage: kalvora-cli FOLDER COMMAND [ARGUMENTS]
//   check          connect as the program does and print the versions
//   organisations  list the organisations (key and name)
// Every command checks its arguments before it opens a database; a failure prints a
// Russian message on standard error, exits with status 1 and changes nothing.
#include "store/dberror.h"
#include "store/firebirdenv.h"
#include "store/tdm.h"
#include "version.h"
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <functional>

namespace {

struct CliCommand {
    const char *name;
    const char *usage;
    int arguments; // after the command's name
    std::function<void(kal::TDM &dm, const QStringList &args)> run;
};

void say(const QString &text) { std::fprintf(stderr, "%s\n", qPrintable(text)); }

const QList<CliCommand> &commands()
{
    static const QList<CliCommand> list = {
        {"check", "check", 0,
         [](kal::TDM &dm, const QStringList &) {
             std::printf("program %s\nbase %s\n", qPrintable(dm.state()->programVersion),
                         qPrintable(dm.state()->baseVersion));
         }},
        {"organisations", "organisations", 0,
         [](kal::TDM &dm, const QStringList &) {
             for (int i = 0; i < dm.DataSetOrg->rowCount(); ++i)
                 std::printf("%lld\t%s\n", dm.DataSetOrg->value(i, "_ID_ORG").toLongLong(),
                             qPrintable(dm.DataSetOrg->value(i, "NAME").toString()));
         }},
    };
    return list;
}

QString usage()
{
    QStringList lines{QStringLiteral("Использование: kalvora-cli ПАПКА_ПРОГРАММЫ КОМАНДА [АРГУМЕНТЫ]"),
                      QStringLiteral("Команды:")};
    for (const CliCommand &c : commands())
        lines << QStringLiteral("  ") + QString::fromLatin1(c.usage);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2) {
        say(usage());
        return 1;
    }
    const QString folder = args[0];
    const CliCommand *command = nullptr;
    for (const CliCommand &c : commands())
        if (args[1] == QLatin1String(c.name))
            command = &c;
    if (!command) {
        say(QStringLiteral("Неизвестная команда «%1».").arg(args[1]));
        say(usage());
        return 1;
    }
    const QStringList rest = args.mid(2);
    if (rest.size() != command->arguments) {
        say(QStringLiteral("Неверное число аргументов команды «%1».").arg(args[1]));
        say(QStringLiteral("Использование: kalvora-cli ПАПКА_ПРОГРАММЫ ") + QString::fromLatin1(command->usage));
        return 1;
    }
    if (!QFileInfo(folder).isDir()) {
        say(QStringLiteral("Папка программы «%1» не найдена.").arg(folder));
        return 1;
    }
    kal::ensureFirebirdLock();
    kal::WorkingState state;
    kal::TDM dm(&state);
    const kal::ConnectResult r = dm.connectToBase(folder, QStringLiteral(KALVORA_VERSION));
    if (!r.ok) {
        say(QStringLiteral("Не удалось установить соединение с базой данных. Проверьте правильность имени и типа файла."));
        say(r.cause.isEmpty() ? r.error : r.cause);
        return 1;
    }
    try {
        command->run(dm, rest);
    } catch (const kal::DbError &e) {
        say(e.message());
        return 1;
    }
    return 0;
}
