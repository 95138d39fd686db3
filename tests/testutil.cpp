#include "testutil.h"
#include "shell/dialogs.h"
#include "store/firebirdenv.h"
#include "store/sql.h"
#include <QFile>
#include <QLocale>
#include <QtTest>

namespace kal::test {

void initTestEnvironment()
{
    ensureFirebirdLock();
    Dlg::setTestMode(true);
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
}

QString ProgramFolder::shippedFolder() { return QStringLiteral(KALVORA_PROGRAM_DIR); }

ProgramFolder::ProgramFolder()
{
    for (const QString &name : {DataFileName, ServiceFileName}) {
        const QString to = m_dir.filePath(name);
        if (!QFile::copy(shippedFolder() + QLatin1Char('/') + name, to))
            qFatal("cannot copy %s", qPrintable(name));
        QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
}

Store::Store()
{
    dm = std::make_unique<TDM>(&state);
    const ConnectResult r = dm->connectToBase(folder.path(), QStringLiteral("9.9.9.9"));
    if (!r.ok)
        qFatal("connect failed: %s", qPrintable(r.error));
}

int Store::addOrgAndYear(const QString &org, int year)
{
    QSqlQuery q = execSql(db(), QStringLiteral("insert into ORGANIZATIONS (NAME) values (?) returning \"_ID_ORG\""), {org});
    q.next();
    const int idOrg = q.value(0).toInt();
    QSqlQuery y = execSql(db(), QStringLiteral("insert into YEARS (ID_ORG, \"YEAR\") values (?, ?) returning \"_ID_YEAR\""),
                          {idOrg, year});
    y.next();
    state.idOrg = idOrg;
    state.idYear = y.value(0).toInt();
    return state.idYear;
}

} // namespace kal::test
