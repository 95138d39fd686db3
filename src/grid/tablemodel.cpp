/*
 * Turns the fields of a WorkingCopy into item-model data and writes edits back. Free functions do
 * the per-cell work: cellData for display and edit values, cellFlags for editability, commitCell
 * for single edits and atColumnPrecision for one-decimal columns. CopyModel shares these among its
 * subclasses through sourceRowAt, which maps a grid row to a copy row, or -1 for a group row.
 * Block writes (paste and clear) go through applyRows in one database transaction and are recorded
 * as one history step. TableModel mirrors the copy's signals row for row, and FooterModel shows
 * one row of column sums that it computes lazily.
 */
#include "tablemodel.h"
#include "store/dberror.h"
#include "store/numericrule.h"
#include "store/sql.h"
#include <QMap>
#include <algorithm>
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
    // Null and invalid values show as empty text.
    if (v.isNull() || !v.isValid())
        return {};
    switch (v.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float:
        // Russian figures whatever the system's locale; a figure that is not zero never shows
        // as zero: as many decimals as it needs, up to nine.
        return figureText(v.toDouble(), format == QLatin1String("0.0") ? 1 : 3);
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
        // Check-box cells show their state through CheckStateRole, not as text; blank cells show
        // nothing.
        if (c.checkBox || (c.blank && c.blank(row)))
            return QString();
        const QVariant v = copy->value(row, c.field);
        // A pick list maps the stored value to its label. The first matching entry wins, and a
        // null never matches.
        for (const auto &p : c.pickList)
            if (!v.isNull() && p.first == v)
                return p.second;
        if (c.shown)
            return c.shown(v.toString());
        return formatValue(v, c.format);
    }
    case Qt::EditRole: {
        if (c.blank && c.blank(row))
            return QString();
        const QVariant v = copy->value(row, c.field);
        // Pick-list columns edit the raw value; other doubles get their edit text from
        // amountEditText.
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
        // Numeric fields are right-aligned, except where a pick list shows labels instead of
        // numbers.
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

// A figure typed into a column the form keeps to one decimal ("0.0") is kept to it, so that the
// grid, the stored value and the workbook show one number; *rounded tells when it changed.
static QString atColumnPrecision(const ColumnDef &c, const QString &text, bool *rounded = nullptr)
{
    if (c.format != QLatin1String("0.0"))
        return text;
    const std::optional<double> v = parseAmount(text);
    if (!v)
        return text;
    // For example, a parsed 1.25, if roundFigure leaves it unchanged, gives round(12.5)/10 = 1.3.
    // That differs from 1.25, so the text of 1.3 is returned and *rounded is set. Text that does
    // not parse is returned unchanged, so setFieldText can refuse it.
    const double kept = std::round(roundFigure(*v) * 10) / 10;
    if (compareFigures(kept, *v) == 0)
        return text;
    if (rounded)
        *rounded = true;
    return figureText(kept, 1);
}

Commit commitCell(WorkingCopy *copy, const ColumnDef &c, int row, const QVariant &value, QString *error)
{
    try {
        // The copy is placed on the row before any field is set; post then writes the row.
        copy->setCurrentRow(row);
        if (!c.pickList.isEmpty()) {
            copy->setFieldValue(c.field, value);
        } else if (c.checkBox) {
            copy->setFieldValue(c.field, value.toInt() == Qt::Checked ? QStringLiteral("T") : QStringLiteral("F"));
        } else {
            bool rounded = false;
            const QString text = atColumnPrecision(c, value.toString(), &rounded);
            // setFieldText fills error when it refuses, and the row is then left unposted.
            if (!copy->setFieldText(c.field, text, error))
                return Commit::Refused;
            // The rounding note travels in error even though the commit succeeded; report turns it
            // into textRefused.
            if (rounded)
                *error = QStringLiteral("Записано «%1»: в графе один знак после запятой.").arg(text);
        }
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
    // A written cell may carry a note of how it was kept (rounded to its column's decimals).
    if (result == Commit::Refused || (result == Commit::Done && !error.isEmpty()))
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
    // A cell is editable only when the copy, the column, the field and the cell itself all allow
    // it and the field is stored. Blank cells are never editable.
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
    // Field names and formats are read as Latin-1, while titles are read as UTF-8 so they can hold
    // Cyrillic.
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
    // Indexes from another model give -1.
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
    // Group rows are served by groupData, which this base class leaves empty.
    if (row < 0)
        return groupData(index.row(), index.column(), role);
    if (role == GroupLevelRole)
        return 0;
    return cellData(m_copy, m_columns[index.column()], row, role);
}

// "1 ячейки", "2 ячеек", "21 ячейки": a number of cells after "вставка" or "очистка".
static QString ofCells(int n)
{
    // Picks the form that follows the noun: 1 and 21 take "ячейки", while 2, 5 and 11 take
    // "ячеек".
    return QString::number(n) + (n % 10 == 1 && n % 100 != 11 ? QStringLiteral(" ячейки") : QStringLiteral(" ячеек"));
}

bool CopyModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    const int row = sourceRow(index);
    if (row < 0 || (role != Qt::EditRole && role != Qt::CheckStateRole))
        return false;
    // Only edit and check-state writes on data rows that flags allows are accepted.
    if (!(flags(index) & (Qt::ItemIsEditable | Qt::ItemIsUserCheckable)))
        return false;
    QString error;
    const ColumnDef &c = m_columns[index.column()];
    // The cell is noted with the recorder before the commit changes it.
    EditRecorder recorder(m_copy);
    if (m_history)
        recorder.note(row, c.field);
    const Commit result = commitCell(m_copy, c, row, value, &error);
    if (result == Commit::Done && m_history) {
        QString shown = cellData(m_copy, c, row, Qt::DisplayRole).toString();
        // Long values are cut to 39 characters plus an ellipsis in the step text.
        if (shown.size() > 40)
            shown = shown.left(39) + QStringLiteral("…");
        const QString what = c.checkBox         ? QStringLiteral("отметка в ячейке")
                             : shown.isEmpty() ? QStringLiteral("очистка ячейки")
                                               : QStringLiteral("ввод «%1»").arg(shown);
        m_history->record(recorder.step(what + QStringLiteral(" — ") + cellPlace(row, index.column())));
    }
    return report(this, result, error);
}

void CopyModel::setHistory(EditHistory *history, std::function<QString(int, int)> place)
{
    m_history = history;
    m_place = std::move(place);
}

QString CopyModel::cellPlace(int sourceRow, int column) const
{
    // A place callback given to setHistory replaces the default text, which counts rows from 1 and
    // joins the title levels with spaces.
    if (m_place)
        return m_place(sourceRow, column);
    return QStringLiteral("строка %1, столбец «%2»")
        .arg(sourceRow + 1)
        .arg(m_columns.value(column).title.split(QLatin1Char('|')).join(QLatin1Char(' ')));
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
    // Group rows between data rows are skipped, so a block pasted across a group row still lands
    // on consecutive data rows.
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
    // Every cell is checked before any is written, so one bad cell leaves the table untouched.
    // Empty text passes the number check.
    for (int line = 0; line < block.size(); ++line)
        for (int j = 0; j < block[line].size(); ++j) {
            const int col = topLeft.column() + j;
            // Check-box columns lack ItemIsEditable and so refuse a paste.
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
        // RowTexts hold grid rows; applyRows maps them to copy rows.
        RowTexts w{rows[line], {}};
        for (int j = 0; j < block[line].size(); ++j)
            w.cells.append({topLeft.column() + j, block[line][j]});
        writes << w;
    }
    int cells = 0;
    for (const QStringList &line : block)
        cells += line.size();
    const QString text = QStringLiteral("вставка %1 — %2").arg(ofCells(cells), cellPlace(sourceRowAt(rows[0]), topLeft.column()));
    return applyRows(writes, error, text);
}

bool CopyModel::applyRows(const QList<RowTexts> &writes, QString *error, const QString &stepText)
{
    // All cells are noted before the transaction, so one history step covers the whole block.
    EditRecorder recorder(m_copy);
    if (m_history)
        for (const RowTexts &w : writes)
            for (const auto &cell : w.cells)
                recorder.note(sourceRowAt(w.row), m_columns[cell.first].field);
    try {
        runInTransaction(m_copy->database(), [&] {
            for (const RowTexts &w : writes) {
                m_copy->setCurrentRow(sourceRowAt(w.row));
                for (const auto &[col, text] : w.cells) {
                    const QString &field = m_columns[col].field;
                    QString refused;
                    // A refusal is thrown as DbError, so the transaction is rolled back for every
                    // row written so far. Rounding to one decimal is applied here without a note.
                    if (!m_copy->setFieldText(field, atColumnPrecision(m_columns[col], text), &refused))
                        throw DbError(refused);
                }
                m_copy->post();
            }
        });
    } catch (const DbError &e) {
        // The rolled-back rows are read again: the grid shows what the database holds.
        if (m_copy->isEditing())
            m_copy->cancel();
        // The current row is kept across reopen, so the grid stays on it.
        const int current = m_copy->currentRow();
        m_copy->reopen();
        m_copy->setCurrentRow(current);
        *error = e.message();
        return false;
    }
    if (m_history)
        m_history->record(recorder.step(stepText));
    return true;
}

bool CopyModel::clearCells(const QModelIndexList &cells, QString *error)
{
    // A QMap keeps the rows in ascending grid order.
    QMap<int, RowTexts> byRow;
    QModelIndex first;
    for (const QModelIndex &i : cells)
        if (i.isValid() && sourceRowAt(i.row()) >= 0 && (flags(i) & Qt::ItemIsEditable)) {
            RowTexts &w = byRow[i.row()];
            w.row = i.row();
            w.cells.append({i.column(), QString()});
            // first ends as the top-left editable cell, which names the place in the step text.
            if (!first.isValid() || i.row() < first.row() || (i.row() == first.row() && i.column() < first.column()))
                first = i;
        }
    if (byRow.isEmpty())
        return true;
    // The cells of a row in the order of the columns, the rows in the order of the grid.
    int count = 0;
    for (RowTexts &w : byRow) {
        std::sort(w.cells.begin(), w.cells.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        count += w.cells.size();
    }
    const QString text = (count == 1 ? QStringLiteral("очистка ячейки") : QStringLiteral("очистка ") + ofCells(count))
                         + QStringLiteral(" — ") + cellPlace(sourceRowAt(first.row()), first.column());
    return applyRows(byRow.values(), error, text);
}

QString CopyModel::blockText(const QModelIndexList &cells) const
{
    if (cells.isEmpty())
        return {};
    // The bounding rectangle of the selection. Cells inside it that are not selected become empty
    // fields, so the text stays rectangular.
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
    // Grid rows are copy rows here, so each copy signal maps straight to the matching model
    // signal.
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
    // A closed copy shows no rows.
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

// ---------------------------------------------------------------- FooterModel

FooterModel::FooterModel(WorkingCopy *copy, QList<ColumnDef> columns, QObject *parent)
    : QAbstractTableModel(parent), m_copy(copy), m_columns(std::move(columns))
{
    // Any change to the copy's rows or state marks the sums as stale.
    for (auto sig : {&WorkingCopy::modelReset, &WorkingCopy::stateChanged})
        connect(copy, sig, this, &FooterModel::invalidate);
    connect(copy, &WorkingCopy::rowUpdated, this, &FooterModel::invalidate);
    connect(copy, &WorkingCopy::rowInserted, this, &FooterModel::invalidate);
    connect(copy, &WorkingCopy::rowRemoved, this, &FooterModel::invalidate);
}

void FooterModel::invalidate()
{
    // The sums are recomputed only on the next data call.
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
            // Called for its side effect: data recomputes m_sums when they are stale.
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
    // Every footer cell is right-aligned, numeric or not.
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if ((role != Qt::DisplayRole && role != Qt::ToolTipRole) || !numeric)
        return {};
    // data is const yet fills the cache, so m_sums and m_dirty are written from a const method.
    // All Double columns are summed in one pass.
    if (m_dirty) {
        m_sums = QVector<double>(m_columns.size(), 0.0);
        for (int i = 0; i < m_columns.size(); ++i) {
            const int fi = m_copy->fieldIndex(m_columns[i].field);
            if (fi >= 0 && m_copy->field(fi).kind == FieldKind::Double)
                m_sums[i] = m_copy->sum(fi);
        }
        m_dirty = false;
    }
    // The sum is formatted the same way as the column's cells.
    return formatValue(m_sums[index.column()], c.format);
}

} // namespace kal
