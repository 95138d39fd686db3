#include "tablemodel.h"
#include "store/dberror.h"
#include "store/numericrule.h"
#include "store/sql.h"
#include <QMap>
#include <climits>
#include <QBrush>
#include <QFont>
#include <QDate>
#include <QLocale>
#include <cmath>
#include <limits>

namespace kal {

QString formatValue(const QVariant &v, const QString &format)
{
    if (v.isNull() || !v.isValid())
        return {};
    switch (v.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        const int decimals = format == QLatin1String("0.000") ? 3 : format == QLatin1String("0.0") ? 1 : -1;
        if (decimals < 0)
            return QLocale().toString(d, 'g', 15);
        // A figure that is not zero never shows as zero: as many decimals as it needs, up to 9.
        if (d == 0 || std::round(std::fabs(d) * std::pow(10.0, decimals)) != 0)
            return QLocale().toString(d, 'f', decimals);
        if (std::round(std::fabs(d) * 1e9) == 0)
            return QLocale().toString(d, 'g', 3);
        QString t = QLocale().toString(d, 'f', 9);
        while (t.endsWith(QLatin1Char('0')))
            t.chop(1);
        return t;
    }
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
        return QString::number(v.toLongLong());
    case QMetaType::QDate:
        return v.toDate().toString(QStringLiteral("dd.MM.yyyy"));
    default:
        return v.toString();
    }
}

QVariant cellData(const WorkingCopy *copy, const ColumnDef &c, int row, int role)
{
    switch (role) {
    case Qt::DisplayRole: {
        if (c.checkBox || (c.blank && c.blank(row)))
            return QString();
        const QVariant v = copy->value(row, c.field);
        for (const auto &p : c.pickList)
            if (!v.isNull() && p.first == v)
                return p.second;
        return formatValue(v, c.format);
    }
    case Qt::EditRole: {
        if (c.blank && c.blank(row))
            return QString();
        const QVariant v = copy->value(row, c.field);
        if (!c.pickList.isEmpty())
            return v;
        if (v.metaType().id() == QMetaType::Double && !v.isNull())
            return amountEditText(v.toDouble());
        return formatValue(v, QString());
    }
    case Qt::CheckStateRole:
        if (c.checkBox)
            return copy->value(row, c.field).toString() == QLatin1String("T") ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::BackgroundRole:
        if (c.background) {
            const QVariant col = c.background(row);
            if (col.isValid())
                return QBrush(col.value<QColor>());
        }
        return {};
    case Qt::TextAlignmentRole: {
        const int f = copy->fieldIndex(c.field);
        if (f >= 0 && c.pickList.isEmpty()
            && (copy->field(f).kind == FieldKind::Double || copy->field(f).kind == FieldKind::Integer))
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    }
    case Qt::ToolTipRole:
        if (c.tooltip) {
            const QString t = c.tooltip(row);
            if (!t.isEmpty())
                return t;
        }
        return {};
    case SourceRowRole:
        return row;
    default:
        return {};
    }
}

Commit commitCell(WorkingCopy *copy, const ColumnDef &c, int row, const QVariant &value,
                  const std::function<void(const QString &)> &beforeCommit, QString *error)
{
    try {
        copy->setCurrentRow(row);
        if (!c.pickList.isEmpty()) {
            copy->setFieldValue(c.field, value);
        } else if (c.checkBox) {
            copy->setFieldValue(c.field, value.toInt() == Qt::Checked ? QStringLiteral("T") : QStringLiteral("F"));
        } else if (!copy->setFieldText(c.field, value.toString(), error)) {
            return Commit::Refused;
        }
        if (beforeCommit)
            beforeCommit(c.field);
        copy->post();
        return Commit::Done;
    } catch (const DbError &e) {
        *error = e.message();
        return Commit::Failed;
    }
}

// Reports a commit's outcome through a model's signals; true when the cell was written.
template <typename Model>
static bool report(Model *m, Commit result, const QString &error)
{
    if (result == Commit::Refused)
        emit m->textRefused(error);
    else if (result == Commit::Failed && !error.isEmpty())
        emit m->editFailed(error);
    return result == Commit::Done;
}

static void cancelEdit(WorkingCopy *copy)
{
    if (copy->isEditing())
        copy->cancel();
}

static Qt::ItemFlags cellFlags(const WorkingCopy *copy, const ColumnDef &c, int row)
{
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const int fi = copy->fieldIndex(c.field);
    const bool editable = !copy->isReadOnly() && !c.readOnly && fi >= 0 && copy->field(fi).stored
                          && !copy->field(fi).readOnly && !(c.cellReadOnly && c.cellReadOnly(row))
                          && !(c.blank && c.blank(row));
    if (editable)
        f |= c.checkBox ? Qt::ItemIsUserCheckable : Qt::ItemIsEditable;
    return f;
}

static QVariant columnHeader(const ColumnDef &c, int role)
{
    if (role == Qt::DisplayRole)
        return c.title.split(QLatin1Char('|')).join(QLatin1Char('\n'));
    if (role == TitleRole)
        return c.title;
    return {};
}

// ---------------------------------------------------------------- CopyModel

ColumnDef makeColumn(const char *field, const char *title, const char *format, bool readOnly)
{
    ColumnDef c;
    c.field = QString::fromLatin1(field);
    c.title = QString::fromUtf8(title);
    c.format = QString::fromLatin1(format);
    c.readOnly = readOnly;
    return c;
}

CopyModel::CopyModel(WorkingCopy *copy, QList<ColumnDef> columns, QObject *parent)
    : QAbstractTableModel(parent), m_copy(copy), m_columns(std::move(columns))
{
}

int CopyModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_columns.size()); }

int CopyModel::sourceRow(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != this)
        return -1;
    return sourceRowAt(index.row());
}

QVariant CopyModel::groupData(int, int, int) const { return {}; }

QVariant CopyModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const int row = sourceRowAt(index.row());
    if (row < 0)
        return groupData(index.row(), index.column(), role);
    if (role == GroupLevelRole)
        return 0;
    return cellData(m_copy, m_columns[index.column()], row, role);
}

bool CopyModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    const int row = sourceRow(index);
    if (row < 0 || (role != Qt::EditRole && role != Qt::CheckStateRole))
        return false;
    if (!(flags(index) & (Qt::ItemIsEditable | Qt::ItemIsUserCheckable)))
        return false;
    QString error;
    return report(this, commitCell(m_copy, m_columns[index.column()], row, value, beforeCommit, &error), error);
}

void CopyModel::revert() { cancelEdit(m_copy); }

Qt::ItemFlags CopyModel::flags(const QModelIndex &index) const
{
    const int row = sourceRow(index);
    if (row < 0)
        return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
    return cellFlags(m_copy, m_columns[index.column()], row);
}

QVariant CopyModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (o != Qt::Horizontal || section < 0 || section >= m_columns.size())
        return {};
    return columnHeader(m_columns[section], role);
}

int CopyModel::columnOf(const QString &field) const
{
    for (int i = 0; i < m_columns.size(); ++i)
        if (m_columns[i].field.compare(field, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

bool CopyModel::writeBlock(const QModelIndex &topLeft, const QList<QStringList> &block, QString *error)
{
    if (!topLeft.isValid())
        return false;
    // Where each line goes: the data rows from the first one on.
    QList<int> rows;
    for (int r = topLeft.row(); r < rowCount() && rows.size() < block.size(); ++r)
        if (sourceRowAt(r) >= 0)
            rows << r;
    auto place = [&](int line, int col) {
        return QStringLiteral("строка %1, столбец «%2»")
            .arg(line + 1)
            .arg(col < m_columns.size() ? m_columns[col].title.split(QLatin1Char('|')).join(QLatin1Char(' ')) : QString());
    };
    if (rows.size() < block.size()) {
        *error = QStringLiteral("Вставка не выполнена: строка %1 блока выходит за последнюю строку таблицы.").arg(rows.size() + 1);
        return false;
    }
    for (int line = 0; line < block.size(); ++line)
        for (int j = 0; j < block[line].size(); ++j) {
            const int col = topLeft.column() + j;
            if (col >= columnCount() || !(flags(index(rows[line], col)) & Qt::ItemIsEditable)) {
                *error = QStringLiteral("Вставка не выполнена: %1 недоступен для ввода.").arg(place(line, col));
                return false;
            }
            const int fi = m_copy->fieldIndex(m_columns[col].field);
            const QString text = block[line][j];
            if (fi >= 0 && m_copy->field(fi).kind == FieldKind::Double && !text.trimmed().isEmpty()
                && !parseAmount(text)) {
                *error = QStringLiteral("Вставка не выполнена: %1: %2").arg(place(line, col), notANumberMessage(text));
                return false;
            }
        }
    QList<RowTexts> writes;
    for (int line = 0; line < block.size(); ++line) {
        RowTexts w{rows[line], {}};
        for (int j = 0; j < block[line].size(); ++j)
            w.cells.append({topLeft.column() + j, block[line][j]});
        writes << w;
    }
    return applyRows(writes, error);
}

bool CopyModel::applyRows(const QList<RowTexts> &writes, QString *error)
{
    try {
        runInTransaction(m_copy->database(), [&] {
            for (const RowTexts &w : writes) {
                m_copy->setCurrentRow(sourceRowAt(w.row));
                for (const auto &[col, text] : w.cells) {
                    const QString &field = m_columns[col].field;
                    QString refused;
                    if (!m_copy->setFieldText(field, text, &refused))
                        throw DbError(refused);
                    if (beforeCommit)
                        beforeCommit(field);
                }
                m_copy->post();
            }
        });
    } catch (const DbError &e) {
        // The rolled-back rows are read again: the grid shows what the database holds.
        if (m_copy->isEditing())
            m_copy->cancel();
        const int current = m_copy->currentRow();
        m_copy->reopen();
        m_copy->setCurrentRow(current);
        *error = e.message();
        return false;
    }
    return true;
}

bool CopyModel::clearCells(const QModelIndexList &cells, QString *error)
{
    QMap<int, RowTexts> byRow;
    for (const QModelIndex &i : cells)
        if (i.isValid() && sourceRowAt(i.row()) >= 0 && (flags(i) & Qt::ItemIsEditable)) {
            RowTexts &w = byRow[i.row()];
            w.row = i.row();
            w.cells.append({i.column(), QString()});
        }
    return byRow.isEmpty() || applyRows(byRow.values(), error);
}

QString CopyModel::blockText(const QModelIndexList &cells) const
{
    if (cells.isEmpty())
        return {};
    int top = INT_MAX, bottom = -1, left = INT_MAX, right = -1;
    for (const QModelIndex &i : cells) {
        top = qMin(top, i.row());
        bottom = qMax(bottom, i.row());
        left = qMin(left, i.column());
        right = qMax(right, i.column());
    }
    QStringList lines;
    for (int r = top; r <= bottom; ++r) {
        if (sourceRowAt(r) < 0)
            continue; // group rows are no data
        QStringList line;
        for (int c = left; c <= right; ++c)
            line << (cells.contains(index(r, c)) ? index(r, c).data(Qt::EditRole).toString() : QString());
        lines << line.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n'));
}

// ---------------------------------------------------------------- TableModel

TableModel::TableModel(WorkingCopy *copy, QList<ColumnDef> columns, QObject *parent)
    : CopyModel(copy, std::move(columns), parent)
{
    connect(copy, &WorkingCopy::aboutToReset, this, [this] { beginResetModel(); });
    connect(copy, &WorkingCopy::modelReset, this, [this] { endResetModel(); });
    connect(copy, &WorkingCopy::aboutToInsert, this, [this](int r) { beginInsertRows({}, r, r); });
    connect(copy, &WorkingCopy::rowInserted, this, [this](int) { endInsertRows(); });
    connect(copy, &WorkingCopy::aboutToRemove, this, [this](int r) { beginRemoveRows({}, r, r); });
    connect(copy, &WorkingCopy::rowRemoved, this, [this](int) {
        endRemoveRows();
        // Row numbers computed from positions change below a removed row.
        if (rowCount() > 0)
            emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    });
    connect(copy, &WorkingCopy::rowUpdated, this, [this](int r) {
        if (r >= 0 && r < rowCount() && columnCount() > 0)
            emit dataChanged(index(r, 0), index(r, columnCount() - 1));
    });
}

int TableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() || !m_copy->isOpen() ? 0 : m_copy->rowCount();
}

bool TableModel::isCellEditable(int row, int column) const
{
    return cellFlags(m_copy, m_columns[column], row) & (Qt::ItemIsEditable | Qt::ItemIsUserCheckable);
}

void TableModel::refresh()
{
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

// ---------------------------------------------------------------- GroupedModel

namespace {
bool lessValue(const QVariant &a, const QVariant &b)
{
    if (a.isNull() != b.isNull())
        return a.isNull();
    if (a.metaType().id() == QMetaType::QString || b.metaType().id() == QMetaType::QString)
        return QString::localeAwareCompare(a.toString(), b.toString()) < 0;
    return a.toLongLong() < b.toLongLong();
}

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

template <typename Nodes, typename Node>
void eraseNode(Nodes &nodes, Node *node)
{
    nodes.erase(std::find_if(nodes.begin(), nodes.end(), [node](const auto &n) { return n.get() == node; }));
}

QString keyText(const QVariant &v) { return v.isNull() ? QStringLiteral("\x01null") : v.toString(); }
} // namespace

GroupedModel::GroupedModel(WorkingCopy *copy, QString level1Field, QString level2Field,
                           QList<ColumnDef> columns, QObject *parent)
    : CopyModel(copy, std::move(columns), parent), m_level1(std::move(level1Field)), m_level2(std::move(level2Field))
{
    connect(copy, &WorkingCopy::aboutToReset, this, [this] { beginResetModel(); });
    connect(copy, &WorkingCopy::modelReset, this, [this] {
        rebuild();
        endResetModel();
    });
    connect(copy, &WorkingCopy::rowInserted, this, &GroupedModel::onRowInserted);
    connect(copy, &WorkingCopy::aboutToRemove, this, &GroupedModel::onAboutToRemove);
    connect(copy, &WorkingCopy::rowRemoved, this, &GroupedModel::onRowRemoved);
    connect(copy, &WorkingCopy::rowUpdated, this, &GroupedModel::onRowUpdated);
    rebuild();
}

void GroupedModel::rebuild()
{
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
        m_indexIn[r] = sub->rows.size();
        sub->rows.append(r);
    }
    auto byValue = [](const auto &a, const auto &b) { return lessValue(a->value, b->value); };
    std::stable_sort(m_groups.begin(), m_groups.end(), byValue);
    for (auto &g : m_groups)
        std::stable_sort(g->subs.begin(), g->subs.end(), byValue);
    layoutRows();
}

QString GroupedModel::closedKey(const Group *g, const Sub *sub) const
{
    return sub ? QStringLiteral("2\x1f") + keyText(g->value) + QStringLiteral("\x1f") + keyText(sub->value)
               : QStringLiteral("1\x1f") + keyText(g->value);
}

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
                sub->flat = -1;
                continue;
            }
            sub->flat = flat++;
            *out++ = Row{sub.get(), g.get(), -1};
            if (anyClosed && isClosed(g.get(), sub.get()))
                continue;
            for (int i = 0; i < sub->rows.size(); ++i)
                *out++ = Row{sub.get(), g.get(), i};
            flat += sub->rows.size();
        }
    }
}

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
    const QModelIndex i = index(row, 0);
    emit dataChanged(i, i);
}

void GroupedModel::onRowInserted(int row)
{
    // Rows are only ever added at the end of the copy.
    if (row != m_subOf.size()) {
        beginResetModel();
        rebuild();
        endResetModel();
        return;
    }
    const QVariant v1 = m_copy->value(row, m_level1), v2 = m_copy->value(row, m_level2);
    bool found = false;
    const int g = placeOf(m_groups, v1, &found);
    if (!found) {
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
    m_pendingRemoval = -1;
    if (row < 0 || row >= m_subOf.size())
        return;
    Sub *sub = m_subOf[row];
    Group *group = sub->group;
    const int index = m_indexIn[row];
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
    m_pendingRemoval = row;
}

void GroupedModel::onRowRemoved(int row)
{
    if (row != m_pendingRemoval || row >= m_subOf.size())
        return;
    m_pendingRemoval = -1;
    // The copy rows after the removed one moved up by one.
    m_subOf.remove(row);
    m_indexIn.remove(row);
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
    return r.index >= 0 ? r.sub->rows[r.index] : -1;
}

QModelIndex GroupedModel::indexForRow(int sourceRow, int column) const
{
    if (sourceRow < 0 || sourceRow >= m_subOf.size() || !m_subOf[sourceRow])
        return {};
    const Sub *sub = m_subOf[sourceRow];
    if (sub->flat < 0 || isClosed(sub->group, sub) || isClosed(sub->group, nullptr))
        return {}; // in a closed group
    return index(sub->flat + 1 + m_indexIn[sourceRow], column);
}

QVariant GroupedModel::groupData(int row, int column, int role) const
{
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
        const Sub *sample = isGroup ? r.group->subs.front().get() : r.sub;
        const QVariant value = isGroup ? r.group->value : r.sub->value;
        QString text;
        if (groupLabel)
            text = groupLabel(isGroup ? 1 : 2, value, sample->rows.value(0, -1));
        if (text.isEmpty())
            text = value.toString();
        const QString key = closedKey(r.group, r.sub);
        const bool closed = key == m_signHeld ? m_heldClosed : m_closed.contains(key);
        return (closed ? QStringLiteral("▸ ") : QStringLiteral("▾ ")) + text;
    }
    return {};
}

void GroupedModel::refresh()
{
    beginResetModel();
    rebuild();
    endResetModel();
}

// ---------------------------------------------------------------- FooterModel

FooterModel::FooterModel(WorkingCopy *copy, QList<ColumnDef> columns, QObject *parent)
    : QAbstractTableModel(parent), m_copy(copy), m_columns(std::move(columns))
{
    for (auto sig : {&WorkingCopy::modelReset, &WorkingCopy::stateChanged})
        connect(copy, sig, this, &FooterModel::invalidate);
    connect(copy, &WorkingCopy::rowUpdated, this, &FooterModel::invalidate);
    connect(copy, &WorkingCopy::rowInserted, this, &FooterModel::invalidate);
    connect(copy, &WorkingCopy::rowRemoved, this, &FooterModel::invalidate);
}

void FooterModel::invalidate()
{
    m_dirty = true;
    if (columnCount() > 0)
        emit dataChanged(index(0, 0), index(0, columnCount() - 1));
}

int FooterModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 1; }
int FooterModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

double FooterModel::sum(const QString &field) const
{
    for (int i = 0; i < m_columns.size(); ++i)
        if (m_columns[i].field.compare(field, Qt::CaseInsensitive) == 0) {
            data(index(0, i));
            return m_sums.value(i);
        }
    return 0;
}

QVariant FooterModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    const ColumnDef &c = m_columns[index.column()];
    const int f = m_copy->isOpen() ? m_copy->fieldIndex(c.field) : -1;
    const bool numeric = f >= 0 && c.pickList.isEmpty() && !c.checkBox
                         && m_copy->field(f).kind == FieldKind::Double;
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole || !numeric)
        return {};
    if (m_dirty) {
        m_sums = QVector<double>(m_columns.size(), 0.0);
        for (int i = 0; i < m_columns.size(); ++i) {
            const int fi = m_copy->fieldIndex(m_columns[i].field);
            if (fi >= 0 && m_copy->field(fi).kind == FieldKind::Double)
                m_sums[i] = m_copy->sum(fi);
        }
        m_dirty = false;
    }
    return formatValue(m_sums[index.column()], c.format);
}

} // namespace kal
