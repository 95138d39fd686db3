/*
 * Presents the rows of a WorkingCopy as a two-level grouped table: a row for each distinct level-1
 * value, below it a row for each level-2 value, and below that the copy's own rows. rebuild sorts
 * the copy into Group and Sub nodes and records each copy row's Sub (m_subOf) and its position in
 * that Sub (m_indexIn). layoutRows then flattens the nodes into m_rows and leaves out the contents
 * of groups whose key is in m_closed. Copy signals are followed row by row when one row is
 * appended, removed or updated, and by a full reset and rebuild otherwise. A removal is handled in
 * two steps: onAboutToRemove must run before onRowRemoved.
 */
#include "tablemodel.h"
#include <QBrush>
#include <QCollator>
#include <QFont>
#include <algorithm>
#include <limits>

namespace kal {

// ---------------------------------------------------------------- GroupedModel

namespace {
// Names in Russian alphabetical order whatever the system locale, numbers in them by value:
// "ИЗА-2" comes before "ИЗА-10".
const QCollator &namesOrder()
{
    // thread_local gives each thread its own collator, built the first time that thread uses it.
    static thread_local const QCollator order = [] {
        QCollator c(QLocale(QLocale::Russian, QLocale::Russia));
        c.setNumericMode(true);
        return c;
    }();
    return order;
}

// Strict ordering of level values: a null sorts before any non-null; if either side is text, both
// are compared as text by the collator, otherwise both as 64-bit integers.
bool lessValue(const QVariant &a, const QVariant &b)
{
    if (a.isNull() != b.isNull())
        return a.isNull();
    if (a.metaType().id() == QMetaType::QString || b.metaType().id() == QMetaType::QString)
        return namesOrder().compare(a.toString(), b.toString()) < 0;
    return a.toLongLong() < b.toLongLong();
}

// Equality on the same kinds as lessValue: two nulls are equal, and a null never equals a
// non-null. Text is compared exactly here, not through the collator.
bool sameValue(const QVariant &a, const QVariant &b)
{
    if (a.isNull() || b.isNull())
        return a.isNull() == b.isNull();
    if (a.metaType().id() == QMetaType::QString || b.metaType().id() == QMetaType::QString)
        return a.toString() == b.toString();
    return a.toLongLong() == b.toLongLong();
}

// Where a value stands among ordered nodes: its node, or the place a new one goes.
template <typename Nodes>
int placeOf(const Nodes &nodes, const QVariant &value, bool *found)
{
    // Binary search for the first node not less than value; nodes must already be in lessValue
    // order. For example, with values 1, 3, 5, searching 3 gives 1 and found. Searching 4 ends at
    // 2, stops at 5, and reports not found with 2 as the insert position.
    int lo = 0, hi = int(nodes.size());
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (lessValue(nodes[size_t(mid)]->value, value))
            lo = mid + 1;
        else
            hi = mid;
    }
    // Values that order alike but differ (texts equal for the locale) are searched on.
    for (int i = lo; i < int(nodes.size()) && !lessValue(value, nodes[size_t(i)]->value); ++i)
        if (sameValue(nodes[size_t(i)]->value, value)) {
            *found = true;
            return i;
        }
    *found = false;
    return lo;
}

// Erases the node whose unique_ptr owns the given pointer; that pointer must be in nodes.
template <typename Nodes, typename Node>
void eraseNode(Nodes &nodes, Node *node)
{
    nodes.erase(std::find_if(nodes.begin(), nodes.end(), [node](const auto &n) { return n.get() == node; }));
}

// The hash key for a value: a null gets a key of its own, so it does not share the key of its
// toString text.
QString keyText(const QVariant &v) { return v.isNull() ? QStringLiteral("\x01null") : v.toString(); }
} // namespace

GroupedModel::GroupedModel(WorkingCopy *copy, QString level1Field, QString level2Field,
                           QList<ColumnDef> columns, QObject *parent)
    : CopyModel(copy, std::move(columns), parent), m_level1(std::move(level1Field)), m_level2(std::move(level2Field))
{
    // Mirrors the copy's reset; rebuild runs before endResetModel so that views only see the new
    // layout.
    connect(copy, &WorkingCopy::aboutToReset, this, [this] { beginResetModel(); });
    connect(copy, &WorkingCopy::modelReset, this, [this] {
        rebuild();
        endResetModel();
    });
    // There is no handler for aboutToInsert: onRowInserted works out the place only after the row
    // exists in the copy.
    connect(copy, &WorkingCopy::rowInserted, this, &GroupedModel::onRowInserted);
    connect(copy, &WorkingCopy::aboutToRemove, this, &GroupedModel::onAboutToRemove);
    connect(copy, &WorkingCopy::rowRemoved, this, &GroupedModel::onRowRemoved);
    connect(copy, &WorkingCopy::rowUpdated, this, &GroupedModel::onRowUpdated);
    rebuild();
}

void GroupedModel::rebuild()
{
    // Callers wrap rebuild in begin/endResetModel, except the constructor. m_closed is kept, so
    // closed groups stay closed by their value text.
    m_groups.clear();
    m_rows.clear();
    m_subOf.clear();
    m_indexIn.clear();
    if (!m_copy->isOpen() || m_copy->rowCount() == 0)
        return;
    const int n = m_copy->rowCount();
    const int f1 = m_copy->fieldIndex(m_level1), f2 = m_copy->fieldIndex(m_level2);

    // Collect distinct level values, then order them.
    QHash<QString, Group *> groupOf;
    QHash<Group *, QHash<QString, Sub *>> subOf;
    // Finds or makes the Group for v1 and the Sub for v2 inside it, keyed by keyText. Nodes are
    // appended in first-seen order and sorted afterwards.
    auto place = [&](const QVariant &v1, const QVariant &v2) {
        const QString k1 = keyText(v1);
        Group *g = groupOf.value(k1);
        if (!g) {
            m_groups.push_back(std::make_unique<Group>());
            g = m_groups.back().get();
            g->value = v1;
            groupOf.insert(k1, g);
        }
        const QString k2 = keyText(v2);
        auto &subs = subOf[g];
        Sub *sub = subs.value(k2);
        if (!sub) {
            g->subs.push_back(std::make_unique<Sub>());
            sub = g->subs.back().get();
            sub->value = v2;
            sub->group = g;
            subs.insert(k2, sub);
        }
        return sub;
    };
    // With a row key field, every row with the same key goes into the Sub of the first row that
    // carries it, whatever its own level values are. A null key is grouped under the lowest
    // qint64.
    const int fk = m_rowKeyField.isEmpty() ? -1 : m_copy->fieldIndex(m_rowKeyField);
    QHash<qint64, Sub *> byKey;
    m_subOf.resize(n);
    m_indexIn.resize(n);
    for (int r = 0; r < n; ++r) {
        Sub *sub;
        if (fk >= 0) {
            const qint64 k = m_copy->isNullAt(r, fk) ? std::numeric_limits<qint64>::min() : m_copy->intAt(r, fk);
            auto it = byKey.constFind(k);
            if (it == byKey.constEnd())
                it = byKey.insert(k, place(m_copy->value(r, f1), m_copy->value(r, f2)));
            sub = *it;
        } else {
            sub = place(m_copy->value(r, f1), m_copy->value(r, f2));
        }
        m_subOf[r] = sub;
        // Rows are appended in copy order, so each Sub lists its copy rows in ascending order and
        // m_indexIn holds the row's position in that list.
        m_indexIn[r] = sub->rows.size();
        sub->rows.append(r);
    }
    // stable_sort keeps first-seen order among values that the collator ranks as equal.
    auto byValue = [](const auto &a, const auto &b) { return lessValue(a->value, b->value); };
    std::stable_sort(m_groups.begin(), m_groups.end(), byValue);
    for (auto &g : m_groups)
        std::stable_sort(g->subs.begin(), g->subs.end(), byValue);
    layoutRows();
}

// Keys are built from value text, not from node pointers, so they stay valid across rebuild. The
// leading 1 or 2 keeps a group key apart from a sub key.
QString GroupedModel::closedKey(const Group *g, const Sub *sub) const
{
    return sub ? QStringLiteral("2\x1f") + keyText(g->value) + QStringLiteral("\x1f") + keyText(sub->value)
               : QStringLiteral("1\x1f") + keyText(g->value);
}

// Works in two passes: the first counts the visible rows so m_rows is sized once, the second fills
// it and stores each node's flat row. For example, one group with subs of 3 and 2 rows, none
// closed, gives 1 + (1+3) + (1+2) = 8 rows: the group at 0 and the subs at 1 and 5. Closing the
// first sub drops its 3 rows. anyClosed skips the set lookups when nothing is closed.
void GroupedModel::layoutRows()
{
    const bool anyClosed = !m_closed.isEmpty();
    int total = 0;
    for (const auto &g : m_groups) {
        ++total;
        if (anyClosed && isClosed(g.get(), nullptr))
            continue;
        for (const auto &sub : g->subs)
            total += 1 + (anyClosed && isClosed(g.get(), sub.get()) ? 0 : sub->rows.size());
    }
    m_rows.resize(total);
    Row *out = m_rows.data();
    int flat = 0;
    for (const auto &g : m_groups) {
        g->flat = flat++;
        *out++ = Row{nullptr, g.get(), -1};
        const bool groupClosed = anyClosed && isClosed(g.get(), nullptr);
        for (const auto &sub : g->subs) {
            if (groupClosed) {
                // Subs hidden under a closed group get flat -1, which indexForRow checks.
                sub->flat = -1;
                continue;
            }
            sub->flat = flat++;
            *out++ = Row{sub.get(), g.get(), -1};
            if (anyClosed && isClosed(g.get(), sub.get()))
                continue;
            for (int i = 0; i < sub->rows.size(); ++i)
                *out++ = Row{sub.get(), g.get(), i};
            // flat advances over the data rows only when they were written, so it always equals
            // the output position.
            flat += sub->rows.size();
        }
    }
}

// Data rows and rows out of range count as open.
bool GroupedModel::isGroupOpen(int row) const
{
    if (groupLevel(row) == 0)
        return true;
    const Row &r = m_rows[row];
    return !isClosed(r.group, r.sub);
}

void GroupedModel::setGroupOpen(int row, bool open)
{
    if (groupLevel(row) == 0 || isGroupOpen(row) == open)
        return;
    const Row r = m_rows[row];
    const QString key = closedKey(r.group, r.sub);
    // The group row keeps its old sign until the rows below have come or gone.
    m_signHeld = key;
    m_heldClosed = m_closed.contains(key);
    if (open) {
        m_closed.remove(key);
        const int before = m_rows.size();
        // Count the rows that appear below the group row.
        QVector<Row> old = m_rows;
        layoutRows();
        const int added = m_rows.size() - before;
        if (added > 0) {
            std::swap(old, m_rows);
            beginInsertRows({}, row + 1, row + added);
            layoutRows();
            endInsertRows();
        }
    } else {
        // The range below the row is measured before closing; when there are no rows below, only
        // the key changes.
        const int end = groupEnd(row);
        if (end > row + 1) {
            beginRemoveRows({}, row + 1, end - 1);
            m_closed.insert(key);
            layoutRows();
            endRemoveRows();
        } else {
            m_closed.insert(key);
        }
    }
    m_signHeld.clear();
    // Only the group row's own text, its sign, has changed.
    const QModelIndex i = index(row, 0);
    emit dataChanged(i, i);
}

void GroupedModel::onRowInserted(int row)
{
    // Rows are only ever added at the end of the copy.
    if (row != m_subOf.size()) {
        // At any other position the later copy rows shift, and m_subOf is indexed by copy row, so
        // the whole layout is rebuilt.
        beginResetModel();
        rebuild();
        endResetModel();
        return;
    }
    const QVariant v1 = m_copy->value(row, m_level1), v2 = m_copy->value(row, m_level2);
    bool found = false;
    const int g = placeOf(m_groups, v1, &found);
    if (!found) {
        // A new group brings three rows (group, sub and data row) at the row where the next group
        // now stands, or at the end. For example, with groups at rows 0 and 5 and the new value
        // sorting between them, rows 5 to 7 are inserted.
        const int at = g < int(m_groups.size()) ? m_groups[size_t(g)]->flat : m_rows.size();
        beginInsertRows({}, at, at + 2);
        auto group = std::make_unique<Group>();
        group->value = v1;
        auto sub = std::make_unique<Sub>();
        sub->value = v2;
        sub->group = group.get();
        sub->rows.append(row);
        m_subOf.append(sub.get());
        m_indexIn.append(0);
        group->subs.push_back(std::move(sub));
        m_groups.insert(m_groups.begin() + g, std::move(group));
        layoutRows();
        endInsertRows();
        return;
    }
    Group *group = m_groups[size_t(g)].get();
    const int s = placeOf(group->subs, v2, &found);
    if (isClosed(group, nullptr) || (found && isClosed(group, group->subs[size_t(s)].get()))) {
        // The row goes into a closed group: nothing new shows but the counts.
        Sub *sub = found ? group->subs[size_t(s)].get() : nullptr;
        if (!sub) {
            auto made = std::make_unique<Sub>();
            made->value = v2;
            made->group = group;
            sub = made.get();
            group->subs.insert(group->subs.begin() + s, std::move(made));
        }
        m_subOf.append(sub);
        m_indexIn.append(sub->rows.size());
        sub->rows.append(row);
        beginResetModel();
        layoutRows();
        endResetModel();
        return;
    }
    if (!found) {
        // A new sub takes two rows (sub and data row) at the flat row of the sub that will follow
        // it, else of the next group, else at the end.
        const int at = s < int(group->subs.size()) ? group->subs[size_t(s)]->flat
                       : g + 1 < int(m_groups.size()) ? m_groups[size_t(g) + 1]->flat
                                                       : m_rows.size();
        beginInsertRows({}, at, at + 1);
        auto sub = std::make_unique<Sub>();
        sub->value = v2;
        sub->group = group;
        sub->rows.append(row);
        m_subOf.append(sub.get());
        m_indexIn.append(0);
        group->subs.insert(group->subs.begin() + s, std::move(sub));
        layoutRows();
        endInsertRows();
        return;
    }
    Sub *sub = group->subs[size_t(s)].get();
    // The row goes after the sub's last data row, since copy rows are only appended at the end.
    const int at = sub->flat + 1 + sub->rows.size();
    beginInsertRows({}, at, at);
    m_subOf.append(sub);
    m_indexIn.append(sub->rows.size());
    sub->rows.append(row);
    layoutRows();
    endInsertRows();
}

void GroupedModel::onAboutToRemove(int row)
{
    // Cleared first, so that onRowRemoved renumbers only after a removal this method accepted.
    m_pendingRemoval = -1;
    if (row < 0 || row >= m_subOf.size())
        return;
    Sub *sub = m_subOf[row];
    Group *group = sub->group;
    const int index = m_indexIn[row];
    // Nodes are pruned the same way as in the open case below, but under a reset.
    if (isClosed(group, nullptr) || isClosed(group, sub)) {
        // A row of a closed group: the flat list changes under a reset.
        beginResetModel();
        sub->rows.remove(index);
        for (int i = index; i < sub->rows.size(); ++i)
            m_indexIn[sub->rows[i]] = i;
        if (sub->rows.isEmpty())
            eraseNode(group->subs, sub);
        if (group->subs.empty())
            eraseNode(m_groups, group);
        m_subOf[row] = nullptr;
        layoutRows();
        endResetModel();
        m_pendingRemoval = row;
        return;
    }
    // Three cases: one data row is removed when the sub keeps other rows; the sub row and the data
    // row when it was the sub's last row but the group has other subs; otherwise the group, sub
    // and data rows.
    if (sub->rows.size() > 1) {
        const int at = sub->flat + 1 + index;
        beginRemoveRows({}, at, at);
        sub->rows.remove(index);
        for (int i = index; i < sub->rows.size(); ++i)
            m_indexIn[sub->rows[i]] = i;
    } else if (group->subs.size() > 1) {
        beginRemoveRows({}, sub->flat, sub->flat + 1);
        eraseNode(group->subs, sub);
    } else {
        beginRemoveRows({}, group->flat, group->flat + 2);
        eraseNode(m_groups, group);
    }
    // The copy still holds the row until it is gone; its group no longer shows it.
    m_subOf[row] = nullptr;
    layoutRows();
    endRemoveRows();
    // Marks the row for onRowRemoved, which drops its entries once the copy has removed it.
    m_pendingRemoval = row;
}

void GroupedModel::onRowRemoved(int row)
{
    // Only the removal announced through onAboutToRemove is renumbered; any other is ignored.
    if (row != m_pendingRemoval || row >= m_subOf.size())
        return;
    m_pendingRemoval = -1;
    // The copy rows after the removed one moved up by one.
    m_subOf.remove(row);
    m_indexIn.remove(row);
    // Every later copy row moves up by one, so each stored copy row number above row is
    // decremented. m_indexIn needs no change, because the order within each Sub is kept.
    for (auto &g : m_groups)
        for (auto &sub : g->subs)
            for (int &r : sub->rows)
                if (r > row)
                    --r;
}

void GroupedModel::onRowUpdated(int row)
{
    if (row < 0 || row >= m_subOf.size() || !m_subOf[row])
        return;
    const Sub *sub = m_subOf[row];
    // A changed level value may move the row to another group, so the layout is rebuilt. Otherwise
    // only the row's cells are repainted, and only when the row is visible.
    if (!sameValue(m_copy->value(row, m_level1), sub->group->value)
        || !sameValue(m_copy->value(row, m_level2), sub->value)) {
        beginResetModel();
        rebuild();
        endResetModel();
        return;
    }
    const QModelIndex first = indexForRow(row, 0);
    if (first.isValid())
        emit dataChanged(first, first.siblingAtColumn(columnCount() - 1));
    // Group rows show nothing that depends on the amounts; nothing else to repaint.
}

int GroupedModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : m_rows.size(); }

int GroupedModel::groupLevel(int row) const
{
    if (row < 0 || row >= m_rows.size())
        return 0;
    const Row &r = m_rows[row];
    return r.index >= 0 ? 0 : r.sub ? 2 : 1;
}

// Returns the row after the group's contents: for a level-1 row, the next level-1 row; for a
// level-2 row, the next row of level 1 or 2. With the 8-row layout above, groupEnd(0) is 8 and
// groupEnd(1) is 5.
int GroupedModel::groupEnd(int row) const
{
    const int level = groupLevel(row);
    if (level == 0)
        return row + 1;
    int end = row + 1;
    while (end < m_rows.size() && groupLevel(end) != 1 && (level == 1 || groupLevel(end) != 2))
        ++end;
    return end;
}

int GroupedModel::sourceRowAt(int row) const
{
    if (row < 0 || row >= m_rows.size())
        return -1;
    const Row &r = m_rows[row];
    // Group and sub rows have no copy row and give -1.
    return r.index >= 0 ? r.sub->rows[r.index] : -1;
}

QModelIndex GroupedModel::indexForRow(int sourceRow, int column) const
{
    // Returns an invalid index for rows being removed (null in m_subOf) and for rows hidden in a
    // closed group or sub.
    if (sourceRow < 0 || sourceRow >= m_subOf.size() || !m_subOf[sourceRow])
        return {};
    const Sub *sub = m_subOf[sourceRow];
    if (sub->flat < 0 || isClosed(sub->group, sub) || isClosed(sub->group, nullptr))
        return {}; // in a closed group
    return index(sub->flat + 1 + m_indexIn[sourceRow], column);
}

QModelIndex GroupedModel::cellIndex(int sourceRow, int column)
{
    if (sourceRow < 0 || sourceRow >= m_subOf.size() || !m_subOf[sourceRow])
        return {};
    Sub *sub = m_subOf[sourceRow];
    // The group is opened first: while it is closed its subs have flat -1. Opening it lays them
    // out, so sub->flat is valid for the second call.
    if (isClosed(sub->group, nullptr))
        setGroupOpen(sub->group->flat, true);
    if (isClosed(sub->group, sub))
        setGroupOpen(sub->flat, true);
    return indexForRow(sourceRow, column);
}

QVariant GroupedModel::groupData(int row, int column, int role) const
{
    // Serves group and sub rows only; callers pass rows whose Row has index -1.
    const Row &r = m_rows[row];
    const bool isGroup = !r.sub;
    if (role == GroupLevelRole)
        return isGroup ? 1 : 2;
    if (role == Qt::BackgroundRole) {
        const QColor &c = groupColor[isGroup ? 0 : 1];
        return c.isValid() ? QVariant(QBrush(c)) : QVariant();
    }
    if (role == Qt::FontRole && isGroup) {
        QFont f;
        f.setBold(true);
        return f;
    }
    if (role == Qt::DisplayRole && column == 0) {
        // A group's label is built from its first sub in sort order. groupLabel receives the
        // level, the value and the first copy row of that sub.
        const Sub *sample = isGroup ? r.group->subs.front().get() : r.sub;
        const QVariant value = isGroup ? r.group->value : r.sub->value;
        QString text;
        if (groupLabel)
            text = groupLabel(isGroup ? 1 : 2, value, sample->rows.value(0, -1));
        if (text.isEmpty())
            text = value.toString();
        const QString key = closedKey(r.group, r.sub);
        // While setGroupOpen is between its begin and end calls, the held sign is shown instead of
        // what m_closed now says.
        const bool closed = key == m_signHeld ? m_heldClosed : m_closed.contains(key);
        return (closed ? QStringLiteral("▸ ") : QStringLiteral("▾ ")) + text;
    }
    return {};
}

void GroupedModel::refresh()
{
    // A full rebuild; closed groups stay closed.
    beginResetModel();
    rebuild();
    endResetModel();
}

} // namespace kal
