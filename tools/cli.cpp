// Command-line access to the program folder's databases, without a window.
// Usage: kalvora-cli [program folder] <command>
//   check          connect as the program does and print the versions
//   organisations  list the organisations
#include "store/firebirdenv.h"
#include "store/tdm.h"
#include "version.h"
#include <QCoreApplication>
#include <QDir>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString folder = QCoreApplication::applicationDirPath();
    if (args.size() == 2)
        folder = args.takeFirst();
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: kalvora-cli [program folder] check|organisations\n");
        return 2;
    }
    kal::ensureFirebirdLock();
    int rc = 0;
    {
        kal::WorkingState state;
        kal::TDM dm(&state);
        const kal::ConnectResult r = dm.connectToBase(folder, QStringLiteral(KALVORA_VERSION));
        if (!r.ok) {
            std::fprintf(stderr, "%s\n%s\n",
                         "Не удалось установить соединение с базой данных. Проверьте правильность имени и типа файла.",
                         qPrintable(r.error));
            return 1;
        }
        if (args.first() == QLatin1String("check")) {
            std::printf("program %s\nbase %s\n", qPrintable(state.programVersion), qPrintable(state.baseVersion));
        } else if (args.first() == QLatin1String("organisations")) {
            for (int i = 0; i < dm.DataSetOrg->rowCount(); ++i)
                std::printf("%d\t%s\n", dm.DataSetOrg->value(i, "_ID_ORG").toInt(),
                            qPrintable(dm.DataSetOrg->value(i, "NAME").toString()));
        } else {
            std::fprintf(stderr, "unknown command %s\n", qPrintable(args.first()));
            rc = 2;
        }
    }
    return rc;
}
