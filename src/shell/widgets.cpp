#include "widgets.h"
#include "multiheader.h"
#include "store/tablemodel.h"
#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPainter>
#include <QHeaderView>
#include <QTableView>
#include <QTreeView>

namespace kal {

bool hasVisibleText(const QString &text)
{
    for (QChar c : text)
        if (c.unicode() > 32)
            return true;
    return false;
}

QFormLayout *formGroup(QVBoxLayout *into, const QString &title)
{
    auto *g = new QGroupBox(title);
    auto *f = new QFormLayout(g);
    f->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    f->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    into->addWidget(g);
    return f;
}

QPushButton *makeButton(const char *name, const QString &text)
{
    auto *b = new QPushButton(text);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

QHBoxLayout *buttonRow(std::initializer_list<QPushButton *> buttons)
{
    auto *h = new QHBoxLayout;
    h->addStretch(1);
    for (QPushButton *b : buttons)
        h->addWidget(b);
    return h;
}

static const ColumnDef *columnOf(const QModelIndex &index)
{
    if (auto *m = qobject_cast<const TableModel *>(index.model()))
        return &m->columns()[index.column()];
    if (auto *m = qobject_cast<const GroupedModel *>(index.model()))
        return &m->columns()[index.column()];
    return nullptr;
}

QWidget *PickListDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const ColumnDef *c = columnOf(index);
    if (!c || c->pickList.isEmpty()) {
        QWidget *editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto *line = qobject_cast<QLineEdit *>(editor); line && c && c->maxLength > 0)
            line->setMaxLength(c->maxLength);
        return editor;
    }
    auto *box = new QComboBox(parent);
    for (const auto &p : c->pickList)
        box->addItem(p.second, p.first);
    return box;
}

void PickListDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    if (auto *box = qobject_cast<QComboBox *>(editor)) {
        box->setCurrentIndex(std::max(0, box->findData(index.data(Qt::EditRole))));
        return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
}

void PickListDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    if (auto *box = qobject_cast<QComboBox *>(editor)) {
        model->setData(index, box->currentData());
        return;
    }
    QStyledItemDelegate::setModelData(editor, model, index);
}

CellButtonDelegate::CellButtonDelegate(QList<int> wholeCellColumns, QList<int> ellipsisColumns, QObject *parent)
    : PickListDelegate(parent), m_whole(std::move(wholeCellColumns)), m_ellipsis(std::move(ellipsisColumns))
{
}

QRect CellButtonDelegate::ellipsisRect(const QRect &cell)
{
    return QRect(cell.right() - 20, cell.top() + 1, 20, cell.height() - 2);
}

void CellButtonDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const bool dataRow = index.data(GroupLevelRole).toInt() == 0;
    if (dataRow && m_whole.contains(index.column())) {
        QStyleOptionButton b;
        b.rect = option.rect.adjusted(2, 1, -2, -1);
        b.text = QStringLiteral("…");
        b.state = QStyle::State_Enabled | QStyle::State_Raised;
        QApplication::style()->drawControl(QStyle::CE_PushButton, &b, painter);
        return;
    }
    if (dataRow && m_ellipsis.contains(index.column())) {
        QStyleOptionViewItem o = option;
        o.rect.setRight(o.rect.right() - 21);
        painter->fillRect(option.rect, index.data(Qt::BackgroundRole).value<QBrush>());
        PickListDelegate::paint(painter, o, index);
        QStyleOptionButton b;
        b.rect = ellipsisRect(option.rect);
        b.text = QStringLiteral("…");
        b.state = QStyle::State_Enabled | QStyle::State_Raised;
        QApplication::style()->drawControl(QStyle::CE_PushButton, &b, painter);
        return;
    }
    PickListDelegate::paint(painter, option, index);
}

QModelIndex GridTreeView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    if (action == MoveNext)
        action = MoveRight;
    else if (action == MovePrevious)
        action = MoveLeft;
    return QTreeView::moveCursor(action, modifiers);
}

void spanGroupRows(QTreeView *view, QAbstractItemModel *model)
{
    for (int g = 0; g < model->rowCount(); ++g) {
        view->setFirstColumnSpanned(g, {}, true);
        const QModelIndex group = model->index(g, 0);
        for (int s = 0; s < model->rowCount(group); ++s)
            view->setFirstColumnSpanned(s, group, true);
    }
}

void expandGroups(QTreeView *view, QAbstractItemModel *model)
{
    for (int g = 0; g < model->rowCount(); ++g) {
        const QModelIndex group = model->index(g, 0);
        view->expand(group);
        for (int s = 0; s < model->rowCount(group); ++s)
            view->expand(model->index(s, 0, group));
    }
}

void setupGrid(QTableView *view, QAbstractItemModel *model)
{
    view->setModel(model);
    view->setHorizontalHeader(new MultiHeaderView(view));
    view->horizontalHeader()->setModel(model);
    view->setItemDelegate(new PickListDelegate(view));
    view->setWordWrap(true);
    view->verticalHeader()->setVisible(false);
    view->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    view->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                          | QAbstractItemView::AnyKeyPressed);
    view->setSelectionBehavior(QAbstractItemView::SelectItems);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setAlternatingRowColors(false);
    if (auto *tm = qobject_cast<TableModel *>(model)) {
        for (int i = 0; i < tm->columnCount(); ++i) {
            const ColumnDef &c = tm->columns()[i];
            view->setColumnHidden(i, !c.visible);
            const bool text = c.field.startsWith(QLatin1String("M_NAME")) || c.field.endsWith(QLatin1String("_NAME"));
            const bool narrow = c.field == QLatin1String("ROW") || c.field == QLatin1String("ROW_NUMBER");
            const bool code = c.field == QLatin1String("M_CODE") || c.field == QLatin1String("CODE");
            view->setColumnWidth(i, c.width > 0 ? c.width
                                    : text      ? 320
                                    : narrow    ? 80
                                    : code      ? 115
                                    : c.pickList.isEmpty() ? 140 : 260);
        }
    }
}

} // namespace kal
