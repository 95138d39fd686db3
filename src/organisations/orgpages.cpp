/*
 * Builds the two read-only ribbon pages, Организация and Отчетный период. They share one layout of
 * requisite groups and refresh from the database when the workspace reports a new organisation or
 * year. Their ribbon commands open the editing and year dialogs, and after an accepted edit the
 * page reloads the affected working copy and its own fields. The period page also shows the year
 * list bound to DataSetOrgYears, but it intercepts clicks on the list so that a click opens the
 * year chooser instead of moving the highlight.
 */
#include "orgpages.h"
#include "core/requisites.h"
#include "formaddyear.h"
#include "formchooseorg.h"
#include "formorg.h"
#include "formyears.h"
#include "grid/gridviews.h"
#include "shell/dialogs.h"
#include "shell/ribbon.h"
#include "shell/widgets.h"
#include "store/tdm.h"
#include <QEvent>
#include <array>
#include <QFormLayout>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QStyle>
#include <QToolButton>

namespace kal {

// Makes a read-only field. Unlike the editors' fields, it sets no maximum length, so stored values
// are shown in full.
static QLineEdit *shownField(QFormLayout *form, const QString &label, const char *name)
{
    auto *e = new QLineEdit;
    e->setObjectName(QString::fromLatin1(name));
    makeShownOnly(e);
    form->addRow(label, e);
    return e;
}

// The three groups of requisites both pages show, their fields named as given.
struct RequisiteFields {
    QLineEdit *name, *inn, *kpp, *address, *okpo, *post, *compiler, *phone, *email;
    QFormLayout *person;
};

// The nine object names are used in the order name, INN, KPP, address, OKPO, post, compiler,
// phone, email.
static RequisiteFields requisiteGroups(QVBoxLayout *into, const std::array<const char *, 9> &names)
{
    RequisiteFields f;
    QFormLayout *info = formGroup(into, QStringLiteral("Информация по организации"));
    f.name = shownField(info, QStringLiteral("Наименование организации:"), names[0]);
    f.inn = shownField(info, QStringLiteral("ИНН организации:"), names[1]);
    f.kpp = shownField(info, QStringLiteral("КПП организации:"), names[2]);
    f.address = shownField(info, QStringLiteral("Адрес:"), names[3]);
    QFormLayout *codes = formGroup(into, QStringLiteral("Коды формы"));
    f.okpo = shownField(codes, QStringLiteral("Код организации по ОКПО:"), names[4]);
    // The person group is returned so that the period page can add its date row to it.
    f.person = formGroup(into, QStringLiteral("Должностное лицо"));
    f.post = shownField(f.person, QStringLiteral("Должность:"), names[5]);
    f.compiler = shownField(f.person, QStringLiteral("ФИО:"), names[6]);
    f.phone = shownField(f.person, QStringLiteral("Номер телефона:"), names[7]);
    f.email = shownField(f.person, QStringLiteral("E-mail:"), names[8]);
    return f;
}

// Moving the cursor to 0 makes a long value show its beginning rather than its end.
static void showText(QLineEdit *e, const QString &text)
{
    e->setText(text);
    e->setCursorPosition(0);
}

// ---------------------------------------------------------------- OrganisationPage

OrganisationPage::OrganisationPage(Workspace *ws) : Page(ws, QStringLiteral("pageOrganisation"))
{
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(16, 12, 16, 12);
    const RequisiteFields f = requisiteGroups(
        v, {"orgName", "orgInn", "orgKpp", "orgAddress", "orgOkpo", "orgPost", "orgCompiler", "orgPhone", "orgEmail"});
    orgName = f.name;
    orgInn = f.inn;
    orgKpp = f.kpp;
    orgAddress = f.address;
    orgOkpo = f.okpo;
    orgPost = f.post;
    orgCompiler = f.compiler;
    orgPhone = f.phone;
    orgEmail = f.email;
    v->addStretch(1);
}

QList<RibbonGroup> OrganisationPage::ribbonGroups()
{
    using SP = QStyle;
    return {
        {QStringLiteral("Организация"),
         {Command{"sRB_orgControl", QStringLiteral("Менеджер организаций"),
                  QStringLiteral("Выбрать, добавить или удалить организацию"), SP::SP_DirHomeIcon,
                  [this] { sRB_orgControlClick(); }}}},
        {QStringLiteral("Редактирование"),
         {Command{"sBB_Edit", QStringLiteral("Изменить"), QStringLiteral("Редактировать реквизиты организации"),
                  SP::SP_FileDialogDetailedView, [this] { sBB_EditClick(); }, Need::Organisation}}},
    };
}

void OrganisationPage::organisationChanged()
{
    // A negative id means no organisation is current. The default-constructed requisites then
    // blank every field.
    const qint64 id = m_ws->state().idOrg;
    const OrgRequisites r = id >= 0 ? loadOrganisation(m_ws->dm()->ConnectionData(), id) : OrgRequisites();
    showText(orgName, r.name);
    showText(orgInn, r.inn);
    showText(orgKpp, r.kpp);
    showText(orgAddress, r.address);
    showText(orgOkpo, r.okpo);
    showText(orgPost, r.post);
    showText(orgCompiler, r.compiler);
    showText(orgPhone, r.phone);
    showText(orgEmail, r.email);
}

void OrganisationPage::sRB_orgControlClick()
{
    // Does nothing until setChooseOrg has handed the manager in.
    if (m_chooseOrg)
        m_chooseOrg->showModal();
}

void OrganisationPage::sBB_EditClick()
{
    // The dialog is built fresh for each edit, so it loads the organisation as stored at that
    // moment.
    TFormOrg dlg(m_ws, m_ws->owner());
    if (Dlg::exec(&dlg) != QDialog::Accepted)
        return;
    WorkingCopy *org = m_ws->dm()->DataSetOrg;
    // The organisation working copy is reopened to pick up the saved values, then put back on the
    // current organisation before the workspace refreshes.
    org->reopen();
    org->locate(QStringLiteral("_ID_ORG"), m_ws->state().idOrg);
    m_ws->refreshOrganisation();
}

// ---------------------------------------------------------------- PeriodPage

PeriodPage::PeriodPage(Workspace *ws) : Page(ws, QStringLiteral("pagePeriod"))
{
    auto *h = new QHBoxLayout(this);
    h->setContentsMargins(16, 12, 16, 12);
    auto *left = new QVBoxLayout;
    const RequisiteFields f = requisiteGroups(left, {"yearOrgName", "yearOrgInn", "yearOrgKpp", "yearAddress", "yearOkpo",
                                                     "yearPost", "yearCompiler", "yearPhone", "yearEmail"});
    yearOrgName = f.name;
    yearOrgInn = f.inn;
    yearOrgKpp = f.kpp;
    yearAddress = f.address;
    yearOkpo = f.okpo;
    yearPost = f.post;
    yearCompiler = f.compiler;
    yearPhone = f.phone;
    yearEmail = f.email;
    // The date row goes last in the person group, after E-mail.
    yearDate = shownField(f.person, QStringLiteral("Дата заполнения:"), "yearDate");
    left->addStretch(1);
    h->addLayout(left, 1);

    sPanelYearsList = new QFrame;
    sPanelYearsList->setObjectName(QStringLiteral("sPanelYearsList"));
    sPanelYearsList->setFrameShape(QFrame::StyledPanel);
    sPanelYearsList->setFixedWidth(180);
    auto *pv = new QVBoxLayout(sPanelYearsList);
    auto *label = new QLabel(QStringLiteral("Год отчетности"));
    label->setAlignment(Qt::AlignHCenter);
    pv->addWidget(label);
    DBLookupListOrgYears = new QListView;
    DBLookupListOrgYears->setObjectName(QStringLiteral("DBLookupListOrgYears"));
    DBLookupListOrgYears->setFocusPolicy(Qt::NoFocus);
    DBLookupListOrgYears->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Mouse presses on a list view reach its viewport, not the view itself, so the filter is
    // installed there.
    DBLookupListOrgYears->viewport()->installEventFilter(this);
    bindList(DBLookupListOrgYears, ws->dm()->DataSetOrgYears, QStringLiteral("YEAR"));
    // Presses on the panel's label and margins are handled the same way as presses on the list.
    sPanelYearsList->installEventFilter(this);
    pv->addWidget(DBLookupListOrgYears, 1);
    h->addWidget(sPanelYearsList);
}

QList<RibbonGroup> PeriodPage::ribbonGroups()
{
    using SP = QStyle;
    return {
        {QStringLiteral("Управление отчетными периодами"),
         {Command{"b_addYear", QStringLiteral("Добавить\r\nгод"), QStringLiteral("Добавить период отчетности"),
                  SP::SP_FileDialogNewFolder, [this] { b_addYearClick(); }, Need::Organisation},
          Command{"b_delYear", QStringLiteral("Удалить\r\nгод"), QStringLiteral("Удалить период отчетности из списка"),
                  SP::SP_TrashIcon, [this] { b_delYearClick(); }, Need::Organisation},
          Command{"sB_changeYear", QStringLiteral("Установить год"), QStringLiteral("Установить год отчетности"),
                  SP::SP_DialogApplyButton, [this] { sB_changeYearClick(); }, Need::Organisation}}},
        {QStringLiteral("Редактирование"),
         {Command{"sBB_YearEdit", QStringLiteral("Изменить"),
                  QStringLiteral("Редактировать реквизиты организации за отчетный период"),
                  SP::SP_FileDialogDetailedView, [this] { sBB_YearEditClick(); }, Need::OrganisationAndYear}}},
    };
}

void PeriodPage::organisationChanged()
{
    const qint64 id = m_ws->state().idOrg;
    const OrgRequisites r = id >= 0 ? loadOrganisation(m_ws->dm()->ConnectionData(), id) : OrgRequisites();
    showText(yearOrgName, r.name);
    showText(yearOrgInn, r.inn);
    showText(yearOrgKpp, r.kpp);
}

void PeriodPage::yearChanged()
{
    WorkingCopy *y = m_ws->dm()->DataSetOrgYears;
    // A closed working copy counts as no years.
    const int count = y->isOpen() ? y->rowCount() : 0;
    m_ws->command(QStringLiteral("b_delYear"))->setEnabled(count >= 1);
    // Deleting needs one year; choosing needs at least two, since with one year there is nothing
    // else to pick. Example: with one year, Удалить is enabled and Установить is disabled.
    m_ws->command(QStringLiteral("sB_changeYear"))->setEnabled(count >= 2);
    const qint64 id = m_ws->state().idYear;
    const YearRequisites r = id >= 0 ? loadYear(m_ws->dm()->ConnectionData(), id) : YearRequisites();
    showText(yearAddress, r.address);
    showText(yearOkpo, r.okpo);
    showText(yearPost, r.post);
    showText(yearCompiler, r.compiler);
    showText(yearPhone, r.phone);
    showText(yearEmail, r.email);
    // An invalid date, including a null one, is shown as an empty field.
    showText(yearDate, r.date.isValid() ? r.date.toString(QStringLiteral("dd.MM.yyyy")) : QString());
}

bool PeriodPage::eventFilter(QObject *o, QEvent *e)
{
    if (e->type() == QEvent::MouseButtonPress && (o == DBLookupListOrgYears->viewport() || o == sPanelYearsList)) {
        RibbonBuilder::run([this] { DBLookupListOrgYearsMouseDown(); });
        // Consuming the press keeps the highlight in the shared working copy from moving.
        return true;
    }
    return Page::eventFilter(o, e);
}

void PeriodPage::DBLookupListOrgYearsMouseDown()
{
    // The change-year command is enabled only when yearChanged found at least two years, so a
    // click with a single year does nothing.
    if (m_ws->command(QStringLiteral("sB_changeYear"))->isEnabled())
        sB_changeYearClick();
}

void PeriodPage::b_addYearClick()
{
    // Does nothing until setAddYearForm has handed the form in.
    if (m_addYear)
        Dlg::exec(m_addYear);
}

void PeriodPage::b_delYearClick()
{
    TFormDeleteYear dlg(m_ws, m_ws->owner());
    Dlg::exec(&dlg);
}

void PeriodPage::sB_changeYearClick()
{
    TFormChooseYear dlg(m_ws, m_ws->owner());
    Dlg::exec(&dlg);
}

void PeriodPage::sBB_YearEditClick()
{
    TFormOrgYear dlg(m_ws, m_ws->owner());
    if (Dlg::exec(&dlg) != QDialog::Accepted)
        return;
    // After a save the current year is highlighted again and the year list reloaded, then the page
    // fields are reread from the database.
    m_ws->setHighlightedYear(m_ws->state().idYear);
    m_ws->loadOrgYears();
    yearChanged();
}

} // namespace kal
