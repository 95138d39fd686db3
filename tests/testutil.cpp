#include "testutil.h"
#include "organisations/formaddyear.h"
#include "organisations/formchooseorg.h"
#include "shell/dialogs.h"
#include "shell/mainform.h"
#include <QCheckBox>
#include <QLineEdit>
#include <QToolButton>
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

Gui::Gui()
{
    program = std::make_unique<Program>(folder.path());
    program->chooseOrg->FormShow();
}

Gui::~Gui() = default;

TMF *Gui::mf() const { return program->mf; }
TDM *Gui::dm() const { return program->dm.get(); }

QToolButton *Gui::button(const char *name) const
{
    QToolButton *b = mf()->findChild<QToolButton *>(QString::fromLatin1(name));
    if (!b)
        qFatal("no button %s", name);
    return b;
}

void Gui::addAndChoose(const QString &name)
{
    program->addOrg->EditNameNewOrg->setText(name);
    program->addOrg->b_applyAddOrgClick();
    program->chooseOrg->sBB_chooseClick();
}

QString Gui::addYear(const QString &year, bool copy)
{
    const int before = Dlg::shown().size();
    program->addYear->EditNameNewYear->setText(year);
    program->addYear->sCheckCopyFromOrgData->setChecked(copy);
    program->addYear->b_applyAddYearClick();
    return Dlg::shown().size() > before ? Dlg::shown().last().text : QString();
}

QVariant Gui::value(const QString &sql, const QVariantList &params) const { return scalar(db(), sql, params); }

QString lastMessage() { return Dlg::shown().isEmpty() ? QString() : Dlg::shown().last().text; }

} // namespace kal::test
