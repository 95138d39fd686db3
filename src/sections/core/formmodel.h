#pragma once
#include "sectionforms.h"
#include <QHash>
#include <QList>
#include <QMap>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>
#include <array>
#include <optional>

namespace kal {

// A cell of the form: a figure, an empty cell, or a cell that does not apply to its row
// (the not-applicable mark, printed blank).
struct FormCell {
    enum State : quint8 { Empty, Figure, NotApplicable };
    State state = Empty;
    double value = 0;

    static FormCell figure(double v) { return {Figure, v}; }
    static FormCell notApplicable() { return {NotApplicable, 0}; }
    // A stored value: null is an empty cell, the mark a cell that does not apply.
    static FormCell stored(const QVariant &v);
    static FormCell of(const std::optional<double> &v) { return v ? figure(*v) : FormCell(); }

    bool isFigure() const { return state == Figure; }
    bool applies() const { return state != NotApplicable; }
    // The value as the form's ratios read it: an empty cell counts as 0; nothing for a
    // cell that does not apply.
    std::optional<double> counted() const
    {
        return state == NotApplicable ? std::nullopt : std::optional<double>(state == Figure ? value : 0.0);
    }
    double orZero() const { return state == Figure ? value : 0.0; }
    // The value to store: null for an empty cell (a cell that does not apply is not written).
    QVariant toStored() const;
    bool operator==(const FormCell &o) const { return state == o.state && (state != Figure || value == o.value); }
};

// A line of a table of the form: its row number as the form prints it (201… and 401… for
// the free rows of sections 2 and 4), its code, its texts by field and its figures by form
// column number.
struct FormLine {
    int row = 0;
    QString code;
    QHash<QString, QString> texts; // M_NAME, ROW_NAME; section 4: PROM_NAME, ACTION_NAME
    QMap<int, FormCell> cells;

    FormCell cell(int column) const { return cells.value(column); }
    // The row's name (M_NAME or, in the urgent table, ROW_NAME).
    QString name() const;
};

// A table of the form: section 1 … 5, or 0 for the urgent-form table.
struct FormTable {
    int table = 0;
    QList<FormLine> lines;

    const FormLine *line(int row) const;
    FormLine *line(int row);
    // The figure of a row and column (an empty cell when the row is missing).
    FormCell cell(int row, int column) const;
};

// The form of a reporting year: the five sections and the urgent-form table.
struct YearForm {
    std::array<FormTable, 6> tables{{{0, {}}, {1, {}}, {2, {}}, {3, {}}, {4, {}}, {5, {}}}};
    const FormTable &table(int n) const { return tables[size_t(n)]; }
    FormTable &table(int n) { return tables[size_t(n)]; }
};

// The name of table n as stored (2TP_S1 … 2TP_S5, 2TP_EXPRESS).
QString formTableName(int table);

// Reads the tables of a year as they are stored, in the order the program shows them.
// Reads only: a year whose fixed rows are missing is read as such.
YearForm readYearForm(const QSqlDatabase &db, qint64 idYear);
FormTable readFormTable(const QSqlDatabase &db, qint64 idYear, int table);

// A row's name as it is shown and printed. The stored name of row 106 writes "NO2" with a
// zero; the form has the letter O.
QString shownRowName(const QString &stored);

} // namespace kal
