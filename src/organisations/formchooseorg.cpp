/*
 * Dialogs of the organisation manager: adding an organisation, choosing or deleting one, and
 * entering a name. The chooser shows the TDM's DataSetOrg in a list, and its buttons follow that
 * data set through its reset, state, insert and remove signals. Its first showing connects to the
 * database, and a failed connection disables its data buttons. Choosing an organisation loads it
 * and its years into the workspace and opens the last year in the list. Leaving the chooser in any
 * way ends the program while the workspace's hidden marker is set.
 */
#include "formchooseorg.h"
#include "core/organisations.h"
#include "grid/gridviews.h"
#include "shell/connectionbox.h"
#include "shell/backupwindows.h"
#include "shell/dialogs.h"
#include "shell/widgets.h"
#include "shell/core/tracelog.h"
#include "shell/workspace.h"
#include "store/tdm.h"
#include "store/dberror.h"
#include "grid/tablemodel.h"
#include "version.h"
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace kal {

// ---------------------------------------------------------------- TFormAddOrg

TFormAddOrg::TFormAddOrg(Workspace *ws, QWidget *parent) : QDialog(parent), m_ws(ws)
{
    setObjectName(QStringLiteral("TFormAddOrg"));
    setWindowTitle(QStringLiteral("Добавление новой организации"));
    auto *v = new QVBoxLayout(this);
    v->addWidget(new QLabel(QStringLiteral("Введите название организации:")));
    EditNameNewOrg = new QLineEdit;
    EditNameNewOrg->setObjectName(QStringLiteral("EditNameNewOrg"));
    EditNameNewOrg->setMaxLength(150);
    v->addWidget(EditNameNewOrg);
    b_applyAddOrg = makeButton("b_applyAddOrg", QStringLiteral("Принять"));
    b_applyAddOrg->setDefault(true);
    b_cancelAddOrg = makeButton("b_cancelAddOrg", QStringLiteral("Закрыть"));
    v->addLayout(buttonRow({b_applyAddOrg, b_cancelAddOrg}));
    connect(b_applyAddOrg, &QPushButton::clicked, this, safely([this] { b_applyAddOrgClick(); }));
    connect(b_cancelAddOrg, &QPushButton::clicked, this, &QDialog::reject);
    // The width is fixed, and the height comes from the layout's size hint.
    setFixedSize(QSize(460, sizeHint().height()));
}

void TFormAddOrg::b_applyAddOrgClick()
{
    const QString name = EditNameNewOrg->text();
    // An empty name does nothing, and the dialog stays open.
    if (name.isEmpty())
        return;
    TDM *dm = m_ws->dm();
    // The new key is used to find the organisation after the data set is reopened, so the new row
    // becomes current in the list.
    const qint64 id = addOrganisation(dm->ConnectionData(), name);
    dm->DataSetOrg->reopen();
    dm->DataSetOrg->locate(QStringLiteral("_ID_ORG"), id);
    // The field is cleared so the dialog opens empty next time.
    EditNameNewOrg->clear();
    m_ws->setStatusMessage(QStringLiteral("Организация добавлена"));
    accept();
}

// ---------------------------------------------------------------- TFormChooseOrg

static QPixmap managerPicture()
{
    // This is a 520 by 56 banner; the label scales it to its width at a fixed height of 56.
    QPixmap pm(520, 56);
    pm.fill(QColor(31, 95, 158));
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPointSize(14);
    f.setBold(true);
    p.setFont(f);
    p.drawText(pm.rect().adjusted(18, 0, 0, 0), Qt::AlignVCenter, QStringLiteral("Kalvora 2-ТП (воздух)"));
    return pm;
}

TFormChooseOrg::TFormChooseOrg(Workspace *ws, QWidget *parent) : QDialog(parent), m_ws(ws)
{
    setObjectName(QStringLiteral("TFormChooseOrg"));
    // The constructor's entry and exit are traced as a ">" and "<" pair.
    m_ws->trace().write(QStringLiteral(">TFormChooseOrg::TFormChooseOrg"));
    setWindowTitle(QStringLiteral("Kalvora 2-ТП - Менеджер организаций"));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 10);
    auto *pic = new QLabel;
    pic->setPixmap(managerPicture());
    pic->setScaledContents(true);
    pic->setFixedHeight(56);
    v->addWidget(pic);
    auto *body = new QHBoxLayout;
    body->setContentsMargins(12, 6, 12, 0);
    auto *left = new QVBoxLayout;
    DBLookupListBoxOrg = new QListView;
    DBLookupListBoxOrg->setObjectName(QStringLiteral("DBLookupListBoxOrg"));
    DBLookupListBoxOrg->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBLookupListBoxOrg->setMinimumHeight(220);
    left->addWidget(DBLookupListBoxOrg, 1);
    sLabelFullName = new QLabel;
    sLabelFullName->setObjectName(QStringLiteral("sLabelFullName"));
    sLabelFullName->setWordWrap(true);
    sLabelFullName->setAlignment(Qt::AlignCenter);
    sLabelFullName->setMinimumHeight(48);
    left->addWidget(sLabelFullName);
    body->addLayout(left, 1);
    auto *buttons = new QVBoxLayout;
    sBB_choose = new QPushButton(QStringLiteral("Выбрать"));
    sBB_choose->setObjectName(QStringLiteral("sBB_choose"));
    sBB_choose->setDefault(true);
    b_addOrgName = new QPushButton(QStringLiteral("Добавить организацию"));
    b_addOrgName->setObjectName(QStringLiteral("b_addOrgName"));
    b_delOrgName = new QPushButton(QStringLiteral("Удалить организацию"));
    b_delOrgName->setObjectName(QStringLiteral("b_delOrgName"));
    sBB_close = new QPushButton(QStringLiteral("Закрыть"));
    sBB_close->setObjectName(QStringLiteral("sBB_close"));
    for (QPushButton *b : {sBB_choose, b_addOrgName, b_delOrgName})
        buttons->addWidget(b);
    buttons->addStretch(1);
    buttons->addWidget(sBB_close);
    body->addLayout(buttons);
    v->addLayout(body, 1);
    setFixedSize(560, 400);

    // The list shows the NAME column of DataSetOrg. Moving through the organisations puts the text
    // that the TDM sends with organisationScrolled into the label under the list.
    bindList(DBLookupListBoxOrg, m_ws->dm()->DataSetOrg, QStringLiteral("NAME"));
    connect(m_ws->dm(), &TDM::organisationScrolled, sLabelFullName, &QLabel::setText);

    connect(sBB_choose, &QPushButton::clicked, this, safely([this] { sBB_chooseClick(); }));
    connect(DBLookupListBoxOrg, &QListView::doubleClicked, this, safely([this] { sBB_chooseClick(); }));
    connect(b_addOrgName, &QPushButton::clicked, this, safely([this] { b_addOrgNameClick(); }));
    connect(b_delOrgName, &QPushButton::clicked, this, safely([this] { b_delOrgNameClick(); }));
    connect(sBB_close, &QPushButton::clicked, this, [this] { sBB_closeClick(); });
    WorkingCopy *orgs = m_ws->dm()->DataSetOrg;
    // Any reset, state change, insert or remove in the data set refreshes the buttons; the call
    // after these connections sets them for the state at construction.
    for (auto signal : {&WorkingCopy::modelReset, &WorkingCopy::stateChanged})
        connect(orgs, signal, this, &TFormChooseOrg::updateChoiceButtons);
    connect(orgs, &WorkingCopy::rowInserted, this, &TFormChooseOrg::updateChoiceButtons);
    connect(orgs, &WorkingCopy::rowRemoved, this, &TFormChooseOrg::updateChoiceButtons);
    updateChoiceButtons();
    m_ws->trace().write(QStringLiteral("<TFormChooseOrg::TFormChooseOrg"));
}

int TFormChooseOrg::showModal()
{
    // Only the first showing connects to the database.
    if (m_firstShow)
        FormShow();
    // While the hidden marker is set, the dialog is centred on the primary screen's available
    // area.
    if (m_ws->isHiddenMarker()) {
        if (QScreen *s = QGuiApplication::primaryScreen())
            move(s->availableGeometry().center() - rect().center());
    }
    return Dlg::exec(this);
}

void TFormChooseOrg::FormShow()
{
    m_ws->trace().write(QStringLiteral(">TFormChooseOrg::FormShow"));
    // FormShow also tests the flag itself, so any later call only writes its trace lines.
    if (m_firstShow) {
        m_firstShow = false;
        TraceLog &trace = m_ws->trace();
        trace.write(QStringLiteral(">connectToBase();"));
        const ConnectResult r = connectAsSet(m_ws->dm(), m_ws->programFolder(), QStringLiteral(KALVORA_VERSION), this);
        // The organisation data is cleared whatever the connection's outcome.
        m_ws->clearOrgData();
        if (!r.ok) {
            trace.write(r.error.isEmpty() ? r.cause : r.error);
            // updateChoiceButtons never enables b_addOrgName, so after a failed connection that
            // button stays off.
            for (QPushButton *b : {sBB_choose, b_addOrgName, b_delOrgName})
                b->setEnabled(false);
            if (r.error.isEmpty()) {
                // The officer gave up connecting to the server.
                m_ws->trace().write(QStringLiteral("<TFormChooseOrg::FormShow"));
                return;
            }
            QString text = QStringLiteral("Не удалось установить соединение с базой данных. Проверьте правильность "
                                          "имени и типа файла.");
            // When the cause is known, it goes on a second line of the message.
            if (!r.cause.isEmpty())
                text += QLatin1Char('\n') + r.cause;
            Dlg::error(text);
        } else {
            // A positive upgradedFrom means the file was upgraded; the old and new schema versions
            // and the path of the copy are logged.
            if (r.upgradedFrom > 0)
                trace.write(QStringLiteral("База данных обновлена с версии %1 до версии %2, копия прежнего файла: %3")
                                .arg(r.upgradedFrom)
                                .arg(m_ws->dm()->schemaVersion())
                                .arg(r.upgradeCopy));
            trace.write(QStringLiteral("<connectToBase();"));
            // A daily copy is made only after a successful connection.
            dailyCopy(m_ws);
        }
    }
    m_ws->trace().write(QStringLiteral("<TFormChooseOrg::FormShow"));
}

// Choosing and deleting need an organisation in the list; with none, Enter adds one.
void TFormChooseOrg::updateChoiceButtons()
{
    WorkingCopy *orgs = m_ws->dm()->DataSetOrg;
    // For example, an open data set with 3 rows enables Choose and Delete and makes Choose the
    // default. With 0 rows both are off and Enter goes to Add, unless a failed connection disabled
    // Add.
    const bool any = m_ws->dm()->isDataOpen() && orgs->isOpen() && orgs->rowCount() > 0;
    sBB_choose->setEnabled(any);
    b_delOrgName->setEnabled(any);
    sBB_choose->setDefault(any);
    b_addOrgName->setDefault(!any && b_addOrgName->isEnabled());
}

void TFormChooseOrg::sBB_chooseClick()
{
    TDM *dm = m_ws->dm();
    if (!dm->isDataOpen() || !dm->DataSetOrg->isOpen())
        return;
    // Nothing happens unless there is a current row that holds a key.
    if (dm->DataSetOrg->currentRow() < 0 || dm->DataSetOrg->fieldValue("_ID_ORG").isNull())
        return;
    m_ws->showOrgData();
    m_ws->loadOrgYears();
    WorkingCopy *years = dm->DataSetOrgYears;
    // The last row of the year list becomes current before openCurrentYear, so that year is the
    // one opened; with no years, the current row is left as it is.
    if (years->isOpen() && years->rowCount() > 0)
        years->setCurrentRow(years->rowCount() - 1);
    m_ws->openCurrentYear();
    m_ws->reveal();
    m_ws->updateCaption();
    done(QDialog::Accepted);
}

void TFormChooseOrg::b_addOrgNameClick()
{
    // With no add dialog set, the button does nothing.
    if (m_addOrg)
        Dlg::exec(m_addOrg);
}

void TFormChooseOrg::b_delOrgNameClick()
{
    TDM *dm = m_ws->dm();
    WorkingCopy *org = dm->DataSetOrg;
    if (!org->isOpen() || org->currentRow() < 0)
        return;
    const QVariant id = org->fieldValue("_ID_ORG");
    if (id.isNull())
        return;
    // Only an explicit Yes goes on.
    if (Dlg::box(QMessageBox::Question, QStringLiteral("Сообщение"),
                 QStringLiteral("Вы действительно хотите удалить организацию «%1» со всеми ее отчетными годами и "
                                "данными?")
                     .arg(org->fieldValue("NAME").toString()),
                 QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    // If the automatic copy made before deleting does not succeed, nothing is deleted.
    if (!autoCopyBefore(m_ws, QStringLiteral("перед удалением организации «%1»").arg(org->fieldValue("NAME").toString().trimmed())))
        return;
    // The row is kept so that after reopening, the selection stays in the same place, clamped to
    // the new end. Deleting row 4 of rows 0–4 leaves 4 rows and selects row 3.
    const int row = org->currentRow();
    const bool deleted = deleteOrganisation(dm->ConnectionData(), id.toLongLong());
    // false means the row was already gone. The name is read before reopening, while the current
    // row still holds that organisation, and the list is reopened either way.
    if (!deleted)
        Dlg::box(QMessageBox::Information, QStringLiteral("Сообщение"),
                 QStringLiteral("Организация «%1» уже удалена другим пользователем.").arg(org->fieldValue("NAME").toString().trimmed()),
                 QMessageBox::Ok);
    org->reopen();
    if (org->rowCount() > 0)
        org->setCurrentRow(qMin(row, org->rowCount() - 1));
    // When the deleted organisation is the one open in the workspace, its data and its year's data
    // are cleared and the caption is updated.
    if (id.toLongLong() == m_ws->state().idOrg) {
        m_ws->clearOrgData();
        m_ws->clearYearData();
        m_ws->updateCaption();
    }
    m_ws->setStatusMessage(deleted ? QStringLiteral("Организация удалена")
                                   : QStringLiteral("Организация уже удалена другим пользователем"));
}

void TFormChooseOrg::leave()
{
    // Leaving the manager before any organisation was chosen ends the program.
    if (m_ws->isHiddenMarker())
        m_ws->endProgram();
}

void TFormChooseOrg::sBB_closeClick()
{
    // done does not go through reject, so leave is called here as well.
    done(QDialog::Rejected);
    leave();
}

void TFormChooseOrg::reject()
{
    QDialog::reject();
    leave();
}

void TFormChooseOrg::closeEvent(QCloseEvent *e)
{
    QDialog::closeEvent(e);
    leave();
}

// ---------------------------------------------------------------- TFormChooseName

TFormChooseName::TFormChooseName(QWidget *parent, const QString &caption) : QDialog(parent)
{
    setObjectName(QStringLiteral("TFormChooseName"));
    // An empty caption gives the default title.
    setWindowTitle(caption.isEmpty() ? QStringLiteral("Определение названия организации") : caption);
    auto *v = new QVBoxLayout(this);
    v->addWidget(new QLabel(QStringLiteral("Введите название")));
    sName = new QLineEdit;
    sName->setObjectName(QStringLiteral("sName"));
    sName->setMaxLength(500);
    v->addWidget(sName);
    sb_apply = makeButton("sb_apply", QStringLiteral("Выбрать"));
    sb_apply->setDefault(true);
    // Select stays off until hasVisibleText finds visible text in the name, which is checked on
    // every change.
    sb_apply->setEnabled(false);
    sb_close = makeButton("sb_close", QStringLiteral("Закрыть"));
    v->addLayout(buttonRow({sb_apply, sb_close}));
    connect(sName, &QLineEdit::textChanged, this, &TFormChooseName::sNameChange);
    connect(sb_apply, &QPushButton::clicked, this, &QDialog::accept);
    connect(sb_close, &QPushButton::clicked, this, &QDialog::reject);
    setFixedSize(QSize(420, sizeHint().height()));
}

void TFormChooseName::sNameChange() { sb_apply->setEnabled(hasVisibleText(sName->text())); }

// The name is returned as typed, without trimming.
QString TFormChooseName::text() const { return sName->text(); }

} // namespace kal
