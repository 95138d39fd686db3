#include "workingcopy.h"
#include "dberror.h"
#include "numericrule.h"
#include "sql.h"
#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>

namespace kal {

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

WorkingCopy::WorkingCopy(const QString &name, const QString &table, const QString &keyField,
                         QObject *parent)
    : QObject(parent), m_name(name), m_table(table), m_keyField(keyField.toUpper())
{
    setObjectName(name);
}

QSqlDatabase WorkingCopy::database() const
{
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

void WorkingCopy::open()
{
    if (isOpen())
        return;
    QSqlDatabase db = database();
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(m_select))
        throw DbError(errorText(q));
    for (const QVariant &p : m_params)
        q.addBindValue(p);
    if (!q.exec())
        throw DbError(errorText(q));

    const QSqlRecord rec = q.record();
    m_fields.clear();
    m_index.clear();
    m_storedCount = rec.count();
    for (int i = 0; i < rec.count(); ++i) {
        Field f;
        f.name = rec.fieldName(i).toUpper();
        f.kind = kindOf(rec.field(i).metaType());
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

    // Texts repeat a lot (substance names, flags): keep one shared copy of each.
    QVector<int> textColumns;
    for (int i = 0; i < m_storedCount; ++i)
        if (m_fields[i].kind == FieldKind::Text)
            textColumns.append(i);
    QSet<QString> pool;

    emit aboutToReset();
    m_rows.clear();
    while (q.next()) {
        Row r;
        r.values.resize(m_storedCount);
        for (int i = 0; i < m_storedCount; ++i)
            r.values[i] = q.value(i);
        for (int i : textColumns) {
            QVariant &v = r.values[i];
            if (v.isNull())
                continue;
            const QString s = v.toString();
            auto it = pool.constFind(s);
            if (it == pool.constEnd())
                it = pool.insert(s);
            v = *it;
        }
        m_rows.push_back(std::move(r));
    }
    m_rows.shrink_to_fit();
    m_current = m_rows.empty() ? -1 : 0;
    m_state = Browse;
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
    if (!isOpen())
        return;
    emit aboutToReset();
    m_rows.clear();
    m_rows.shrink_to_fit();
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
    close();
    open();
}

QVariant WorkingCopy::value(int row, int field) const
{
    if (row < 0 || row >= rowCount() || field < 0 || field >= m_fields.size())
        return {};
    const Field &f = m_fields[field];
    if (!f.stored)
        return f.calc ? f.calc(row) : QVariant();
    if (row == m_current && isEditing())
        return m_buffer[field];
    return m_rows[size_t(row)].values[field];
}

void WorkingCopy::setCurrentRow(int row)
{
    if (row < 0 || row >= rowCount() || row == m_current)
        return;
    if (isEditing())
        post();
    m_current = row;
    emit currentChanged(row);
    if (onAfterScroll)
        onAfterScroll(*this);
}

bool WorkingCopy::locate(const QString &name, const QVariant &v)
{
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
    m_buffer = m_rows[size_t(m_current)].values;
    m_original = m_buffer;
    setState(Edit);
}

void WorkingCopy::append()
{
    if (m_readOnly)
        throw DbError(tr("Таблица открыта только для чтения."));
    if (m_state == Closed)
        throw DbError(tr("Таблица не открыта."));
    if (isEditing())
        post();
    if (onBeforeInsert)
        onBeforeInsert(*this);
    Row r;
    r.values.resize(m_storedCount);
    for (int i = 0; i < m_storedCount; ++i)
        r.values[i] = QVariant(QMetaType(m_fields[i].kind == FieldKind::Double    ? QMetaType::Double
                                         : m_fields[i].kind == FieldKind::Integer ? QMetaType::Int
                                         : m_fields[i].kind == FieldKind::Date    ? QMetaType::QDate
                                                                                  : QMetaType::QString));
    r.isNew = true;
    m_buffer = r.values;
    m_original = r.values;
    emit aboutToInsert(rowCount());
    m_rows.push_back(std::move(r));
    m_current = rowCount() - 1;
    setState(Insert);
    if (onNewRecord)
        onNewRecord(*this);
    emit rowInserted(m_current);
    emit currentChanged(m_current);
}

void WorkingCopy::setFieldValue(const QString &name, const QVariant &v)
{
    const int f = fieldIndex(name);
    if (f < 0 || !m_fields[f].stored)
        throw DbError(tr("Нет поля %1.").arg(name));
    if (!isEditing())
        edit();
    m_buffer[f] = v;
    emit rowUpdated(m_current);
}

QVariant WorkingCopy::convertText(const Field &f, const QString &text, bool *ok) const
{
    *ok = true;
    const QString t = text.trimmed();
    switch (f.kind) {
    case FieldKind::Double:
        if (t.isEmpty())
            return QVariant(QMetaType(QMetaType::Double));
        return parseLocaleDouble(t, ok);
    case FieldKind::Integer: {
        if (t.isEmpty())
            return QVariant(QMetaType(QMetaType::Int));
        const int n = QLocale().toInt(t, ok);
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
    if (fi < 0 || !m_fields[fi].stored)
        return false;
    const Field &f = m_fields[fi];
    if (f.numericTextRule) {
        QVariant v;
        if (!checkSetText(f.kind == FieldKind::Double, text, &v))
            return true; // not a number: the field keeps its value, nothing is said
        setFieldValue(name, v);
        return true;
    }
    bool ok = false;
    const QVariant v = convertText(f, text, &ok);
    if (!ok) {
        if (error) {
            *error = f.kind == FieldKind::Integer
                         ? tr("«%1» не является целым числом.").arg(text.trimmed())
                     : f.kind == FieldKind::Date ? tr("«%1» не является датой.").arg(text.trimmed())
                                                 : tr("«%1» не является числом.").arg(text.trimmed());
        }
        return false;
    }
    setFieldValue(name, v);
    return true;
}

QSqlQuery &WorkingCopy::prepared(const QString &sql)
{
    const std::string key = sql.toStdString();
    auto it = m_statements.find(key);
    if (it == m_statements.end()) {
        auto q = std::make_unique<QSqlQuery>(database());
        if (!q->prepare(sql))
            throw DbError(errorText(*q));
        it = m_statements.emplace(key, std::move(q)).first;
    }
    return *it->second;
}

void WorkingCopy::writeRow(Row &row, const QVector<QVariant> &original)
{
    const QString table = quoteId(m_table);
    if (row.isNew) {
        QStringList cols, marks;
        QVariantList vals;
        bool keyMissing = false;
        for (int i = 0; i < m_storedCount; ++i) {
            if (i == m_keyIndex && m_buffer[i].isNull()) {
                keyMissing = true;
                continue;
            }
            cols << quoteId(m_fields[i].name);
            marks << QStringLiteral("?");
            vals << m_buffer[i];
        }
        QString sql = QStringLiteral("insert into %1 (%2) values (%3)")
                          .arg(table, cols.join(QLatin1Char(',')), marks.join(QLatin1Char(',')));
        if (keyMissing)
            sql += QStringLiteral(" returning ") + quoteId(m_keyField);
        QSqlQuery &q = prepared(sql);
        for (int i = 0; i < vals.size(); ++i)
            q.bindValue(i, vals[i]);
        if (!q.exec())
            throw DbError(errorText(q));
        if (keyMissing && q.next())
            m_buffer[m_keyIndex] = q.value(0);
        q.finish();
        return;
    }
    if (m_keyIndex < 0)
        throw DbError(tr("У таблицы %1 нет ключа.").arg(m_table));
    QStringList sets;
    QVariantList vals;
    for (int i = 0; i < m_storedCount; ++i) {
        if (i == m_keyIndex)
            continue;
        const QVariant &a = m_buffer[i];
        const QVariant &b = original[i];
        if (a.isNull() == b.isNull() && (a.isNull() || a == b))
            continue;
        sets << quoteId(m_fields[i].name) + QStringLiteral("=?");
        vals << a;
    }
    if (sets.isEmpty())
        return;
    QSqlQuery &q = prepared(QStringLiteral("update %1 set %2 where %3=?")
                                .arg(table, sets.join(QLatin1Char(',')), quoteId(m_keyField)));
    for (int i = 0; i < vals.size(); ++i)
        q.bindValue(i, vals[i]);
    q.bindValue(vals.size(), original[m_keyIndex]);
    if (!q.exec())
        throw DbError(errorText(q));
    q.finish();
}

void WorkingCopy::post()
{
    if (!isEditing())
        return;
    if (onBeforePost)
        onBeforePost(*this);
    if (m_keyIndex >= 0 && m_buffer[m_keyIndex].isNull() && !m_generator.isEmpty()) {
        const QVariant key = scalar(database(), QStringLiteral("select GEN_ID(%1, 1) from RDB$DATABASE")
                                                    .arg(m_generator));
        m_buffer[m_keyIndex] = key.toInt();
    }
    if (m_yearIndex >= 0 && m_buffer[m_yearIndex].isNull() && m_yearSupplier)
        m_buffer[m_yearIndex] = m_yearSupplier();

    Row &row = m_rows[size_t(m_current)];
    writeRow(row, m_original);
    row.values = m_buffer;
    row.isNew = false;
    m_buffer.clear();
    m_original.clear();
    setState(Browse);
    emit rowUpdated(m_current);
    if (onAfterPost)
        onAfterPost(*this);
}

void WorkingCopy::cancel()
{
    if (!isEditing())
        return;
    if (m_state == Insert) {
        const int r = m_current;
        emit aboutToRemove(r);
        m_rows.erase(m_rows.begin() + r);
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
    emit rowUpdated(m_current);
}

void WorkingCopy::remove()
{
    if (m_readOnly)
        throw DbError(tr("Таблица открыта только для чтения."));
    if (m_current < 0)
        return;
    if (m_state == Insert) {
        cancel();
        return;
    }
    if (m_state == Edit)
        cancel();
    if (onBeforeDelete)
        onBeforeDelete(*this);
    const int r = m_current;
    if (!m_rows[size_t(r)].isNew) {
        QSqlQuery &q = prepared(QStringLiteral("delete from %1 where %2=?")
                                    .arg(quoteId(m_table), quoteId(m_keyField)));
        q.bindValue(0, m_rows[size_t(r)].values[m_keyIndex]);
        if (!q.exec())
            throw DbError(errorText(q));
        q.finish();
    }
    emit aboutToRemove(r);
    m_rows.erase(m_rows.begin() + r);
    m_current = rowCount() == 0 ? -1 : qMin(r, rowCount() - 1);
    emit rowRemoved(r);
    emit currentChanged(m_current);
    if (onAfterScroll)
        onAfterScroll(*this);
}

qint64 WorkingCopy::approximateBytes() const
{
    qint64 bytes = qint64(m_rows.capacity() * sizeof(Row));
    for (const Row &r : m_rows)
        bytes += 16 + qint64(r.values.capacity()) * qint64(sizeof(QVariant));
    return bytes;
}

} // namespace kal
