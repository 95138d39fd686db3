/*
 * Two small dialogs over the organisation's year list: one makes the highlighted year current, the
 * other deletes it. Both list views are bound to the workspace's shared DataSetOrgYears, so
 * highlighting a row moves that shared working copy. Each dialog therefore starts on the current
 * year and, when dismissed without acting, puts the working copy back there. Deleting asks twice
 * and makes a backup copy first. Afterwards the workspace reloads the years and opens the earliest
 * remaining one.
 */
#include "formyears.h"
#include "core/organisations.h"
#include "core/requisites.h"
#include "formchooseorg.h"
#include "grid/gridviews.h"
#include "shell/backupwindows.h"
#include "shell/dialogs.h"
#include "shell/workspace.h"
#include "store/tdm.h"
#include "shell/widgets.h"
#include "store/dberror.h"
#include <QLabel>
#include <QListView>
#include <QVBoxLayout>

namespace kal {

// The list shows the YEAR column and cannot be edited; it serves only to highlight a row.
static QListView *yearList(Workspace *ws)
{
    auto *list = new QListView;
    list->setObjectName(QStringLiteral("DBLookupListYears"));
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    bindList(list, ws->dm()->DataSetOrgYears, QStringLiteral("YEAR"));
    return list;
}

// Puts the year list back on the current year.
static void backToCurrentYear(Workspace *ws)
{
    // Moves the shared working copy to the row whose _ID_YEAR equals the workspace's current year.
    ws->dm()->DataSetOrgYears->locate(QStringLiteral("_ID_YEAR"), ws->state().idYear);
}

TFormChooseYear::TFormChooseYear(Workspace *ws, QWidget *parent) : QDialog(parent), m_ws(ws)
{
    setObjectName(QStringLiteral("TFormChooseYear"));
    setWindowTitle(QStringLiteral("Выберите год"));
    auto *v = new QVBoxLayout(this);
    DBLookupListYears = yearList(ws);
    v->addWidget(DBLookupListYears);
    sB_choose = makeButton("sB_choose", QStringLiteral("Выбрать"));
    sB_choose->setDefault(true);
    sB_cancel = makeButton("sB_cancel", QStringLiteral("Закрыть"));
    v->addLayout(buttonRow({sB_choose, sB_cancel}));
    connect(sB_choose, &QPushButton::clicked, this, safely([this] { sB_chooseClick(); }));
    connect(DBLookupListYears, &QListView::doubleClicked, this, safely([this] { sB_chooseClick(); }));
    connect(sB_cancel, &QPushButton::clicked, this, [this] { sB_cancelClick(); });
    backToCurrentYear(ws);
    setFixedSize(260, 300);
}

void TFormChooseYear::sB_chooseClick()
{
    // Unlike reject, this leaves the working copy on the highlighted row.
    m_ws->openCurrentYear();
    accept();
}

void TFormChooseYear::sB_cancelClick() { reject(); }

// "Закрыть", Esc and the close box all put the list back on the current year.
void TFormChooseYear::reject()
{
    backToCurrentYear(m_ws);
    QDialog::reject();
}

TFormDeleteYear::TFormDeleteYear(Workspace *ws, QWidget *parent) : QDialog(parent), m_ws(ws)
{
    setObjectName(QStringLiteral("TFormDeleteYear"));
    setWindowTitle(QStringLiteral("Удаление года отчетности"));
    auto *v = new QVBoxLayout(this);
    auto *pic = new QLabel;
    pic->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(40, 40));
    pic->setAlignment(Qt::AlignHCenter);
    v->addWidget(pic);
    DBLookupListYears = yearList(ws);
    v->addWidget(DBLookupListYears);
    sB_delete = makeButton("sB_delete", QStringLiteral("Удалить"));
    sB_close = makeButton("sB_close", QStringLiteral("Закрыть"));
    // Закрыть is the default button, so Enter does not delete.
    sB_close->setDefault(true);
    v->addLayout(buttonRow({sB_delete, sB_close}));
    connect(sB_delete, &QPushButton::clicked, this, safely([this] { sB_deleteClick(); }));
    connect(sB_close, &QPushButton::clicked, this, [this] { sB_closeClick(); });
    backToCurrentYear(ws);
    setFixedSize(260, 340);
}

void TFormDeleteYear::sB_deleteClick()
{
    WorkingCopy *years = m_ws->dm()->DataSetOrgYears;
    // A negative row means nothing is highlighted, for example when the organisation has no years.
    if (years->currentRow() < 0)
        return;
    // The questions name the year highlighted here, which need not be the current one.
    const qint64 idYear = years->fieldValue("_ID_YEAR").toLongLong();
    const QString what = QStringLiteral("%1 год организации «%2»")
                             .arg(years->fieldValue("YEAR").toString(),
                                  loadOrganisation(m_ws->dm()->ConnectionData(), m_ws->state().idOrg).name);
    if (!Dlg::askOkCancel(QStringLiteral("Удалить %1 со всеми данными этого года?").arg(what)))
        return;
    if (!Dlg::askOkCancel(QStringLiteral("При удалении года будут автоматически удалены все расчетные данные. Вы "
                                         "действительно хотите удалить %1?")
                              .arg(what)))
        return;
    // A declined or failed backup stops the deletion before anything is removed.
    if (!autoCopyBefore(m_ws, QStringLiteral("перед удалением: %1").arg(what)))
        return;
    const bool deleted = deleteYear(m_ws->dm()->ConnectionData(), idYear);
    // The workspace is reset whether or not this call removed the row, because either way the year
    // no longer exists.
    m_ws->clearYearData();
    m_ws->setHighlightedYear(-1);
    m_ws->loadOrgYears(); // the earliest remaining year
    m_ws->openCurrentYear();
    // A false result is reported as a deletion already made by another user.
    if (!deleted)
        Dlg::box(QMessageBox::Information, QStringLiteral("Сообщение"),
                 QStringLiteral("%1 уже удален другим пользователем.").arg(what), QMessageBox::Ok);
    m_ws->setStatusMessage(deleted ? QStringLiteral("Год удален") : QStringLiteral("Год уже удален другим пользователем"));
    accept();
}

void TFormDeleteYear::sB_closeClick() { reject(); }

void TFormDeleteYear::reject()
{
    backToCurrentYear(m_ws);
    QDialog::reject();
}

} // namespace kal
