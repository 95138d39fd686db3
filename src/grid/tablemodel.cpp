#include "tablemodel.h"
#include "store/dberror.h"
#include "store/numericrule.h"
#include <QBrush>
#include <QFont>
#include <QDate>
#include <QLocale>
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
        if (format == QLatin1String("0.000"))
            return QLocale().toString(d, 'f', 3);
        if (format == QLatin1String("0.0"))
            return QLocale().toString(d, 'f', 1);
        return QLocale().toString(d, 'g', 15);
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

// ---------------------------------------------------------------- TableModel

TableModel::TableModel(WorkingCopy *copy, QList<ColumnDef> columns, QObject *parent)
    : QAbstractTableModel(parent), m_copy(copy), m_columns(std::move(columns))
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

int TableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant TableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    return cellData(m_copy, m_columns[index.column()], index.row(), role);
}

bool TableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || (role != Qt::EditRole && role != Qt::CheckStateRole))
        return false;
    if (!isCellEditable(index.row(), index.column()))
        return false;
    QString error;
    return report(this, commitCell(m_copy, m_columns[index.column()], index.row(), value, beforeCommit, &error), error);
}

void TableModel::revert() { cancelEdit(m_copy); }

bool TableModel::isCellEditable(int row, int column) const
{
    return cellFlags(m_copy, m_columns[column], row) & (Qt::ItemIsEditable | Qt::ItemIsUserCheckable);
}

Qt::ItemFlags TableModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return cellFlags(m_copy, m_columns[index.column()], index.row());
}

QVariant TableModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (o != Qt::Horizontal || section < 0 || section >= m_columns.size())
        return {};
    return columnHeader(m_columns[section], role);
}

int TableModel::columnOf(const QString &field) const
{
    for (int i = 0; i < m_columns.size(); ++i)
        if (m_columns[i].field.compare(field, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

void TableModel::refresh()
{
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

// ---------------------------------------------------------------- GroupedModel

namespace {
enum Kind { KindGroup = 0, KindSub = 1, KindLeaf = 2 };
constexpr int Bits = 30;
constexpr quintptr Mask = (quintptr(1) << Bits) - 1;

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
    return a == b;
}
} // namespace

GroupedModel::GroupedModel(WorkingCopy *copy, QString level1Field, QString level2Field,
                           QList<ColumnDef> columns, QObject *parent)
    : QAbstractItemModel(parent), m_copy(copy), m_level1(std::move(level1Field)),
      m_level2(std::move(level2Field)), m_columns(std::move(columns))
{
    connect(copy, &WorkingCopy::aboutToReset, this, [this] { beginResetModel(); });
    connect(copy, &WorkingCopy::modelReset, this, [this] {
        rebuild();
        endResetModel();
    });
    // Inserting or removing a row regroups the whole list (rare, user-paced operations).
    connect(copy, &WorkingCopy::aboutToInsert, this, [this](int) { beginResetModel(); });
    connect(copy, &WorkingCopy::rowInserted, this, [this](int) {
        rebuild();
        endResetModel();
    });
    connect(copy, &WorkingCopy::aboutToRemove, this, [this](int) { beginResetModel(); });
    connect(copy, &WorkingCopy::rowRemoved, this, [this](int) {
        rebuild();
        endResetModel();
    });
    connect(copy, &WorkingCopy::rowUpdated, this, &GroupedModel::onRowUpdated);
    rebuild();
}

quintptr GroupedModel::pack(int kind, int g, int s) const
{
    return (quintptr(kind) << (2 * Bits)) | (quintptr(g) << Bits) | quintptr(s);
}

void GroupedModel::rebuild()
{
    m_groups.clear();
    m_position.clear();
    if (!m_copy->isOpen() || m_copy->rowCount() == 0)
        return;
    const int n = m_copy->rowCount();
    const int f1 = m_copy->fieldIndex(m_level1), f2 = m_copy->fieldIndex(m_level2);

    // Collect distinct level values, then order them.
    QHash<QString, int> groupOf;
    QVector<QHash<QString, int>> subOf;
    auto keyText = [](const QVariant &v) {
        return v.isNull() ? QStringLiteral("\x01null") : v.toString();
    };
    auto place = [&](const QVariant &v1, const QVariant &v2) {
        const QString k1 = keyText(v1);
        auto it = groupOf.constFind(k1);
        int g;
        if (it == groupOf.constEnd()) {
            g = m_groups.size();
            groupOf.insert(k1, g);
            m_groups.append(Group{v1, {}});
            subOf.append(QHash<QString, int>());
        } else {
            g = *it;
        }
        const QString k2 = keyText(v2);
        auto &subs = subOf[g];
        auto st = subs.constFind(k2);
        int s;
        if (st == subs.constEnd()) {
            s = m_groups[g].subs.size();
            subs.insert(k2, s);
            m_groups[g].subs.append(Sub{v2, {}});
        } else {
            s = *st;
        }
        return std::pair{g, s};
    };
    const int fk = m_rowKeyField.isEmpty() ? -1 : m_copy->fieldIndex(m_rowKeyField);
    QHash<qint64, std::pair<int, int>> byKey;
    for (int r = 0; r < n; ++r) {
        std::pair<int, int> gs;
        if (fk >= 0) {
            const qint64 k = m_copy->isNullAt(r, fk) ? std::numeric_limits<qint64>::min() : m_copy->intAt(r, fk);
            auto it = byKey.constFind(k);
            if (it == byKey.constEnd())
                it = byKey.insert(k, place(m_copy->value(r, f1), m_copy->value(r, f2)));
            gs = *it;
        } else {
            gs = place(m_copy->value(r, f1), m_copy->value(r, f2));
        }
        m_groups[gs.first].subs[gs.second].rows.append(r);
    }
    std::stable_sort(m_groups.begin(), m_groups.end(),
                     [](const Group &a, const Group &b) { return lessValue(a.value, b.value); });
    m_position.resize(n);
    for (int g = 0; g < m_groups.size(); ++g) {
        auto &subs = m_groups[g].subs;
        std::stable_sort(subs.begin(), subs.end(),
                         [](const Sub &a, const Sub &b) { return lessValue(a.value, b.value); });
        for (int s = 0; s < subs.size(); ++s)
            for (int i = 0; i < subs[s].rows.size(); ++i)
                m_position[subs[s].rows[i]] = (qint64(g) << 42) | (qint64(s) << 21) | i;
    }
}

void GroupedModel::onRowUpdated(int row)
{
    if (row < 0 || row >= m_position.size()) {
        return;
    }
    const qint64 p = m_position[row];
    const int g = int(p >> 42), s = int((p >> 21) & 0x1FFFFF);
    if (!sameValue(m_copy->value(row, m_level1), m_groups[g].value)
        || !sameValue(m_copy->value(row, m_level2), m_groups[g].subs[s].value)) {
        beginResetModel();
        rebuild();
        endResetModel();
        return;
    }
    const QModelIndex first = indexForRow(row, 0);
    emit dataChanged(first, first.siblingAtColumn(columnCount() - 1));
    // Group rows show nothing that depends on the amounts; nothing else to repaint.
}

QModelIndex GroupedModel::index(int row, int column, const QModelIndex &parent) const
{
    if (row < 0 || column < 0 || column >= columnCount())
        return {};
    if (!parent.isValid()) {
        if (row >= m_groups.size())
            return {};
        return createIndex(row, column, pack(KindGroup, 0, 0));
    }
    const quintptr id = parent.internalId();
    const int kind = int(id >> (2 * Bits));
    if (kind == KindGroup) {
        const int g = parent.row();
        if (row >= m_groups[g].subs.size())
            return {};
        return createIndex(row, column, pack(KindSub, g, 0));
    }
    if (kind == KindSub) {
        const int g = int((id >> Bits) & Mask), s = parent.row();
        if (row >= m_groups[g].subs[s].rows.size())
            return {};
        return createIndex(row, column, pack(KindLeaf, g, s));
    }
    return {};
}

QModelIndex GroupedModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return {};
    const quintptr id = child.internalId();
    const int kind = int(id >> (2 * Bits));
    const int g = int((id >> Bits) & Mask), s = int(id & Mask);
    if (kind == KindSub)
        return createIndex(g, 0, pack(KindGroup, 0, 0));
    if (kind == KindLeaf)
        return createIndex(s, 0, pack(KindSub, g, 0));
    return {};
}

int GroupedModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return m_groups.size();
    if (parent.column() != 0)
        return 0;
    const quintptr id = parent.internalId();
    const int kind = int(id >> (2 * Bits));
    if (kind == KindGroup)
        return m_groups[parent.row()].subs.size();
    if (kind == KindSub)
        return m_groups[int((id >> Bits) & Mask)].subs[parent.row()].rows.size();
    return 0;
}

int GroupedModel::columnCount(const QModelIndex &) const { return int(m_columns.size()); }

int GroupedModel::sourceRow(const QModelIndex &index) const
{
    if (!index.isValid())
        return -1;
    const quintptr id = index.internalId();
    if (int(id >> (2 * Bits)) != KindLeaf)
        return -1;
    const int g = int((id >> Bits) & Mask), s = int(id & Mask);
    return m_groups[g].subs[s].rows[index.row()];
}

QModelIndex GroupedModel::indexForRow(int sourceRow, int column) const
{
    if (sourceRow < 0 || sourceRow >= m_position.size())
        return {};
    const qint64 p = m_position[sourceRow];
    const int g = int(p >> 42), s = int((p >> 21) & 0x1FFFFF), i = int(p & 0x1FFFFF);
    return createIndex(i, column, pack(KindLeaf, g, s));
}

QVariant GroupedModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    const quintptr id = index.internalId();
    const int kind = int(id >> (2 * Bits));
    if (kind == KindLeaf) {
        if (role == GroupLevelRole)
            return 0;
        return cellData(m_copy, m_columns[index.column()], sourceRow(index), role);
    }
    const int g = kind == KindGroup ? index.row() : int((id >> Bits) & Mask);
    if (role == GroupLevelRole)
        return kind == KindGroup ? 1 : 2;
    if (role == Qt::BackgroundRole) {
        const QColor &c = groupColor[kind == KindGroup ? 0 : 1];
        return c.isValid() ? QVariant(QBrush(c)) : QVariant();
    }
    if (role == Qt::FontRole && kind == KindGroup) {
        QFont f;
        f.setBold(true);
        return f;
    }
    if (role == Qt::DisplayRole && index.column() == 0) {
        const QVariant value = kind == KindGroup ? m_groups[g].value : m_groups[g].subs[index.row()].value;
        const int sample = kind == KindGroup ? m_groups[g].subs[0].rows[0]
                                             : m_groups[g].subs[index.row()].rows[0];
        const int level = kind == KindGroup ? 1 : 2;
        QString text;
        if (groupLabel)
            text = groupLabel(level, value, sample);
        if (text.isEmpty())
            text = value.toString();
        return text;
    }
    return {};
}

bool GroupedModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    const int row = sourceRow(index);
    if (row < 0 || (role != Qt::EditRole && role != Qt::CheckStateRole))
        return false;
    if (!(flags(index) & (Qt::ItemIsEditable | Qt::ItemIsUserCheckable)))
        return false;
    QString error;
    return report(this, commitCell(m_copy, m_columns[index.column()], row, value, beforeCommit, &error), error);
}

void GroupedModel::revert() { cancelEdit(m_copy); }

Qt::ItemFlags GroupedModel::flags(const QModelIndex &index) const
{
    const int row = sourceRow(index);
    if (row < 0)
        return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
    return cellFlags(m_copy, m_columns[index.column()], row);
}

QVariant GroupedModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (o != Qt::Horizontal || section < 0 || section >= m_columns.size())
        return {};
    return columnHeader(m_columns[section], role);
}

int GroupedModel::columnOf(const QString &field) const
{
    for (int i = 0; i < m_columns.size(); ++i)
        if (m_columns[i].field.compare(field, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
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
