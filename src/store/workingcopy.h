#pragma once
#include "rowstore.h"
#include <QHash>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <QVector>
#include <QSet>
#include <functional>
#include <unordered_map>
#include <memory>

namespace kal {

struct Field {
    QString name;
    FieldKind kind = FieldKind::Other;
    bool stored = true;           // a column of the table; calculated and lookup fields are not
    bool readOnly = false;        // the user may not type into it
    bool numericTextRule = false; // typed text goes through the numeric text rule
    int maxChars = 0;             // a text column's length in characters (0: not known)
    std::function<QVariant(int row)> calc; // calculated or looked-up value
};

// An in-memory table: loads every row of its statement at once, edits rows in place and
// writes each posted row at once by its key. A delete deletes at once. The rows themselves
// are kept by a RowStore; this class is the dataset around them: fields, current row, edit
// buffer, posting and the hooks of the data module.
class WorkingCopy : public QObject {
    Q_OBJECT
public:
    enum State { Closed, Browse, Edit, Insert };

    WorkingCopy(const QString &name, const QString &table, const QString &keyField,
                QObject *parent = nullptr);

    void setDatabase(const QString &connectionName) { m_connection = connectionName; }
    QSqlDatabase database() const;
    const QString &table() const { return m_table; }
    const QString &keyField() const { return m_keyField; }

    // The statement that loads the rows; positional parameters bound in order.
    void setSelect(const QString &sql, const QVariantList &params = {});
    const QString &select() const { return m_select; }
    void setParams(const QVariantList &params) { m_params = params; }

    // A generator drawn for a missing key on post, and a supplier of the current year
    // stamped into an empty ID_YEAR.
    void setKeyGenerator(const QString &generator) { m_generator = generator; }
    void setYearSupplier(std::function<QVariant()> f) { m_yearSupplier = std::move(f); }
    // Rows whose key the filter refuses are left out when the copy loads (no filter: every row).
    void setKeyFilter(std::function<bool(qint64 key)> filter) { m_keyFilter = std::move(filter); }
    // Read-only copies refuse edit, append and remove.
    void setReadOnly(bool ro) { m_readOnly = ro; }
    bool isReadOnly() const { return m_readOnly; }

    // Extra fields computed per row (calculated and lookup fields). Declared before open.
    void addCalcField(const QString &name, FieldKind kind, std::function<QVariant(int row)> f);
    void setFieldReadOnly(const QString &name, bool ro);
    // A field the row rules compute from other fields of the row (a total of its parts): when
    // `applies` holds for the edit being posted, the field is not compared with what the copy
    // read (another officer's change of another part changes it too) and is computed again by
    // `compute` from the row as stored right after the write, in the same transaction, so it
    // always agrees with the parts stored, whoever changed them. The row then shows what is
    // stored, others' changes of its other cells included.
    void setDerivedField(const QString &name, std::function<bool(const WorkingCopy &)> applies,
                         std::function<QVariant(const QSqlRecord &stored)> compute);
    void setNumericTextRule(const QStringList &names);

    void open();
    void close();
    void reopen();
    bool isOpen() const { return m_state != Closed; }
    State state() const { return m_state; }
    bool isEditing() const { return m_state == Edit || m_state == Insert; }

    int rowCount() const { return m_rows.rowCount(); }
    int fieldCount() const { return int(m_fields.size()); }
    int fieldIndex(const QString &name) const { return m_index.value(name.toUpper(), -1); }
    const Field &field(int i) const { return m_fields[i]; }
    const QVector<Field> &fields() const { return m_fields; }

    // A row's value (the edit buffer for the row being edited).
    QVariant value(int row, int field) const;
    QVariant value(int row, const QString &name) const { return value(row, fieldIndex(name)); }
    double number(int row, const QString &name) const { return value(row, name).toDouble(); }
    // Fast reads of stored fields without building a QVariant.
    bool isNullAt(int row, int field) const;
    qint64 intAt(int row, int field) const;
    double doubleAt(int row, int field) const;
    // The sum of a stored double field over all rows (the edit buffer included).
    double sum(int field) const;

    // A row's stored fields as the database holds them (an edit not yet posted left out); a
    // row not yet written holds what it was appended with.
    QVector<QVariant> storedValues(int row) const { return m_rows.rowValues(row); }
    // Whether a row has been written to the database (or was read from it).
    bool isWritten(int row) const { return row >= 0 && row < rowCount() && !m_rows.isNew(row); }
    // The row with this (integer) key, or -1.
    int rowOfKey(const QVariant &key) const;

    int currentRow() const { return m_current; }
    void setCurrentRow(int row);
    bool locate(const QString &name, const QVariant &v);
    // The current row's value (or the edit buffer's).
    QVariant fieldValue(const QString &name) const { return value(m_current, name); }

    void edit();
    void append();
    void setFieldValue(const QString &name, const QVariant &v);
    // Typed text: the numeric text rule for the fields that have it, the ordinary
    // conversion otherwise. Returns false with a message when the text is refused.
    bool setFieldText(const QString &name, const QString &text, QString *error = nullptr);
    // Writes the row being edited. Throws DbError and stays in edit when the database refuses.
    // With an after-write rule, the row and what the rule writes go in one transaction.
    void post();
    // The stored value of a field of the row being edited (its value before the edit), and
    // whether the edit changed it: the row rules act on what changed.
    QVariant originalValue(const QString &name) const;
    bool isChanged(const QString &name) const;
    // Puts stored values back (an undo): the row is written with the values given, the
    // before-post rules see restoring() and leave them as they are, the after-write rules
    // run as for any post.
    void restoreRow(const QHash<QString, QVariant> &values);
    bool restoring() const { return m_restoring; }
    void cancel();
    // Shows a value the database already holds (written by a statement) without writing it.
    void refreshValue(int row, const QString &name, const QVariant &v);
    // Deletes the current row from the table and from the copy.
    void remove();
    // Reads again, as the copy's select gives them now, the rows of these keys that another
    // officer changed: a changed row is updated in place, a row gone is removed, a row new to
    // the select is added at the end. Without keys the whole copy is read again and the current
    // row found again by its key. Not while a row is being edited (false then).
    bool refreshRows(const QList<qint64> &keys = {});

    std::function<void(WorkingCopy &)> onBeforeInsert;
    std::function<void(WorkingCopy &)> onNewRecord;
    std::function<void(WorkingCopy &)> onBeforePost;
    // Writes that belong with the row (totals of other rows): run after the row is written,
    // in the row's transaction; a failure undoes both.
    std::function<void(WorkingCopy &)> onAfterWrite;
    std::function<void(WorkingCopy &)> onAfterPost;
    std::function<void(WorkingCopy &)> onBeforeDelete;
    std::function<void(WorkingCopy &)> onAfterOpen;
    std::function<void(WorkingCopy &)> onAfterScroll;

    // Memory held by the rows, for the benchmark.
    qint64 approximateBytes() const;

signals:
    void aboutToReset();
    void aboutToInsert(int row);
    void aboutToRemove(int row);
    void modelReset();
    void rowUpdated(int row);
    void rowInserted(int row);
    void rowRemoved(int row);
    void currentChanged(int row);
    void stateChanged();

private:
    void load();
    void beginColumns(const QVector<QPair<QString, FieldKind>> &cols);
    QVariant convertText(const Field &f, const QString &text, bool *ok) const;
    void writeRow(bool isNew, const QVector<QVariant> &original);
    // Another connection changed or deleted the row being written: the copy shows it as stored
    // now, the edit is given up, and DbError says so.
    [[noreturn]] void refreshAfterConflict(const QVariant &key);
    // Computes the derived fields that apply from the row as stored and writes them.
    void writeDerived(const QVariant &key, const QList<int> &derived);
    QSqlQuery &prepared(const QString &sql);
    void setState(State s);

    QString m_name, m_table, m_keyField, m_connection, m_select, m_generator;
    QVariantList m_params;
    std::function<QVariant()> m_yearSupplier;
    std::function<bool(qint64)> m_keyFilter;
    bool m_readOnly = false;
    bool m_restoring = false;
    struct Derived {
        QString name;
        std::function<bool(const WorkingCopy &)> applies;
        std::function<QVariant(const QSqlRecord &)> compute;
    };
    QList<Derived> m_derived;

    QVector<Field> m_fields;
    QVector<Field> m_calcFields; // declared calculated fields, appended at open
    QHash<QString, int> m_index;
    QSet<QString> m_readOnlyNames, m_ruleNames;
    int m_storedCount = 0;
    int m_keyIndex = -1;
    int m_yearIndex = -1;

    RowStore m_rows; // the stored fields of every row
    bool m_resetAnnounced = false;
    int m_lastRowCount = 0;
    int m_current = -1;
    State m_state = Closed;
    QVector<QVariant> m_buffer; // edit buffer of the current row
    QVector<QVariant> m_original;
    std::unordered_map<std::string, std::unique_ptr<QSqlQuery>> m_statements;
    quint64 m_statementsGeneration = 0;
};

} // namespace kal
