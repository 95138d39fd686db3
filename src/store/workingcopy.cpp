/*
 * Loads the rows of a select into a RowStore, either through FbReader's direct path or through an
 * ordinary QSqlQuery, and builds the field table: stored columns first, then the declared
 * calculated fields. Around those rows it keeps the current row, an edit buffer with its pre-edit
 * copy (m_buffer, m_original) and the Closed, Browse, Edit and Insert states, and emits the reset,
 * insert, remove and update signals views follow. setSelect, addCalcField, setFieldReadOnly and
 * setNumericTextRule take effect at the next open, because beginColumns rebuilds every Field from
 * them. refreshRows merges rows other connections changed, and remove deletes from the table at
 * once by key.
 */
#include "workingcopy.h"
#include "dberror.h"
#include "fbreader.h"
#include "numericrule.h"
#include "sql.h"
#include "tdm.h"
#include <QSqlError>
#include <limits>
#include <QSqlField>
#include <QSqlRecord>

namespace kal {

// Maps a column's Qt meta type to the copy's FieldKind. Any type not listed, such as bool or time,
// becomes Other, which convertText passes through as text and metaOf turns into an untyped null.
static FieldKind kindOf(const QMetaType &t)
{
    switch (t.id()) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return FieldKind::Integer;
    case QMetaType::Double:
    case QMetaType::Float:
        return FieldKind::Double;
    case QMetaType::QString:
    case QMetaType::QByteArray:
        return FieldKind::Text;
    case QMetaType::QDate:
    case QMetaType::QDateTime:
        return FieldKind::Date;
    default:
        return FieldKind::Other;
    }
}

// The key field is upper-cased because m_index holds upper-cased names, so m_keyIndex and
// fieldIndex match whatever case the caller used.
WorkingCopy::WorkingCopy(const QString &name, const QString &table, const QString &keyField,
                         QObject *parent)
    : QObject(parent), m_name(name), m_table(table), m_keyField(keyField.toUpper())
{
    setObjectName(name);
}

QSqlDatabase WorkingCopy::database() const
{
    // The false argument means the named connection is only looked up and is never opened here.
    return QSqlDatabase::database(m_connection, false);
}

void WorkingCopy::setSelect(const QString &sql, const QVariantList &params)
{
    m_select = sql;
    m_params = params;
}

void WorkingCopy::addCalcField(const QString &name, FieldKind kind, std::function<QVariant(int)> f)
{
    Field fd;
    fd.name = name.toUpper();
    fd.kind = kind;
    fd.stored = false;
    fd.readOnly = true;
    fd.calc = std::move(f);
    m_calcFields.append(fd);
}

void WorkingCopy::setFieldReadOnly(const QString &name, bool ro)
{
    // The name is remembered so that beginColumns applies the flag again at every later open.
    // Calculated fields stay read-only whatever is asked.
    if (ro)
        m_readOnlyNames.insert(name.toUpper());
    else
        m_readOnlyNames.remove(name.toUpper());
    const int i = fieldIndex(name);
    if (i >= 0 && m_fields[i].stored)
        m_fields[i].readOnly = ro;
}

void WorkingCopy::setNumericTextRule(const QStringList &names)
{
    // Names are only added here, never removed. Fields already built keep their flag until the
    // next open.
    for (const QString &n : names)
        m_ruleNames.insert(n.toUpper());
}

void WorkingCopy::setState(State s)
{
    if (m_state != s) {
        m_state = s;
        emit stateChanged();
    }
}

// Stored columns take indices 0 to m_storedCount-1, and calculated fields follow them. m_keyIndex
// or m_yearIndex stays -1 when the select has no such column.
void WorkingCopy::beginColumns(const QVector<QPair<QString, FieldKind>> &cols)
{
    m_fields.clear();
    m_index.clear();
    m_storedCount = cols.size();
    for (int i = 0; i < cols.size(); ++i) {
        Field f;
        f.name = cols[i].first.toUpper();
        f.kind = cols[i].second;
        f.readOnly = m_readOnlyNames.contains(f.name);
        f.numericTextRule = m_ruleNames.contains(f.name);
        m_index.insert(f.name, i);
        m_fields.append(f);
    }
    for (const Field &c : m_calcFields) {
        m_index.insert(c.name, m_fields.size());
        m_fields.append(c);
    }
    m_keyIndex = m_index.value(m_keyField, -1);
    m_yearIndex = m_index.value(QStringLiteral("ID_YEAR"), -1);

    // load may call this twice when FbReader rereads after Truncated. The flag lets aboutToReset
    // go out only once per load, paired with the single modelReset.
    if (!m_resetAnnounced) {
        emit aboutToReset();
        m_resetAnnounced = true;
    }
    // A reopened copy usually holds about as many rows as before.
    QVector<FieldKind> kinds;
    for (int c = 0; c < m_storedCount; ++c)
        kinds.append(m_fields[c].kind);
    // The store is presized to the last load's count plus a sixteenth plus 16. For example, 1600
    // rows give 1600 + 100 + 16 = 1716, and a first open gives 16. Resetting also drops the rows
    // of any earlier pass.
    m_rows.reset(kinds, size_t(m_lastRowCount) + size_t(m_lastRowCount) / 16 + 16);
}

void WorkingCopy::open()
{
    if (isOpen())
        return;
    // If load throws, the copy is left closed and empty. modelReset is emitted only when
    // aboutToReset already was, so views always see a matched pair.
    try {
        load();
    } catch (...) {
        // Nothing half-loaded stays behind: the copy is closed and empty.
        m_rows.clear();
        m_current = -1;
        m_state = Closed;
        if (m_resetAnnounced) {
            m_resetAnnounced = false;
            emit modelReset();
        }
        throw;
    }
}

void WorkingCopy::load()
{
    QSqlDatabase db = database();
    // The direct path is used only when the connection has no Qt transaction open. Otherwise the
    // rows come through QSqlQuery.
    if (FbReader::available(db) && !inQtTransaction(db)) {
        // The fast path: values go from the client library's buffers straight into the columns.
        FbReader reader;
        auto read = [&](bool shortTexts) { reader.run(shortTexts,
            db, m_select, m_params,
            [this](const QVector<FbColumn> &cols) {
                QVector<QPair<QString, FieldKind>> c;
                for (const FbColumn &f : cols)
                    c.append({f.name, f.kind == FbColumn::Integer  ? FieldKind::Integer
                                      : f.kind == FbColumn::Double ? FieldKind::Double
                                      : f.kind == FbColumn::Text   ? FieldKind::Text
                                      : f.kind == FbColumn::Date   ? FieldKind::Date
                                                                   : FieldKind::Other});
                beginColumns(c);
            },
            [this](const FbValue *row) {
                // The key filter sees the key column as an integer. A refused row is skipped
                // before any of its cells reach the store.
                if (m_keyFilter && m_keyIndex >= 0 && !m_keyFilter(row[m_keyIndex].i))
                    return;
                for (int c = 0; c < m_storedCount; ++c)
                    m_rows.load(c, row[c]);
                m_rows.endLoadedRow();
            }); };
        try {
            // The first pass uses short text buffers. On Truncated the whole read runs again with
            // full buffers, and the column callback resets the store so no row is loaded twice.
            read(true);
        } catch (const FbReader::Truncated &) {
            read(false); // a text longer than the short buffer: read again in full
        }
    } else {
        QSqlQuery q = execSql(db, m_select, m_params);
        const QSqlRecord rec = q.record();
        QVector<QPair<QString, FieldKind>> cols;
        for (int i = 0; i < rec.count(); ++i)
            cols.append({rec.fieldName(i), kindOf(rec.field(i).metaType())});
        beginColumns(cols);
        while (nextRow(q)) {
            if (m_keyFilter && m_keyIndex >= 0 && !m_keyFilter(q.value(m_keyIndex).toLongLong()))
                continue;
            for (int c = 0; c < m_storedCount; ++c)
                m_rows.load(c, q.value(c));
            m_rows.endLoadedRow();
        }
    }
    m_rows.finishLoading();
    m_lastRowCount = m_rows.rowCount();
    // Text length limits come from the table's column definitions. A column not found there keeps
    // maxChars 0, which means no length check.
    if (!m_table.isEmpty()) {
        const QHash<QString, int> lengths = columnLengths(db, m_table);
        for (int c = 0; c < m_storedCount; ++c)
            m_fields[c].maxChars = lengths.value(m_fields[c].name, 0);
    }
    m_current = m_rows.rowCount() == 0 ? -1 : 0;
    // The state is set directly rather than through setState because stateChanged is emitted
    // explicitly below. The order is modelReset, stateChanged, onAfterOpen, currentChanged, then
    // onAfterScroll.
    m_state = Browse;
    m_resetAnnounced = false;
    emit modelReset();
    emit stateChanged();
    if (onAfterOpen)
        onAfterOpen(*this);
    emit currentChanged(m_current);
    if (onAfterScroll)
        onAfterScroll(*this);
}

void WorkingCopy::close()
{
    // Closing while editing drops the buffer without posting it. The cached prepared statements
    // are dropped too.
    if (!isOpen())
        return;
    emit aboutToReset();
    m_rows.clear();
    m_buffer.clear();
    m_original.clear();
    m_current = -1;
    m_statements.clear();
    m_state = Closed;
    emit modelReset();
    emit stateChanged();
}

void WorkingCopy::reopen()
{
    // Fields are rebuilt from the current select, so column changes and new read-only or rule
    // names take effect here.
    close();
    open();
}

QVariant WorkingCopy::value(int row, int field) const
{
    // An out-of-range row or field gives an invalid QVariant, which reads as null, 0 or an empty
    // text.
    if (row < 0 || row >= rowCount() || field < 0 || field >= m_fields.size())
        return {};
    const Field &f = m_fields[field];
    if (!f.stored)
        return f.calc ? f.calc(row) : QVariant();
    // While the current row is being edited, readers see the unposted buffer instead of the stored
    // cells.
    if (row == m_current && isEditing())
        return m_buffer[field];
    return m_rows.cell(row, field);
}

bool WorkingCopy::isNullAt(int row, int field) const
{
    if (row == m_current && isEditing() && field < m_storedCount)
        return m_buffer[field].isNull();
    if (field >= m_storedCount)
        return value(row, field).isNull();
    return m_rows.isNull(row, field);
}

qint64 WorkingCopy::intAt(int row, int field) const
{
    // Reading from the store directly is valid only for stored fields of rows not being edited.
    // Calculated fields and the edit buffer go through value().
    if (field >= m_storedCount || (row == m_current && isEditing()))
        return value(row, field).toLongLong();
    return m_rows.intAt(row, field);
}

double WorkingCopy::doubleAt(int row, int field) const
{
    // A stored column that is not Double, for example an integer column, is converted through
    // value().
    if (field >= m_storedCount || (row == m_current && isEditing()) || m_rows.kind(field) != FieldKind::Double)
        return value(row, field).toDouble();
    return m_rows.doubleAt(row, field);
}

double WorkingCopy::sum(int field) const
{
    double s = 0;
    // Calculated, non-Double or out-of-range fields are summed through value(). An invalid index
    // adds 0 for every row, so its sum is 0.
    if (field < 0 || field >= m_storedCount || m_rows.kind(field) != FieldKind::Double) {
        for (int r = 0; r < rowCount(); ++r)
            s += value(r, field).toDouble();
        return s;
    }
    for (int r = 0; r < rowCount(); ++r)
        s += (r == m_current && isEditing()) ? m_buffer[field].toDouble() : m_rows.doubleAt(r, field);
    return s;
}

// Gives append a typed null per field kind, so an unset cell still carries its type. Other gives
// an untyped null.
static QMetaType metaOf(FieldKind k)
{
    switch (k) {
    case FieldKind::Double:
        return QMetaType(QMetaType::Double);
    case FieldKind::Integer:
        return QMetaType(QMetaType::LongLong);
    case FieldKind::Date:
        return QMetaType(QMetaType::QDate);
    case FieldKind::Text:
        return QMetaType(QMetaType::QString);
    default:
        return QMetaType();
    }
}

void WorkingCopy::setCurrentRow(int row)
{
    // A pending edit is posted before moving. If post throws, the current row stays where it was.
    if (row < 0 || row >= rowCount() || row == m_current)
        return;
    if (isEditing())
        post();
    m_current = row;
    emit currentChanged(row);
    if (onAfterScroll)
        onAfterScroll(*this);
}

int WorkingCopy::rowOfKey(const QVariant &key) const
{
    // This is a linear scan of stored cells compared as integers. Null keys never match, and an
    // unposted buffer is not consulted.
    if (m_keyIndex < 0 || key.isNull())
        return -1;
    const qint64 k = key.toLongLong();
    for (int r = 0; r < rowCount(); ++r)
        if (!m_rows.isNull(r, m_keyIndex) && m_rows.intAt(r, m_keyIndex) == k)
            return r;
    return -1;
}

bool WorkingCopy::locate(const QString &name, const QVariant &v)
{
    // The first row whose value equals v by QVariant comparison becomes current. Moving there
    // posts any pending edit.
    const int f = fieldIndex(name);
    if (f < 0)
        return false;
    for (int r = 0; r < rowCount(); ++r) {
        if (value(r, f) == v) {
            setCurrentRow(r);
            return true;
        }
    }
    return false;
}

void WorkingCopy::edit()
{
    if (m_readOnly)
        throw DbError(tr("Таблица открыта только для чтения."));
    if (isEditing())
        return;
    if (m_state != Browse || m_current < 0)
        throw DbError(tr("Нет записи для изменения."));
    // m_original keeps the pre-edit values, which isChanged and originalValue compare against.
    m_buffer = m_rows.rowValues(m_current);
    m_original = m_buffer;
    setState(Edit);
}

void WorkingCopy::append()
{
    if (m_readOnly)
        throw DbError(tr("Таблица открыта только для чтения."));
    if (m_state == Closed)
        throw DbError(tr("Таблица не открыта."));
    // A pending edit is posted first, so only one row is ever in the buffer. onBeforeInsert runs
    // before the new row exists and can stop the append by throwing.
    if (isEditing())
        post();
    if (onBeforeInsert)
        onBeforeInsert(*this);
    QVector<QVariant> values(m_storedCount);
    for (int i = 0; i < m_storedCount; ++i)
        values[i] = QVariant(metaOf(m_fields[i].kind));
    m_buffer = values;
    m_original = values;
    emit aboutToInsert(rowCount());
    // The row enters the store at once, so rowCount includes it, but it stays unwritten until
    // post. cancel erases it again.
    m_rows.appendRow(values);
    m_current = rowCount() - 1;
    setState(Insert);
    // onNewRecord runs after the state is Insert, so defaults it sets with setFieldValue go into
    // the buffer.
    if (onNewRecord)
        onNewRecord(*this);
    emit rowInserted(m_current);
    emit currentChanged(m_current);
}

void WorkingCopy::setFieldValue(const QString &name, const QVariant &v)
{
    const int f = fieldIndex(name);
    // Calculated fields cannot be set and throw like unknown names. A read-only flag is not
    // checked here.
    if (f < 0 || !m_fields[f].stored)
        throw DbError(tr("Нет поля %1.").arg(name));
    // Setting a value starts an edit implicitly. edit() throws for read-only copies or when there
    // is no current row.
    if (!isEditing())
        edit();
    m_buffer[f] = v;
    emit rowUpdated(m_current);
}

QVariant WorkingCopy::convertText(const Field &f, const QString &text, bool *ok) const
{
    *ok = true;
    // Empty or blank text becomes a typed null for Double, Integer and Date fields. Other kinds
    // keep the text untrimmed.
    const QString t = text.trimmed();
    switch (f.kind) {
    case FieldKind::Double: {
        if (t.isEmpty())
            return QVariant(QMetaType(QMetaType::Double));
        const std::optional<double> d = parseAmount(t);
        *ok = d.has_value() && amountLimitProblem(t, *d).isEmpty();
        return d.value_or(0.0);
    }
    case FieldKind::Integer: {
        if (t.isEmpty())
            return QVariant(QMetaType(QMetaType::Int));
        // Integers are parsed with the Russian locale's conventions.
        const qlonglong n = russianLocale().toLongLong(t, ok);
        return n;
    }
    case FieldKind::Date: {
        if (t.isEmpty())
            return QVariant(QMetaType(QMetaType::QDate));
        const QDate d = QDate::fromString(t, QStringLiteral("dd.MM.yyyy"));
        *ok = d.isValid();
        return d;
    }
    default:
        return text;
    }
}

bool WorkingCopy::setFieldText(const QString &name, const QString &text, QString *error)
{
    const int fi = fieldIndex(name);
    // Unknown and calculated fields are refused without a message.
    if (fi < 0 || !m_fields[fi].stored)
        return false;
    const Field &f = m_fields[fi];
    // Double fields under the numeric text rule bypass convertText and the length check entirely.
    if (f.numericTextRule && f.kind == FieldKind::Double) {
        QVariant v;
        if (!checkSetText(text, &v, error))
            return false; // not a number: the field keeps its value and the user is told
        setFieldValue(name, v);
        return true;
    }
    // The limit is counted with characterCount, not in UTF-16 units, and is checked only when the
    // column's length is known.
    if (f.kind == FieldKind::Text && f.maxChars > 0 && characterCount(text) > f.maxChars) {
        if (error)
            *error = tooLongMessage(text, f.maxChars);
        return false;
    }
    bool ok = false;
    const QVariant v = convertText(f, text, &ok);
    if (!ok) {
        if (error) {
            const std::optional<double> number = f.kind == FieldKind::Double ? parseAmount(text) : std::nullopt;
            *error = f.kind == FieldKind::Integer ? tr("«%1» не является целым числом.").arg(text.trimmed())
                     : f.kind == FieldKind::Date  ? tr("«%1» не является датой.").arg(text.trimmed())
                     : number                     ? amountLimitProblem(text, *number)
                                                  : notANumberMessage(text);
        }
        return false;
    }
    setFieldValue(name, v);
    return true;
}

QVariant WorkingCopy::originalValue(const QString &name) const
{
    const int f = fieldIndex(name);
    // Calculated fields have no original value and give an invalid QVariant.
    if (f < 0 || f >= m_storedCount)
        return {};
    // Outside an edit, the current row's stored value is returned, so the answer is the same
    // before and after edit() starts.
    if (isEditing())
        return m_original.value(f);
    return m_current >= 0 ? m_rows.cell(m_current, f) : QVariant();
}

bool WorkingCopy::isChanged(const QString &name) const
{
    const int f = fieldIndex(name);
    if (!isEditing() || f < 0 || f >= m_storedCount)
        return false;
    const QVariant &a = m_buffer[f], &b = m_original[f];
    // Two nulls count as equal. During Insert every field counts as changed, so row rules treat a
    // new row as wholly new.
    return a.isNull() != b.isNull() || (!a.isNull() && a != b) || m_state == Insert;
}

void WorkingCopy::restoreRow(const QHash<QString, QVariant> &values)
{
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        setFieldValue(it.key(), it.value());
    // The flag is cleared on both paths, so a refused post cannot leave later posts looking like
    // an undo.
    m_restoring = true;
    try {
        post();
    } catch (...) {
        m_restoring = false;
        throw;
    }
    m_restoring = false;
}

bool WorkingCopy::refreshRows(const QList<qint64> &keys)
{
    // A closed copy has nothing to refresh and reports success. During an edit the refresh is
    // refused so the buffer never meets changed cells.
    if (!isOpen())
        return true;
    if (isEditing())
        return false;
    // Without keys or a key column, the copy reopens and finds the old current row by key. Failing
    // that it keeps the old position, bounded: current 7 with 5 rows left gives row 4.
    if (keys.isEmpty() || m_keyIndex < 0) {
        const QVariant key = m_current >= 0 && m_keyIndex >= 0 ? m_rows.cell(m_current, m_keyIndex) : QVariant();
        const int at = m_current;
        reopen();
        if (rowCount() > 0) {
            int row = rowOfKey(key);
            if (row < 0)
                row = qBound(0, at, rowCount() - 1);
            setCurrentRow(row);
        }
        return true;
    }
    // The original select becomes a derived table filtered to the keys, with its own parameters
    // bound as before.
    QStringList list;
    for (qint64 k : keys)
        list << QString::number(k);
    // The keys are numbers of the change log: nothing of the user's goes into the text.
    QSqlQuery q = execSql(database(),
                          QStringLiteral("select * from (%1) kv_rows where kv_rows.%2 in (%3)")
                              .arg(m_select, quoteId(m_keyField), list.join(QLatin1Char(','))),
                          m_params);
    const QSqlRecord record = q.record();
    QSet<qint64> seen;
    while (nextRow(q)) {
        const qint64 key = q.value(record.indexOf(m_keyField)).toLongLong();
        if (m_keyFilter && !m_keyFilter(key))
            continue;
        seen.insert(key);
        // The vector spans every field, but only stored positions are filled. A column missing
        // from the result stays null.
        QVector<QVariant> values(m_fields.size());
        for (int c = 0; c < m_storedCount; ++c) {
            const int at = record.indexOf(m_fields[c].name);
            if (at >= 0)
                values[c] = q.value(at);
        }
        const int row = rowOfKey(QVariant(key));
        if (row >= 0) {
            bool changed = false;
            for (int c = 0; c < m_storedCount; ++c) {
                const QVariant old = m_rows.cell(row, c);
                // Only cells that really differ are written, and rowUpdated is emitted once per
                // row and only when something changed.
                if (old.isNull() != values[c].isNull() || (!old.isNull() && old != values[c])) {
                    m_rows.setCell(row, c, values[c]);
                    changed = true;
                }
            }
            if (changed)
                emit rowUpdated(row);
        } else {
            emit aboutToInsert(rowCount());
            m_rows.appendRow(values);
            // A row arriving from the database already exists there, so it is marked written. A
            // later remove will then delete it by key.
            m_rows.setWritten(rowCount() - 1);
            m_lastRowCount = m_rows.rowCount();
            emit rowInserted(rowCount() - 1);
        }
    }
    // Keys asked for but not returned have been deleted, or now fall outside the select or the key
    // filter, so their rows are removed from the copy.
    for (qint64 k : keys) {
        if (seen.contains(k))
            continue;
        const int row = rowOfKey(QVariant(k));
        if (row < 0)
            continue;
        emit aboutToRemove(row);
        m_rows.eraseRow(row);
        m_lastRowCount = m_rows.rowCount();
        // A current row after the removed one shifts down. With rows 0 to 4, current 3 and row 1
        // removed, current becomes 2. A removed last row moves current to the new last row.
        if (m_current > row || m_current >= rowCount())
            m_current = rowCount() == 0 ? -1 : qMax(0, m_current - 1);
        emit rowRemoved(row);
        emit currentChanged(m_current);
    }
    return true;
}

void WorkingCopy::refreshValue(int row, const QString &name, const QVariant &v)
{
    const int f = fieldIndex(name);
    if (row < 0 || row >= rowCount() || f < 0 || !m_fields[f].stored)
        return;
    if (row == m_current && isEditing()) {
        // Updating both the buffer and m_original keeps isChanged false for a value the database
        // already holds.
        m_buffer[f] = v;
        m_original[f] = v;
    }
    m_rows.setCell(row, f, v);
    emit rowUpdated(row);
}

void WorkingCopy::cancel()
{
    if (!isEditing())
        return;
    // A cancelled insert erases the appended row. The current row stays at the same index, or
    // moves to the last row when that was the end.
    if (m_state == Insert) {
        const int r = m_current;
        emit aboutToRemove(r);
        m_rows.eraseRow(r);
        m_buffer.clear();
        m_original.clear();
        m_current = rowCount() == 0 ? -1 : qMin(r, rowCount() - 1);
        setState(Browse);
        emit rowRemoved(r);
        emit currentChanged(m_current);
        return;
    }
    m_buffer.clear();
    m_original.clear();
    setState(Browse);
    // rowUpdated makes views show the stored values again in place of the discarded buffer.
    emit rowUpdated(m_current);
}

void WorkingCopy::remove()
{
    if (m_readOnly)
        throw DbError(tr("Таблица открыта только для чтения."));
    if (m_current < 0)
        return;
    // A row being inserted has never been written, so cancelling it is the whole delete.
    if (m_state == Insert) {
        cancel();
        return;
    }
    if (m_state == Edit)
        cancel();
    // A throw from onBeforeDelete stops the delete before anything is written.
    if (onBeforeDelete)
        onBeforeDelete(*this);
    const int r = m_current;
    // Rows never written exist only in the copy and are erased without a statement.
    if (!m_rows.isNew(r)) {
        QSqlQuery &q = prepared(QStringLiteral("delete from %1 where %2=?")
                                    .arg(quoteId(m_table), quoteId(m_keyField)));
        q.bindValue(0, m_rows.cell(r, m_keyIndex));
        // When the database refuses, DbError is thrown and the row stays in the copy.
        if (!q.exec())
            throw DbError(errorText(q));
        q.finish();
    }
    emit aboutToRemove(r);
    m_rows.eraseRow(r);
    // The current row stays at the same index, now showing the next row, or moves to the new last
    // row.
    m_current = rowCount() == 0 ? -1 : qMin(r, rowCount() - 1);
    emit rowRemoved(r);
    emit currentChanged(m_current);
    if (onAfterScroll)
        onAfterScroll(*this);
}

// The rows' memory is all that is counted. Fields, buffers and prepared statements are left out.
qint64 WorkingCopy::approximateBytes() const { return m_rows.approximateBytes(); }

} // namespace kal
