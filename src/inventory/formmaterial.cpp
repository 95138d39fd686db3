#include "formmaterial.h"
#include "core/inventory.h"
#include "shell/dialogs.h"
#include "matterspage.h"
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
    sTree = new TsTreeViewAir;
    sTree->setEnabled(false);
    tv->addWidget(sTree);
    split->addWidget(treeBox);

    auto *searchBox = new QGroupBox(QStringLiteral("Поиск веществ"));
    auto *sv = new QVBoxLayout(searchBox);
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Код ЗВ:")));
    sE_code = new QLineEdit;
    sE_code->setObjectName(QStringLiteral("sE_code"));
    sE_code->setMaximumWidth(90);
    sE_code->setMaxLength(12);
    row->addWidget(sE_code);
    row->addWidget(new QLabel(QStringLiteral("Наименование ЗВ:")));
    sE_name = new QLineEdit;
    sE_name->setObjectName(QStringLiteral("sE_name"));
    sE_name->setMaxLength(2000); // the longest name of the reference
    row->addWidget(sE_name, 1);
    sSpeedButton1 = new QToolButton;
    sSpeedButton1->setObjectName(QStringLiteral("sSpeedButton1"));
    sSpeedButton1->setIcon(style()->standardIcon(QStyle::SP_LineEditClearButton));
    sSpeedButton1->setToolTip(QStringLiteral("Очистить поля поиска"));
    row->addWidget(sSpeedButton1);
    sv->addLayout(row);

    auto check = [](const char *field, const char *title) {
        ColumnDef c;
        c.field = QString::fromLatin1(field);
        c.title = QString::fromUtf8(title);
        c.checkBox = true;
        c.readOnly = true;
        return c;
    };
    ColumnDef code;
    code.field = QStringLiteral("CODE");
    code.title = QStringLiteral("Код ЗВ");
    code.width = 70;
    code.readOnly = true;
    ColumnDef name;
    name.field = QStringLiteral("NAME");
    name.title = QStringLiteral("Наименование ЗВ");
    name.readOnly = true;
    m_reference = new TableModel(ws->dm()->MemTableEhMaterials,
                                 {code, name, check("IS_HYDROCARBON", "Углеводород"), check("IS_HARD", "Твердое"),
                                  check("IS_LOS", "ЛОС")},
                                 this);
    m_sorted = new QSortFilterProxyModel(this);
    m_sorted->setSourceModel(m_reference);
    m_sorted->setSortRole(Qt::EditRole);
    DBGridEhMattersToAdd = new QTableView;
    DBGridEhMattersToAdd->setObjectName(QStringLiteral("DBGridEhMattersToAdd"));
    DBGridEhMattersToAdd->setModel(m_sorted);
    DBGridEhMattersToAdd->setSortingEnabled(true);
    DBGridEhMattersToAdd->sortByColumn(-1, Qt::AscendingOrder);
    DBGridEhMattersToAdd->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGridEhMattersToAdd->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGridEhMattersToAdd->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGridEhMattersToAdd->verticalHeader()->setVisible(false);
    DBGridEhMattersToAdd->setColumnWidth(0, 70);
    DBGridEhMattersToAdd->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    for (int i = 2; i < 5; ++i)
        DBGridEhMattersToAdd->setColumnWidth(i, 110);
    sv->addWidget(DBGridEhMattersToAdd, 1);
    split->addWidget(searchBox);
    split->setStretchFactor(1, 2);
    v->addWidget(split, 1);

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
    auto *bottom = buttonRow({b_applyAddMaterial, b_cancelAddMaterial});
    bottom->insertWidget(0, sCheckBoxHideOnAdd);
    v->addLayout(bottom);

    connect(sTree, &QTreeWidget::currentItemChanged, this, safely([this] { sTreeChange(); }));
    connect(sE_code, &QLineEdit::textChanged, this, safely([this] { sE_codeChange(); }));
    connect(sE_name, &QLineEdit::textChanged, this, safely([this] { sE_codeChange(); }));
    connect(sSpeedButton1, &QToolButton::clicked, this, safely([this] { sSpeedButton1Click(); }));
    connect(DBGridEhMattersToAdd, &QTableView::doubleClicked, this, safely([this] { b_applyAddMaterialClick(); }));
    connect(b_applyAddMaterial, &QPushButton::clicked, this, safely([this] { b_applyAddMaterialClick(); }));
    connect(b_cancelAddMaterial, &QPushButton::clicked, this, &QDialog::reject);
    resize(980, 560);
}

void TFormMaterial::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
}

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
    QTreeWidgetItem *node = noRecord ? sTree->firstSource() : sTree->findSource(polluter.toInt());
    if (node)
        sTree->setCurrentItem(node);
    if (!dm->MemTableEhMaterials->isOpen())
        sE_codeChange();
    sTreeChange();
    if (m_changeMode && !noRecord) {
        const QVariant code = m->fieldValue("CODE");
        for (int r = 0; r < m_sorted->rowCount(); ++r)
            if (m_sorted->index(r, 0).data(Qt::EditRole) == code) {
                DBGridEhMattersToAdd->selectRow(r);
                DBGridEhMattersToAdd->scrollTo(m_sorted->index(r, 0));
                break;
            }
    }
}

void TFormMaterial::sTreeChange()
{
    const bool source = TsTreeViewAir::nodeData(sTree->currentItem()).kind == TsTreeViewAir::SourceNode;
    b_applyAddMaterial->setEnabled(source);
    sl_error->setVisible(!source);
}

void TFormMaterial::sE_codeChange()
{
    WorkingCopy *ref = m_ws->dm()->MemTableEhMaterials;
    ref->close();
    ref->setSelect(materialsSearchSql(), {sE_code->text(), sE_name->text()});
    ref->open();
    if (m_sorted->rowCount() > 0)
        DBGridEhMattersToAdd->selectRow(0);
}

void TFormMaterial::sSpeedButton1Click()
{
    sE_code->clear();
    sE_name->clear();
}

int TFormMaterial::chosenReferenceRow() const
{
    const QModelIndex i = DBGridEhMattersToAdd->currentIndex();
    return i.isValid() ? m_sorted->mapToSource(i).row() : -1;
}

void TFormMaterial::b_applyAddMaterialClick()
{
    WorkingCopy *ref = m_ws->dm()->MemTableEhMaterials;
    if (!ref->isOpen() || ref->rowCount() == 0 || !b_applyAddMaterial->isEnabled())
        return;
    int r = chosenReferenceRow();
    if (r < 0)
        r = 0;
    QTreeWidgetItem *node = sTree->currentItem();
    const int source = TsTreeViewAir::nodeData(node).id;
    const int code = ref->value(r, "CODE").toInt();
    const int year = m_ws->state().idYear;
    if (hasMatter(m_ws->dm()->ConnectionData(), year, source, code))
        Dlg::warn(QStringLiteral("В таблице уже содержится вещество с выбранным кодом."));
    WorkingCopy *m = m_ws->dm()->MemTableEhMatters;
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
    try {
        m->post();
    } catch (...) {
        m->cancel();
        throw;
    }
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
    setObjectName(QStringLiteral("TFormTransferMatter"));
    setWindowTitle(QStringLiteral("Перенос вещества"));
    auto *v = new QVBoxLayout(this);
    sTree = new TsTreeViewAir;
    sTree->setContextMenuPolicy(Qt::PreventContextMenu);
    v->addWidget(sTree, 1);
    b_apply = makeButton("b_apply", QStringLiteral("Принять"));
    b_apply->setDefault(true);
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

void TFormTransferMatter::sTreeDblClick()
{
    const bool source = TsTreeViewAir::nodeData(sTree->currentItem()).kind == TsTreeViewAir::SourceNode;
    b_apply->setEnabled(source);
    if (source)
        b_applyClick();
}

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
