/*
 * "Менеджер объектов" lists the year's sites and sources in a tree, with a details pane read
 * straight from OBJECTSNV and POLLUTERS for the current node. The add, delete and edit buttons
 * call the inventory functions, then reloadLists reopens the data module's lists and refreshes the
 * substance view. Deletions also clear the undo history and reopen the substances. showDetails
 * records the keys that the edit buttons write to in selectedSite and selectedSource. Every
 * command runs through showingStoredOnRefusal, so when the store refuses with a DbError the tree
 * is rebuilt from what is stored before the error goes on.
 */
#include "formobjectsnv.h"
#include "core/inventory.h"
#include "organisations/formchooseorg.h"
#include "shell/dialogs.h"
#include "matterspage.h"
#include "shell/workspace.h"
#include "store/tdm.h"
#include "shell/widgets.h"
#include "store/dberror.h"
#include "store/sql.h"
#include "treeviewair.h"
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace kal {

// The item index is the stored TYPE value: 0 is Организованный and 1 is Неорганизованный. Both the
// manager's read-only combo and the edit dialog use this list, so their indices agree.
static QComboBox *typeList(const char *name)
{
    auto *c = new QComboBox;
    c->setObjectName(QString::fromLatin1(name));
    c->addItems({QStringLiteral("Организованный"), QStringLiteral("Неорганизованный")});
    return c;
}

// The item index is the stored GROUP value: 0 is Технология and 1 is Энергетика.
static QComboBox *groupList(const char *name)
{
    auto *c = new QComboBox;
    c->setObjectName(QString::fromLatin1(name));
    c->addItems({QStringLiteral("Технология"), QStringLiteral("Энергетика")});
    return c;
}

TFormObjectsNV::TFormObjectsNV(Workspace *ws, MattersView *view, QWidget *parent) : QDialog(parent), m_ws(ws), m_view(view)
{
    setObjectName(QStringLiteral("TFormObjectsNV"));
    setWindowTitle(QStringLiteral("Менеджер объектов"));
    auto *v = new QVBoxLayout(this);
    auto *buttons = new QHBoxLayout;
    sb_addObj = makeButton("sb_addObj", QStringLiteral("Добавить\nпромплощадку"));
    sb_delObj = makeButton("sb_delObj", QStringLiteral("Удалить\nпромплощадку"));
    sb_addPol = makeButton("sb_addPol", QStringLiteral("Добавить\nИЗА"));
    sb_delPol = makeButton("sb_delPol", QStringLiteral("Удалить\nИЗА"));
    // The minimum height leaves room for the two-line captions.
    for (QPushButton *b : {sb_addObj, sb_delObj, sb_addPol, sb_delPol}) {
        b->setMinimumHeight(44);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    v->addLayout(buttons);

    auto *body = new QHBoxLayout;
    sTree = new TsTreeViewAir;
    sTree->setMinimumWidth(300);
    body->addWidget(sTree, 1);
    // The page order matters: showDetails shows page 0 for a site and page 1 for a source.
    sTabInfo = new QStackedWidget;
    sTabInfo->setObjectName(QStringLiteral("sTabInfo"));
    {
        auto *g = new QGroupBox(QStringLiteral("Параметры промплощадки"));
        auto *f = new QFormLayout(g);
        sEditObjName = new QLineEdit;
        sEditObjName->setObjectName(QStringLiteral("sEditObjName"));
        sEditObjAddress = new QLineEdit;
        sEditObjAddress->setObjectName(QStringLiteral("sEditObjAddress"));
        // The details pane only shows values. Changes go through the Изменить dialogs.
        for (QLineEdit *e : {sEditObjName, sEditObjAddress})
            makeShownOnly(e);
        f->addRow(QStringLiteral("Название:"), sEditObjName);
        f->addRow(QStringLiteral("Адрес:"), sEditObjAddress);
        sb_editObjectNV = makeButton("sb_editObjectNV", QStringLiteral("Изменить"));
        f->addRow(QString(), sb_editObjectNV);
        sTabInfo->addWidget(g);
    }
    {
        auto *g = new QGroupBox(QStringLiteral("Параметры источника загрязнения"));
        auto *f = new QFormLayout(g);
        sEditPolName = new QLineEdit;
        sEditPolName->setObjectName(QStringLiteral("sEditPolName"));
        makeShownOnly(sEditPolName);
        scbPolType = typeList("scbPolType");
        scbPolGroup = groupList("scbPolGroup");
        scbPolType->setEnabled(false);
        scbPolGroup->setEnabled(false);
        f->addRow(QStringLiteral("Название:"), sEditPolName);
        f->addRow(QStringLiteral("Вид:"), scbPolType);
        f->addRow(QStringLiteral("Группа:"), scbPolGroup);
        sb_editPolluter = makeButton("sb_editPolluter", QStringLiteral("Изменить"));
        f->addRow(QString(), sb_editPolluter);
        sTabInfo->addWidget(g);
    }
    sTabInfo->setMinimumWidth(380);
    body->addWidget(sTabInfo, 1);
    v->addLayout(body, 1);
    sb_Close = makeButton("sb_Close", QStringLiteral("Закрыть"));
    v->addLayout(buttonRow({sb_Close}));

    connect(sTree, &QTreeWidget::currentItemChanged, this, safely([this] { sTreeChange(); }));
    // Each command is wrapped twice. showingStoredOnRefusal reloads on a DbError and rethrows, and
    // the outer safely receives the rethrown error.
    connect(sb_addObj, &QPushButton::clicked, this, safely([this] { showingStoredOnRefusal([this] { sb_addObjClick(); }); }));
    connect(sb_delObj, &QPushButton::clicked, this, safely([this] { showingStoredOnRefusal([this] { sb_delObjClick(); }); }));
    connect(sb_addPol, &QPushButton::clicked, this, safely([this] { showingStoredOnRefusal([this] { sb_addPolClick(); }); }));
    connect(sb_delPol, &QPushButton::clicked, this, safely([this] { showingStoredOnRefusal([this] { sb_delPolClick(); }); }));
    connect(sb_editObjectNV, &QPushButton::clicked, this, safely([this] { showingStoredOnRefusal([this] { sb_editObjectNVClick(); }); }));
    connect(sb_editPolluter, &QPushButton::clicked, this, safely([this] { showingStoredOnRefusal([this] { sb_editPolluterClick(); }); }));
    connect(sb_Close, &QPushButton::clicked, this, &QDialog::reject);

    // The tree is built once, here. Later rebuilds happen only in showingStoredOnRefusal.
    sTree->buildTree(ws->dm()->ConnectionData(), ws->state().idYear);
    resize(820, 480);
}

// The node of the current substance's source is made current, which updates the details through
// sTreeChange. When there is no such node, the pane is cleared.
void TFormObjectsNV::FormShow()
{
    WorkingCopy *m = m_ws->dm()->MemTableEhMatters;
    QTreeWidgetItem *node = nullptr;
    if (m->isOpen() && m->currentRow() >= 0 && !m->fieldValue("ID_POLLUTER").isNull())
        node = sTree->findSource(m->fieldValue("ID_POLLUTER").toInt());
    if (node)
        sTree->setCurrentItem(node);
    else
        showDetails(nullptr);
}

void TFormObjectsNV::sTreeChange()
{
    // The current node is remembered for the commands, which read it before opening their dialogs.
    m_remembered = sTree->currentItem();
    showDetails(m_remembered);
}

// With no node, every button except adding a site is disabled and the fields are cleared. For a
// node, the stored row is read by its key. If that row is gone, Изменить stays disabled and the
// fields keep what they showed before.
void TFormObjectsNV::showDetails(QTreeWidgetItem *node)
{
    const NodeData d = TsTreeViewAir::nodeData(node);
    const QSqlDatabase db = m_ws->dm()->ConnectionData();
    if (!node) {
        for (QPushButton *b : {sb_delObj, sb_addPol, sb_delPol, sb_editObjectNV, sb_editPolluter})
            b->setEnabled(false);
        sEditObjName->clear();
        sEditObjAddress->clear();
        sEditPolName->clear();
        scbPolType->setCurrentIndex(0);
        scbPolGroup->setCurrentIndex(0);
        return;
    }
    if (d.kind == TsTreeViewAir::SiteNode) {
        sTabInfo->setCurrentIndex(0);
        // The edit buttons write to this key. Setting the other key to -1 marks which kind of node
        // is selected.
        selectedSite = d.id;
        selectedSource = -1;
        sb_editObjectNV->setEnabled(false);
        QSqlQuery q = execSql(db, QStringLiteral("select NAME, ADDRESS from OBJECTSNV where \"_ID_OBJECTNV\" = ?"), {d.id});
        if (!nextRow(q))
            return;
        sb_editObjectNV->setEnabled(true);
        sb_delObj->setEnabled(true);
        sb_addPol->setEnabled(true);
        sb_delPol->setEnabled(false);
        sEditObjName->setText(q.value(0).toString());
        sEditObjAddress->setText(q.value(1).toString());
        sEditObjName->setCursorPosition(0);
    } else {
        sTabInfo->setCurrentIndex(1);
        selectedSource = d.id;
        selectedSite = -1;
        sb_editPolluter->setEnabled(false);
        QSqlQuery q = execSql(db, QStringLiteral("select NAME, \"TYPE\", \"GROUP\" from POLLUTERS where \"_ID_POLLUTER\" = ?"),
                              {d.id});
        if (!nextRow(q))
            return;
        sb_editPolluter->setEnabled(true);
        sb_delObj->setEnabled(false);
        // Adding a source stays possible from a source node, because sb_addPolClick then adds the
        // source to that node's parent site.
        sb_addPol->setEnabled(true);
        sb_delPol->setEnabled(true);
        sEditPolName->setText(q.value(0).toString());
        sEditPolName->setCursorPosition(0);
        // Stored values are clamped to the two items. For example, a stored 5 shows
        // Неорганизованный and a stored -1 shows Организованный.
        scbPolType->setCurrentIndex(qBound(0, q.value(1).toInt(), 1));
        scbPolGroup->setCurrentIndex(qBound(0, q.value(2).toInt(), 1));
    }
}

// The sites list and the list of all sources are always reopened. Pass true for matters when
// substances may have been deleted with a site or a source.
void TFormObjectsNV::reloadLists(bool matters)
{
    TDM *dm = m_ws->dm();
    dm->MemTableEhObjectsNV->reopen();
    dm->DataSetAllPolluters->reopen();
    if (matters) {
        // Substances went with a site or a source: their edits can no longer be undone.
        dm->history()->clear();
        dm->MemTableEhMatters->reopen();
    }
    m_view->refreshMatters();
}

// Only a DbError is handled here; any other exception passes through untouched. The current node's
// kind and key are taken before the rebuild, and the node is found again by that kind and key in
// the rebuilt tree. If it no longer exists, the pane is cleared. The error is rethrown only after
// the window shows what is stored.
void TFormObjectsNV::showingStoredOnRefusal(const std::function<void()> &command)
{
    try {
        command();
    } catch (const DbError &) {
        // Refused because another officer changed the year's sites meanwhile: the window
        // shows what is stored now, then the refusal is said.
        const NodeData was = TsTreeViewAir::nodeData(sTree->currentItem());
        reloadLists(true);
        sTree->buildTree(m_ws->dm()->ConnectionData(), m_ws->state().idYear);
        QTreeWidgetItem *node = was.kind == TsTreeViewAir::SourceNode ? sTree->findSource(was.id) : sTree->findSite(was.id);
        sTree->setCurrentItem(node);
        if (!node)
            showDetails(nullptr);
        throw;
    }
}

// The tree node gets the name as siteSourceName stores it, so it matches the stored name without a
// rebuild. For example, "  Цех\t1 " becomes "Цех 1". Substances are untouched, so reloadLists
// keeps the undo history.
void TFormObjectsNV::sb_addObjClick()
{
    m_remembered = sTree->currentItem();
    TFormChooseName name(this, QStringLiteral("Выбор названия объекта НВ"));
    if (Dlg::exec(&name) == QDialog::Accepted) {
        const qint64 key = addSite(m_ws->dm()->ConnectionData(), m_ws->state().idYear, name.text());
        reloadLists(false);
        sTree->setCurrentItem(sTree->addSiteNode(siteSourceName(name.text()), key));
    }
    sTree->setFocus();
    if (!sTree->currentItem())
        showDetails(nullptr);
}

void TFormObjectsNV::sb_addPolClick()
{
    m_remembered = sTree->currentItem();
    // A new source needs a site, so with no current node nothing is asked.
    if (!m_remembered)
        return;
    TFormChooseName name(this, QStringLiteral("Выбор названия ИЗА"));
    if (Dlg::exec(&name) == QDialog::Accepted) {
        QTreeWidgetItem *site = m_remembered;
        // From a source node, the new source goes to that node's parent site.
        if (TsTreeViewAir::nodeData(site).kind == TsTreeViewAir::SourceNode)
            site = site->parent();
        const qint64 key = addSource(m_ws->dm()->ConnectionData(), TsTreeViewAir::nodeData(site).id, name.text());
        reloadLists(false);
        QTreeWidgetItem *node = sTree->addSourceNode(site, siteSourceName(name.text()), key);
        // The site is expanded so the new, now current node can be seen.
        site->setExpanded(true);
        sTree->setCurrentItem(node);
    }
    sTree->setFocus();
    if (!sTree->currentItem())
        showDetails(nullptr);
}

void TFormObjectsNV::sb_delObjClick()
{
    m_remembered = sTree->currentItem();
    // This only acts on a site node. Any other node returns without asking.
    if (TsTreeViewAir::nodeData(m_remembered).kind != TsTreeViewAir::SiteNode)
        return;
    if (Dlg::askOkCancel(QStringLiteral("У выбранного объекта негативного воздействия будут удалены все источники "
                                        "загрязнения и принадлежащие им загрязняющие вещества. Продолжить удаление?"))) {
        // deleteSite removes the site, its sources and their substances of the year in one
        // transaction. The tree item is deleted only after that call returns, so a refusal leaves
        // the tree for showingStoredOnRefusal to rebuild.
        deleteSite(m_ws->dm()->ConnectionData(), m_ws->state().idYear, TsTreeViewAir::nodeData(m_remembered).id);
        delete m_remembered;
        m_remembered = nullptr;
        // Substances went with the site, so the substance list and the undo history are reset.
        reloadLists(true);
    }
    if (!sTree->currentItem())
        showDetails(nullptr);
}

void TFormObjectsNV::sb_delPolClick()
{
    m_remembered = sTree->currentItem();
    // This only acts on a source node. Any other node returns without asking.
    if (TsTreeViewAir::nodeData(m_remembered).kind != TsTreeViewAir::SourceNode)
        return;
    if (Dlg::askOkCancel(QStringLiteral("При удалении источника загрязнения также будут удалены все принадлежащие ему "
                                        "загрязняющие вещества. Продолжить удаление?"))) {
        // deleteSource removes the source and its substances of the year in one transaction. The
        // tree item goes only after that call returns.
        deleteSource(m_ws->dm()->ConnectionData(), m_ws->state().idYear, TsTreeViewAir::nodeData(m_remembered).id);
        delete m_remembered;
        m_remembered = nullptr;
        reloadLists(true);
    }
    if (!sTree->currentItem())
        showDetails(nullptr);
}

void TFormObjectsNV::sb_editObjectNVClick()
{
    // The dialog is prefilled with the texts the pane shows, and it returns them as typed.
    // updateSite writes them to selectedSite.
    TFormEditObjectNV dlg(this);
    dlg.sEditObjName->setText(sEditObjName->text());
    dlg.sEditObjAddress->setText(sEditObjAddress->text());
    if (Dlg::exec(&dlg) != QDialog::Accepted)
        return;
    updateSite(m_ws->dm()->ConnectionData(), selectedSite, dlg.sEditObjName->text(), dlg.sEditObjAddress->text());
    // The pane and the tree node show the name in its stored form. The address is shown as it was
    // typed.
    sEditObjName->setText(siteSourceName(dlg.sEditObjName->text()));
    sEditObjAddress->setText(dlg.sEditObjAddress->text());
    if (QTreeWidgetItem *node = sTree->currentItem())
        node->setText(0, siteSourceName(dlg.sEditObjName->text()));
    reloadLists(false);
}

void TFormObjectsNV::sb_editPolluterClick()
{
    // The combos' indices are the stored TYPE and GROUP values, so they pass straight to
    // updateSource.
    TFormEditPolluter dlg(this);
    dlg.sEditPolName->setText(sEditPolName->text());
    dlg.scbPolType->setCurrentIndex(scbPolType->currentIndex());
    dlg.scbPolGroup->setCurrentIndex(scbPolGroup->currentIndex());
    if (Dlg::exec(&dlg) != QDialog::Accepted)
        return;
    updateSource(m_ws->dm()->ConnectionData(), selectedSource, dlg.sEditPolName->text(), dlg.scbPolType->currentIndex(),
                 dlg.scbPolGroup->currentIndex());
    // The name is shown in its stored form, both in the pane and on the current tree node.
    sEditPolName->setText(siteSourceName(dlg.sEditPolName->text()));
    scbPolType->setCurrentIndex(dlg.scbPolType->currentIndex());
    scbPolGroup->setCurrentIndex(dlg.scbPolGroup->currentIndex());
    if (QTreeWidgetItem *node = sTree->currentItem())
        node->setText(0, siteSourceName(dlg.sEditPolName->text()));
    reloadLists(false);
}

// ---------------------------------------------------------------- edit dialogs

TFormEditObjectNV::TFormEditObjectNV(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TFormEditObjectNV"));
    setWindowTitle(QStringLiteral("Изменение параметров промплощадки"));
    auto *v = new QVBoxLayout(this);
    auto *g = new QGroupBox(QStringLiteral("Параметры объекта негативного воздействия"));
    auto *f = new QFormLayout(g);
    sEditObjName = new QLineEdit;
    sEditObjName->setObjectName(QStringLiteral("sEditObjName"));
    // Both texts are limited to 500 characters as typed. Names are normalized only when stored.
    sEditObjName->setMaxLength(500);
    sEditObjAddress = new QLineEdit;
    sEditObjAddress->setObjectName(QStringLiteral("sEditObjAddress"));
    sEditObjAddress->setMaxLength(500);
    f->addRow(QStringLiteral("Название:"), sEditObjName);
    f->addRow(QStringLiteral("Адрес:"), sEditObjAddress);
    v->addWidget(g);
    sb_apply = makeButton("sb_apply", QStringLiteral("Принять"));
    sb_apply->setDefault(true);
    sb_cancel = makeButton("sb_cancel", QStringLiteral("Отменить"));
    v->addLayout(buttonRow({sb_apply, sb_cancel}));
    // Принять follows hasVisibleText of the name. It is checked on each edit and once at
    // construction, so a dialog opened with an empty name starts with Принять off.
    connect(sEditObjName, &QLineEdit::textChanged, this, &TFormEditObjectNV::sEditObjNameChange);
    connect(sb_apply, &QPushButton::clicked, this, &QDialog::accept);
    connect(sb_cancel, &QPushButton::clicked, this, &QDialog::reject);
    sEditObjNameChange();
    // The width is fixed at 520 and the height is taken from the layout.
    resize(520, sizeHint().height());
}

void TFormEditObjectNV::sEditObjNameChange() { sb_apply->setEnabled(hasVisibleText(sEditObjName->text())); }

TFormEditPolluter::TFormEditPolluter(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TFormEditPolluter"));
    setWindowTitle(QStringLiteral("Изменение параметров источника загрязнения"));
    auto *v = new QVBoxLayout(this);
    auto *g = new QGroupBox(QStringLiteral("Параметры источника загрязнения"));
    auto *f = new QFormLayout(g);
    sEditPolName = new QLineEdit;
    sEditPolName->setObjectName(QStringLiteral("sEditPolName"));
    // The name is limited to 500 characters as typed.
    sEditPolName->setMaxLength(500);
    scbPolType = typeList("scbPolType");
    scbPolGroup = groupList("scbPolGroup");
    f->addRow(QStringLiteral("Название:"), sEditPolName);
    f->addRow(QStringLiteral("Вид:"), scbPolType);
    f->addRow(QStringLiteral("Группа:"), scbPolGroup);
    v->addWidget(g);
    sb_apply = makeButton("sb_apply", QStringLiteral("Принять"));
    sb_apply->setDefault(true);
    sb_cancel = makeButton("sb_cancel", QStringLiteral("Отменить"));
    v->addLayout(buttonRow({sb_apply, sb_cancel}));
    // Принять follows hasVisibleText of the name, checked on every edit and once before the caller
    // fills the fields.
    connect(sEditPolName, &QLineEdit::textChanged, this, &TFormEditPolluter::sEditPolNameChange);
    connect(sb_apply, &QPushButton::clicked, this, &QDialog::accept);
    connect(sb_cancel, &QPushButton::clicked, this, &QDialog::reject);
    sEditPolNameChange();
    resize(520, sizeHint().height());
}

void TFormEditPolluter::sEditPolNameChange() { sb_apply->setEnabled(hasVisibleText(sEditPolName->text())); }

} // namespace kal
