/*
 * Two dialogs that work on the data module's substance working copy, MemTableEhMatters.
 * TFormMaterial pairs a tree of the year's sites and sources with a reference picker over
 * MemTableEhMaterials. On accept it copies the chosen reference row's code, name and flags onto
 * either a new record or the current one, placed on the chosen source, and posts it. The caller
 * sets change mode before FormShow, and a successful post clears it. TFormTransferMatter only
 * rewrites ID_POLLUTER of the current record. Both cancel the edit when the post throws and
 * rethrow, and on success ask the MattersView to select the posted row.
 */
#include "formmaterial.h"
#include "core/inventory.h"
#include "shell/dialogs.h"
#include "matterspage.h"
#include "referencepicker.h"
#include "shell/workspace.h"
#include "store/tdm.h"
#include "shell/widgets.h"
#include "store/dberror.h"
#include "grid/tablemodel.h"
#include "treeviewair.h"
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace kal {

TFormMaterial::TFormMaterial(Workspace *ws, MattersView *view, QWidget *parent) : QDialog(parent), m_ws(ws), m_view(view)
{
    setObjectName(QStringLiteral("TFormMaterial"));
    setWindowTitle(QStringLiteral("Добавление/изменение вещества"));
    setMinimumSize(733, 300);
    auto *v = new QVBoxLayout(this);
    auto *split = new QSplitter;
    auto *treeBox = new QGroupBox(QStringLiteral("Промплощадки / ИЗА"));
    auto *tv = new QVBoxLayout(treeBox);
    // The tree stays disabled until FormShow decides whether this showing may pick a source.
    sTree = new TsTreeViewAir;
    sTree->setEnabled(false);
    tv->addWidget(sTree);
    split->addWidget(treeBox);

    // The picker's edits, button and list are kept as members. Its chosen signal accepts the same
    // way as Принять, under the same checks.
    auto *searchBox = new ReferencePicker(ws->dm()->MemTableEhMaterials, QStringLiteral("Поиск веществ"));
    sE_code = searchBox->sE_code;
    sE_name = searchBox->sE_name;
    sSpeedButton1 = searchBox->sSpeedButton1;
    DBGridEhMattersToAdd = searchBox->list;
    m_picker = searchBox;
    split->addWidget(searchBox);
    // The picker gets twice the tree's share of extra width.
    split->setStretchFactor(1, 2);
    v->addWidget(split, 1);

    // sTreeChange shows this label whenever the current node is not a source.
    sl_error = new QLabel(QStringLiteral("Для добавления вещества необходимо выбрать ИЗА в области слева."));
    sl_error->setObjectName(QStringLiteral("sl_error"));
    sl_error->setAlignment(Qt::AlignCenter);
    sl_error->setStyleSheet(QStringLiteral("color: #c00000; font-weight: bold;"));
    v->addWidget(sl_error);
    sCheckBoxHideOnAdd = new QCheckBox(QStringLiteral("Закрывать при добавлении"));
    sCheckBoxHideOnAdd->setObjectName(QStringLiteral("sCheckBoxHideOnAdd"));
    b_applyAddMaterial = makeButton("b_applyAddMaterial", QStringLiteral("Принять"));
    b_applyAddMaterial->setDefault(true);
    b_cancelAddMaterial = makeButton("b_cancelAddMaterial", QStringLiteral("Закрыть"));
    // "Закрыть" never becomes the default, even with the focus left on it from the last
    // showing: Enter always accepts the substance.
    b_cancelAddMaterial->setAutoDefault(false);
    auto *bottom = buttonRow({b_applyAddMaterial, b_cancelAddMaterial});
    bottom->insertWidget(0, sCheckBoxHideOnAdd);
    v->addLayout(bottom);

    connect(sTree, &QTreeWidget::currentItemChanged, this, safely([this] { sTreeChange(); }));
    connect(searchBox, &ReferencePicker::chosen, this, safely([this] { b_applyAddMaterialClick(); }));
    connect(b_applyAddMaterial, &QPushButton::clicked, this, safely([this] { b_applyAddMaterialClick(); }));
    connect(b_cancelAddMaterial, &QPushButton::clicked, this, &QDialog::reject);
    resize(980, 560);
}

// This only forwards to QDialog. The per-showing setup is done in FormShow.
void TFormMaterial::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
}

// The tree is rebuilt on every showing, so sites and sources added since the last showing appear.
// noRecord holds when there is no open current row, or when its ID_POLLUTER is null or 0.
// sTreeChange, called near the end, gives the final enabled state of Принять.
void TFormMaterial::FormShow()
{
    TDM *dm = m_ws->dm();
    sTree->buildTree(dm->ConnectionData(), m_ws->state().idYear);
    WorkingCopy *m = dm->MemTableEhMatters;
    const QVariant polluter = m->isOpen() && m->currentRow() >= 0 ? m->fieldValue("ID_POLLUTER") : QVariant();
    const bool noRecord = polluter.isNull() || polluter.toInt() == 0;
    // In change mode the record's source stays fixed: moving it is the transfer dialog's job.
    sTree->setEnabled(!m_changeMode || noRecord);
    if (!m_changeMode || noRecord)
        b_applyAddMaterial->setEnabled(false);
    // With no record the first source is made current. Otherwise the record's own source is made
    // current. If neither is found, the tree's current item stays as it is.
    QTreeWidgetItem *node = noRecord ? sTree->firstSource() : sTree->findSource(polluter.toInt());
    if (node)
        sTree->setCurrentItem(node);
    // The reference is searched once, on the first showing that finds it not yet open.
    if (!dm->MemTableEhMaterials->isOpen())
        sE_codeChange();
    sTreeChange();
    // When changing a record, the picker is placed on the record's code.
    if (m_changeMode && !noRecord)
        m_picker->selectCode(m->fieldValue("CODE"));
    b_applyAddMaterial->setDefault(true);
    DBGridEhMattersToAdd->setFocus();
}

void TFormMaterial::sTreeChange()
{
    const bool source = TsTreeViewAir::nodeData(sTree->currentItem()).kind == TsTreeViewAir::SourceNode;
    b_applyAddMaterial->setEnabled(source);
    sl_error->setVisible(!source);
}

void TFormMaterial::sE_codeChange() { m_picker->search(); }

void TFormMaterial::sSpeedButton1Click() { m_picker->clearFields(); }

int TFormMaterial::chosenReferenceRow() const { return m_picker->chosenRow(); }

// The method returns silently when the reference is closed or empty, or when Принять is disabled.
// Because of this, the picker's chosen signal cannot add a substance while no source is current.
void TFormMaterial::b_applyAddMaterialClick()
{
    WorkingCopy *ref = m_ws->dm()->MemTableEhMaterials;
    if (!ref->isOpen() || ref->rowCount() == 0 || !b_applyAddMaterial->isEnabled())
        return;
    int r = chosenReferenceRow();
    // With no chosen row the first reference row is used.
    if (r < 0)
        r = 0;
    QTreeWidgetItem *node = sTree->currentItem();
    const int source = TsTreeViewAir::nodeData(node).id;
    const int code = ref->value(r, "CODE").toInt();
    const int year = m_ws->state().idYear;
    WorkingCopy *m = m_ws->dm()->MemTableEhMatters;
    // The same substance twice on a source would be counted twice: only when the user says so.
    const qint64 self = m_changeMode && m->currentRow() >= 0 ? m->fieldValue("_ID_MATTER").toLongLong() : -1;
    if (hasMatter(m_ws->dm()->ConnectionData(), year, source, code, self)
        && !Dlg::askYesNo(QStringLiteral("В таблице уже содержится вещество с выбранным кодом на выбранном источнике. "
                                         "Добавить его еще раз? Выбросы вещества будут учтены дважды."),
                          Dlg::EnterDeclines))
        return;
    // Edit keeps the record's ID_YEAR. Only an appended record gets the year set here.
    if (m_changeMode) {
        m->edit();
    } else {
        m->append();
        m->setFieldValue("ID_YEAR", year);
    }
    m->setFieldValue("ID_POLLUTER", source);
    m->setFieldValue("CODE", code);
    for (const char *f : {"NAME", "IS_HYDROCARBON", "IS_HARD", "IS_LOS"})
        m->setFieldValue(QString::fromLatin1(f), ref->value(r, QString::fromLatin1(f)));
    // A failed post is cancelled so the working copy is not left in edit or insert state. The
    // error is then rethrown to the safely wrapper.
    try {
        m->post();
    } catch (...) {
        m->cancel();
        throw;
    }
    // Clearing change mode means the next showing adds, unless the caller sets change mode again.
    m_changeMode = false;
    m_view->selectMatter(m->currentRow());
    if (sCheckBoxHideOnAdd->isChecked())
        accept();
    else
        DBGridEhMattersToAdd->setFocus();
}

// ---------------------------------------------------------------- TFormTransferMatter

TFormTransferMatter::TFormTransferMatter(Workspace *ws, MattersView *view, QWidget *parent) : QDialog(parent), m_ws(ws), m_view(view)
{
    // The tree is built once, here. FormShow only moves the selection within it.
    setObjectName(QStringLiteral("TFormTransferMatter"));
    setWindowTitle(QStringLiteral("Перенос вещества"));
    auto *v = new QVBoxLayout(this);
    sTree = new TsTreeViewAir;
    sTree->setContextMenuPolicy(Qt::PreventContextMenu);
    v->addWidget(sTree, 1);
    b_apply = makeButton("b_apply", QStringLiteral("Принять"));
    b_apply->setDefault(true);
    // Принять stays disabled until sTreeChange finds a source node current.
    b_apply->setEnabled(false);
    b_cancel = makeButton("b_cancel", QStringLiteral("Отменить"));
    v->addLayout(buttonRow({b_apply, b_cancel}));
    connect(sTree, &QTreeWidget::currentItemChanged, this, safely([this] { sTreeChange(); }));
    connect(sTree, &QTreeWidget::itemDoubleClicked, this, safely([this] { sTreeDblClick(); }));
    connect(b_apply, &QPushButton::clicked, this, safely([this] { b_applyClick(); }));
    connect(b_cancel, &QPushButton::clicked, this, &QDialog::reject);
    sTree->buildTree(ws->dm()->ConnectionData(), ws->state().idYear, false);
    resize(420, 460);
}

// The current record's source is made current. If that source is not found, the tree keeps its
// previous current node.
void TFormTransferMatter::FormShow()
{
    WorkingCopy *m = m_ws->dm()->MemTableEhMatters;
    if (m->isOpen() && m->currentRow() >= 0)
        if (QTreeWidgetItem *node = sTree->findSource(m->fieldValue("ID_POLLUTER").toInt()))
            sTree->setCurrentItem(node);
    sTreeChange();
}

void TFormTransferMatter::sTreeChange()
{
    b_apply->setEnabled(TsTreeViewAir::nodeData(sTree->currentItem()).kind == TsTreeViewAir::SourceNode);
}

// Double-clicking a source applies at once. Double-clicking a site only disables Принять.
void TFormTransferMatter::sTreeDblClick()
{
    const bool source = TsTreeViewAir::nodeData(sTree->currentItem()).kind == TsTreeViewAir::SourceNode;
    b_apply->setEnabled(source);
    if (source)
        b_applyClick();
}

// Only ID_POLLUTER changes here. The substance rules' write check locks the new source row, so a
// source deleted in the meantime makes the post throw a DbError. That error is then cancelled and
// rethrown here.
void TFormTransferMatter::b_applyClick()
{
    WorkingCopy *m = m_ws->dm()->MemTableEhMatters;
    if (!m->isOpen() || m->rowCount() == 0 || m->currentRow() < 0)
        return;
    m->edit();
    m->setFieldValue("ID_POLLUTER", TsTreeViewAir::nodeData(sTree->currentItem()).id);
    try {
        m->post();
    } catch (...) {
        m->cancel();
        throw;
    }
    m_view->selectMatter(m->currentRow());
    accept();
}

} // namespace kal
