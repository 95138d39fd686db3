#pragma once
#include "store/edithistory.h"
#include "store/workingcopy.h"
#include <QAbstractItemModel>
#include <QAbstractTableModel>
#include <QColor>
#include <QSet>
#include <functional>
#include <memory>
#include <vector>

namespace kal {

enum ModelRole {
    TitleRole = Qt::UserRole + 1, // the full multi-level title "A|B|C"
    SourceRowRole,                // the working copy's row of an item
    GroupLevelRole,               // 1 or 2 for group rows, 0 for data rows
};

// One column of a grid over a working copy.
struct ColumnDef {
    QString field;
    QString title;        // levels separated by "|"
    QString format;       // "0.000", "0.0" or empty for the general format
    int width = 0;
    int maxLength = 0;    // longest text the editor takes (0: no limit)
    bool readOnly = false;
    bool visible = true;
    bool checkBox = false;                          // 'T' shown as a checked box
    QList<QPair<QVariant, QString>> pickList;       // value → text shown
    std::function<bool(int row)> cellReadOnly;      // per-cell protection
    std::function<QVariant(int row)> background;    // per-cell colour (QColor) or invalid
    std::function<bool(int row)> blank;             // cell shown empty
    std::function<QString(const QString &)> shown;  // the text shown for a stored text
    std::function<QString(int row)> tooltip;       // a cell's hint (the rule a red cell breaks)
};

// Formats a value by a display format ("0.000", "0.0", general).
QString formatValue(const QVariant &v, const QString &format);

// A column of ColumnDef's own: its field, its titles ("A|B|C"), its display format.
ColumnDef makeColumn(const char *field, const char *title, const char *format = "", bool readOnly = false);

// A grid model over a working copy: its columns, titles, typed cells and the signals of
// refused input. Each data row of the view is a row of the copy (sourceRowAt).
class CopyModel : public QAbstractTableModel {
    Q_OBJECT
public:
    CopyModel(WorkingCopy *copy, QList<ColumnDef> columns, QObject *parent = nullptr);

    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation o, int role = Qt::DisplayRole) const override;
    // Gives a row left in edit (a write the database refused) its stored values back.
    void revert() override;

    // The copy's row shown at a view row, or -1 (a group row).
    virtual int sourceRowAt(int row) const = 0;
    int sourceRow(const QModelIndex &index) const;
    // The index of a cell of a copy row, the row brought into view (its groups opened).
    virtual QModelIndex cellIndex(int sourceRow, int column) = 0;

    WorkingCopy *copy() const { return m_copy; }
    const QList<ColumnDef> &columns() const { return m_columns; }
    ColumnDef &column(int i) { return m_columns[i]; }
    int columnOf(const QString &field) const;

    // Writes a block of texts (rows of cells) from a cell rightwards and downwards over the
    // data rows, all or nothing in one transaction. False with *error naming the first bad
    // cell (a text that is no number, a cell that takes no input, a block past the last row);
    // nothing is changed then.
    bool writeBlock(const QModelIndex &topLeft, const QList<QStringList> &block, QString *error);
    // Empties the editable cells among the given ones (they store 0), all or nothing.
    bool clearCells(const QModelIndexList &cells, QString *error);
    // The cells as tab-separated text: the numbers as they are typed, no group separators.
    QString blockText(const QModelIndexList &cells) const;

    // Keeps each typed cell, pasted block and Delete as a step of the history of edits, named
    // after its first cell by place ("раздел 1, строка 104, графа 2"; by default the row and
    // the column's title).
    void setHistory(EditHistory *history, std::function<QString(int sourceRow, int column)> place = {});
    EditHistory *history() const { return m_history; }
    // Where a cell is, in the user's words.
    QString cellPlace(int sourceRow, int column) const;

signals:
    // A write refused by the database.
    void editFailed(const QString &message);
    // Typed text that is no value for its cell (the editor stays open on it).
    void textRefused(const QString &message);

protected:
    // Texts for cells of one view row, written with the row's post.
    struct RowTexts {
        int row = -1;
        QList<std::pair<int, QString>> cells; // column, text
    };
    // The rows' texts written in one transaction, all or nothing; kept in the history as one
    // step under stepText.
    bool applyRows(const QList<RowTexts> &writes, QString *error, const QString &stepText);
    // What a view row that is no copy row shows (group rows); nothing by default.
    virtual QVariant groupData(int row, int column, int role) const;

    WorkingCopy *m_copy;
    QList<ColumnDef> m_columns;
    EditHistory *m_history = nullptr;
    std::function<QString(int, int)> m_place;
};

// A flat table over a working copy: one item row per copy row.
class TableModel : public CopyModel {
    Q_OBJECT
public:
    TableModel(WorkingCopy *copy, QList<ColumnDef> columns, QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = {}) const override;
    int sourceRowAt(int row) const override { return row; }
    QModelIndex cellIndex(int sourceRow, int column) override { return index(sourceRow, column); }
    bool isCellEditable(int row, int column) const;
    // Repaints every cell (after a lock or colour change).
    void refresh();
};

// Shared by both models: a cell's data for a copy row.
QVariant cellData(const WorkingCopy *copy, const ColumnDef &c, int row, int role);
// The result of writing a typed cell.
enum class Commit { Done, Refused, Failed };
// Refused: the text is no value for the field (*error says why, nothing changed);
// Failed: the database refused the row, which stays in edit.
Commit commitCell(WorkingCopy *copy, const ColumnDef &c, int row, const QVariant &value, QString *error);

// Rows grouped in two levels (level 1 by one field, level 2 by another), groups in
// ascending order of their values, rows in copy order within a group. The groups are
// rows of their own in one flat list: a level 1 row, then each level 2 row followed by
// its data rows. A view shows the group rows across all columns.
class GroupedModel : public CopyModel {
    Q_OBJECT
public:
    GroupedModel(WorkingCopy *copy, QString level1Field, QString level2Field,
                 QList<ColumnDef> columns, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;

    // Labels of the group rows: (level, group value, a row of the group) → text.
    std::function<QString(int level, const QVariant &value, int sampleRow)> groupLabel;
    // When the level values of a row depend only on one stored integer field (the
    // source of a substance), they are computed once per distinct value of it.
    void setRowKeyField(const QString &field) { m_rowKeyField = field; }
    // Backgrounds of the level 1 and level 2 group rows.
    QColor groupColor[2];
    // Grouping is on only while the copy has rows.
    bool isGrouped() const { return !m_groups.empty(); }

    // 1 or 2 for a group row, 0 for a data row.
    int groupLevel(int row) const;
    // A group row shows its rows while open; every group starts open.
    bool isGroupOpen(int row) const;
    void setGroupOpen(int row, bool open);
    // The rows a group row heads (after it, up to its group's end).
    int groupEnd(int row) const;
    int sourceRowAt(int row) const override;
    QModelIndex indexForRow(int sourceRow, int column = 0) const;
    // Opens the closed groups that hold a copy row, then gives its cell.
    QModelIndex cellIndex(int sourceRow, int column) override;
    void refresh();

protected:
    QVariant groupData(int row, int column, int role) const override;

private:
    // Groups are kept as nodes; the flat rows are laid out from them after each change,
    // and a row added or removed touches its own group only.
    struct Group;
    struct Sub {
        QVariant value;
        QVector<int> rows; // copy rows, in copy order
        Group *group = nullptr;
        int flat = 0;      // the sub's own row in the flat list
    };
    struct Group {
        QVariant value;
        std::vector<std::unique_ptr<Sub>> subs;
        int flat = 0;
    };
    struct Row {
        Sub *sub = nullptr;  // the data row's or level 2 row's group; null for level 1 rows
        Group *group = nullptr;
        int index = -1;      // position among the sub's rows; -1 for group rows
    };
    void rebuild();
    void layoutRows();
    QString closedKey(const Group *g, const Sub *sub) const;
    bool isClosed(const Group *g, const Sub *sub) const { return m_closed.contains(closedKey(g, sub)); }
    void onRowUpdated(int row);
    void onRowInserted(int row);
    void onAboutToRemove(int row);
    void onRowRemoved(int row);

    QString m_level1, m_level2, m_rowKeyField;
    std::vector<std::unique_ptr<Group>> m_groups;
    QVector<Row> m_rows;         // the flat list
    QVector<Sub *> m_subOf;      // copy row → its sub
    QVector<int> m_indexIn;      // copy row → its position among the sub's rows
    int m_pendingRemoval = -1;
    QSet<QString> m_closed; // the groups the user closed, by their values
    QString m_signHeld;     // a group row whose sign changes once its rows have moved
    bool m_heldClosed = false;
};

// One row under a grid: the sum of each numeric column over all rows of the copy.
class FooterModel : public QAbstractTableModel {
    Q_OBJECT
public:
    FooterModel(WorkingCopy *copy, QList<ColumnDef> columns, QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    double sum(const QString &field) const;

private:
    void invalidate();
    WorkingCopy *m_copy;
    QList<ColumnDef> m_columns;
    mutable QVector<double> m_sums;
    mutable bool m_dirty = true;
};

} // namespace kal
