/*
 * Two modal editors for the requisites of the current organisation and of its current reporting
 * year. Each loads its row through the workspace's connection, checks the entries on apply and
 * saves. Each keeps in m_loaded what its fields were filled with and hands that snapshot to the
 * save. When the save is refused, showOthersChanges overwrites only the fields whose stored value
 * differs from the snapshot, and the stored row becomes the new snapshot. The year editor also
 * shows the organisation's name, INN and KPP read-only, and can copy the organisation's other
 * requisites into its own fields.
 */
#include "formorg.h"
#include "core/requisites.h"
#include "datefield.h"
#include "shell/dialogs.h"
#include "shell/workspace.h"
#include "store/tdm.h"
#include "shell/widgets.h"
#include "store/dberror.h"
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QVBoxLayout>

namespace kal {

// Adds a labelled line edit to the form. QLineEdit enforces the maximum length both on typing and
// on setText, so a stored value longer than the limit is shown cut off.
static QLineEdit *field(QFormLayout *form, const QString &label, const char *name, int maxLength)
{
    auto *e = new QLineEdit;
    e->setObjectName(QString::fromLatin1(name));
    e->setMaxLength(maxLength);
    form->addRow(label, e);
    return e;
}

// After a save refused because another user changed some of the fields: those show what is
// stored now, the others keep what was typed, and what was read becomes what is stored.
template <typename Requisites, std::size_t N>
static void showOthersChanges(const std::pair<QLineEdit *, QString Requisites::*> (&fields)[N], const Requisites &stored,
                              Requisites &loaded)
{
    // Example: INN read as "1", typed as "2", stored now as "3": the INN field shows "3". A field
    // whose stored and read values agree keeps whatever the user typed.
    for (const auto &[edit, member] : fields)
        if (stored.*member != loaded.*member)
            edit->setText(stored.*member);
    // After this, the next save is made against the row as it is stored now, not against the first
    // reading.
    loaded = stored;
}

// ---------------------------------------------------------------- TFormOrg

TFormOrg::TFormOrg(Workspace *ws, QWidget *parent) : QDialog(parent), m_ws(ws)
{
    setObjectName(QStringLiteral("TFormOrg"));
    setWindowTitle(QStringLiteral("Данные организации"));
    auto *v = new QVBoxLayout(this);
    QFormLayout *info = formGroup(v, QStringLiteral("Информация по организации"));
    OrgNameEdit = field(info, QStringLiteral("Наименование организации:"), "OrgNameEdit", 150);
    OrgInnEdit = field(info, QStringLiteral("ИНН организации:"), "OrgInnEdit", 12);
    OrgKppEdit = field(info, QStringLiteral("КПП организации:"), "OrgKppEdit", 9);
    OrgAdrEdit = field(info, QStringLiteral("Адрес:"), "OrgAdrEdit", 255);
    QFormLayout *codes = formGroup(v, QStringLiteral("Коды формы"));
    EditOKPO = field(codes, QStringLiteral("Код организации по ОКПО:"), "EditOKPO", 50);
    QFormLayout *person = formGroup(v, QStringLiteral("Должностное лицо"));
    EditCompilPost = field(person, QStringLiteral("Должность:"), "EditCompilPost", 255);
    EditCompilName = field(person, QStringLiteral("ФИО:"), "EditCompilName", 150);
    EditCompilPhone = field(person, QStringLiteral("Номер телефона:"), "EditCompilPhone", 50);
    EditCompilEmail = field(person, QStringLiteral("E-mail:"), "EditCompilEmail", 100);
    sb_apply = makeButton("sb_apply", QStringLiteral("Применить"));
    sb_apply->setDefault(true);
    sb_cancel = makeButton("sb_cancel", QStringLiteral("Отмена"));
    v->addLayout(buttonRow({sb_apply, sb_cancel}));
    // Apply stays enabled only while the name is non-empty.
    connect(OrgNameEdit, &QLineEdit::textChanged, this, &TFormOrg::OrgNameEditChange);
    connect(sb_apply, &QPushButton::clicked, this, safely([this] { sb_applyClick(); }));
    connect(sb_cancel, &QPushButton::clicked, this, &QDialog::reject);

    // The dialog edits whichever organisation is current in the workspace state when it is
    // constructed.
    const OrgRequisites r = loadOrganisation(ws->dm()->ConnectionData(), ws->state().idOrg);
    // This snapshot is what the save is checked against and what showOthersChanges compares with.
    m_loaded = r;
    OrgNameEdit->setText(r.name);
    OrgInnEdit->setText(r.inn);
    OrgKppEdit->setText(r.kpp);
    OrgAdrEdit->setText(r.address);
    EditOKPO->setText(r.okpo);
    EditCompilPost->setText(r.post);
    EditCompilName->setText(r.compiler);
    EditCompilPhone->setText(r.phone);
    EditCompilEmail->setText(r.email);
    // setText emits textChanged only when the text actually changes. With an empty loaded name no
    // signal fires, so without this call Apply would stay enabled.
    OrgNameEditChange();
    resize(620, sizeHint().height());
}

void TFormOrg::OrgNameEditChange() { sb_apply->setEnabled(!OrgNameEdit->text().isEmpty()); }

void TFormOrg::sb_applyClick()
{
    // The brace order must follow OrgRequisites' members: name, inn, kpp, address, okpo, post,
    // compiler, phone, email, the same order the constructor reads them in.
    const OrgRequisites r{OrgNameEdit->text(),     OrgInnEdit->text(),      OrgKppEdit->text(),
                          OrgAdrEdit->text(),      EditOKPO->text(),        EditCompilPost->text(),
                          EditCompilName->text(),  EditCompilPhone->text(), EditCompilEmail->text()};
    // The problems are warnings the user may override. Only Yes goes on to save; No or closing the
    // box returns with the dialog still open.
    const QStringList problems = organisationProblems(r);
    if (!problems.isEmpty()
        && Dlg::box(QMessageBox::Warning, QStringLiteral("Сообщение"), problemsQuestion(problems),
                    QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    if (!saveOrganisation(m_ws->dm()->ConnectionData(), m_ws->state().idOrg, r, &m_loaded)) {
        // Another user changed some of the fields: they show what is stored now, the others
        // keep what was typed.
        const OrgRequisites stored = loadOrganisation(m_ws->dm()->ConnectionData(), m_ws->state().idOrg);
        // Each entry pairs an edit with the member it shows. The order of entries does not affect
        // the result.
        const std::pair<QLineEdit *, QString OrgRequisites::*> fields[] = {
            {OrgNameEdit, &OrgRequisites::name},        {OrgInnEdit, &OrgRequisites::inn},
            {OrgKppEdit, &OrgRequisites::kpp},          {OrgAdrEdit, &OrgRequisites::address},
            {EditOKPO, &OrgRequisites::okpo},           {EditCompilPost, &OrgRequisites::post},
            {EditCompilName, &OrgRequisites::compiler}, {EditCompilPhone, &OrgRequisites::phone},
            {EditCompilEmail, &OrgRequisites::email}};
        showOthersChanges(fields, stored, m_loaded);
        // The dialog stays open so the user can look over the merged fields and apply again.
        Dlg::warn(ConcurrentChangeText);
        return;
    }
    // accept is reached only after a successful save. Callers refresh their data only on Accepted.
    accept();
}

// ---------------------------------------------------------------- TFormOrgYear

TFormOrgYear::TFormOrgYear(Workspace *ws, QWidget *parent) : QDialog(parent), m_ws(ws)
{
    setObjectName(QStringLiteral("TFormOrgYear"));
    setWindowTitle(QStringLiteral("Данные организации за отчетный период"));
    auto *v = new QVBoxLayout(this);
    QFormLayout *info = formGroup(v, QStringLiteral("Информация по организации"));
    OrgNameEdit = field(info, QStringLiteral("Наименование организации:"), "OrgNameEdit", 150);
    OrgInnEdit = field(info, QStringLiteral("ИНН организации:"), "OrgInnEdit", 12);
    OrgKppEdit = field(info, QStringLiteral("КПП организации:"), "OrgKppEdit", 9);
    // The organisation's own: shown here, changed in its own dialog.
    for (QLineEdit *e : {OrgNameEdit, OrgInnEdit, OrgKppEdit})
        makeShownOnly(e);
    // From here on the fields are the year's own and are saved by this dialog.
    OrgYearAdrEdit = field(info, QStringLiteral("Адрес:"), "OrgYearAdrEdit", 255);
    QFormLayout *codes = formGroup(v, QStringLiteral("Коды формы"));
    EditYearOKPO = field(codes, QStringLiteral("Код организации по ОКПО:"), "EditYearOKPO", 50);
    QFormLayout *person = formGroup(v, QStringLiteral("Должностное лицо"));
    // The year's post column holds 150 characters.
    EditYearCompilPost = field(person, QStringLiteral("Должность:"), "EditYearCompilPost", 150);
    EditYearCompilName = field(person, QStringLiteral("ФИО:"), "EditYearCompilName", 150);
    EditYearCompilPhone = field(person, QStringLiteral("Номер телефона:"), "EditYearCompilPhone", 50);
    EditYearCompilEmail = field(person, QStringLiteral("E-mail:"), "EditYearCompilEmail", 100);
    // Typed or chosen from the calendar; a blank field leaves the stored date as it is.
    sYearDocDate = new DateField;
    sYearDocDate->setObjectName(QStringLiteral("sYearDocDate"));
    // Earlier dates cannot be chosen in the field.
    sYearDocDate->setMinimumDate(QDate(2000, 1, 1));
    // Wide enough for the sample text plus a fixed allowance in pixels.
    sYearDocDate->setMaximumWidth(sYearDocDate->fontMetrics().horizontalAdvance(QStringLiteral("00.00.00000")) + 48);
    person->addRow(QStringLiteral("Дата заполнения:"), sYearDocDate);

    sB_fillYearFromOrg = makeButton("sB_fillYearFromOrg", QStringLiteral("Заполнить \nпо данным организации"));
    sb_apply = makeButton("sb_apply", QStringLiteral("Применить"));
    sb_apply->setDefault(true);
    sb_cancel = makeButton("sb_cancel", QStringLiteral("Отмена"));
    auto *row = buttonRow({sb_apply, sb_cancel});
    // The copy button goes in front of Apply and Cancel in the same row.
    row->insertWidget(0, sB_fillYearFromOrg);
    v->addLayout(row);
    connect(sB_fillYearFromOrg, &QPushButton::clicked, this, [this] { sB_fillYearFromOrgClick(); });
    connect(sb_apply, &QPushButton::clicked, this, safely([this] { sb_applyClick(); }));
    connect(sb_cancel, &QPushButton::clicked, this, &QDialog::reject);

    // The organisation row is read only for display. It is not part of m_loaded and is never saved
    // from here.
    const OrgRequisites org = loadOrganisation(ws->dm()->ConnectionData(), ws->state().idOrg);
    OrgNameEdit->setText(org.name);
    OrgInnEdit->setText(org.inn);
    OrgKppEdit->setText(org.kpp);
    // The year comes from the workspace's current idYear, not from any list highlight.
    const YearRequisites r = loadYear(ws->dm()->ConnectionData(), ws->state().idYear);
    m_loaded = r;
    OrgYearAdrEdit->setText(r.address);
    EditYearOKPO->setText(r.okpo);
    EditYearCompilPost->setText(r.post);
    EditYearCompilName->setText(r.compiler);
    EditYearCompilPhone->setText(r.phone);
    EditYearCompilEmail->setText(r.email);
    // A null stored date leaves the field blank. A blank field reads back as a null date, which
    // the save treats as leaving the stored date unchanged.
    setDate(r.date);
    resize(620, sizeHint().height());
}

QDate TFormOrgYear::date() const { return sYearDocDate->date(); }

void TFormOrgYear::setDate(const QDate &d) { sYearDocDate->setDate(d); }

void TFormOrgYear::sB_fillYearFromOrgClick()
{
    if (!Dlg::askOkCancel(QStringLiteral("При заполнении данных на основе инфомации по организации произойдет замена "
                                         "уже заполненных полей. Продолжить?")))
        return;
    // The organisation is read again from the database, so the copy reflects what is stored now.
    // Name, INN and KPP are not touched.
    const OrgRequisites org = loadOrganisation(m_ws->dm()->ConnectionData(), m_ws->state().idOrg);
    OrgYearAdrEdit->setText(org.address);
    EditYearOKPO->setText(org.okpo);
    EditYearCompilPost->setText(org.post);
    EditYearCompilName->setText(org.compiler);
    EditYearCompilPhone->setText(org.phone);
    EditYearCompilEmail->setText(org.email);
    // setText has already cut the post to this field's limit, so the loaded string's own size is
    // compared. Example: a 200-character post shows its first 150 characters and the warning names
    // 150.
    if (org.post.size() > EditYearCompilPost->maxLength())
        Dlg::warn(QStringLiteral("Должность организации длиннее %1 символов: для отчетного периода она сокращена. "
                                 "Проверьте поле «Должность».")
                      .arg(EditYearCompilPost->maxLength()));
}

void TFormOrgYear::sb_applyClick()
{
    // A date that cannot be read is never dropped silently: the user corrects it.
    if (const QString fault = sYearDocDate->fault(); !fault.isEmpty()) {
        // The refusal gives the date field's own message, and focus moves to the field for
        // correction.
        Dlg::refuse(QStringLiteral("Поле «Дата заполнения»: %1.").arg(fault));
        sYearDocDate->setFocus();
        return;
    }
    // The brace order must follow YearRequisites: address, okpo, post, compiler, phone, email,
    // date.
    const YearRequisites r{OrgYearAdrEdit->text(),     EditYearOKPO->text(),        EditYearCompilPost->text(),
                           EditYearCompilName->text(), EditYearCompilPhone->text(), EditYearCompilEmail->text(),
                           date()};
    const QStringList problems = yearProblems(r);
    if (!problems.isEmpty()
        && Dlg::box(QMessageBox::Warning, QStringLiteral("Сообщение"), problemsQuestion(problems),
                    QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    // A false return is handled like the organisation case: another user changed the row.
    if (!saveYear(m_ws->dm()->ConnectionData(), m_ws->state().idYear, r, &m_loaded)) {
        const YearRequisites stored = loadYear(m_ws->dm()->ConnectionData(), m_ws->state().idYear);
        const std::pair<QLineEdit *, QString YearRequisites::*> fields[] = {
            {OrgYearAdrEdit, &YearRequisites::address},      {EditYearOKPO, &YearRequisites::okpo},
            {EditYearCompilPost, &YearRequisites::post},     {EditYearCompilName, &YearRequisites::compiler},
            {EditYearCompilPhone, &YearRequisites::phone},   {EditYearCompilEmail, &YearRequisites::email}};
        // The date is not a QLineEdit, so it is merged by hand. This must happen before
        // showOthersChanges, which overwrites m_loaded with the stored row, after which the two
        // dates would always compare equal.
        if (stored.date != m_loaded.date)
            setDate(stored.date);
        showOthersChanges(fields, stored, m_loaded);
        Dlg::warn(ConcurrentChangeText);
        return;
    }
    accept();
}

} // namespace kal
