#pragma once
#include <QList>
#include <QString>

namespace kal {

// What a column of a table of the form holds.
enum class FormKind {
    Row,    // the row number (column А, or Б in the urgent table)
    Code,   // the substance code as text
    Text,   // a name or a description
    Amount, // tonnes, three decimals
    Money,  // thousand roubles, one decimal
    Count,  // a whole number (sources, group of measures, mark of completion)
};

// A column of a table as the form prints it: its field, its titles from the top level down
// to the form's column label ("A|B|1") and what it holds.
struct FormField {
    QString field;
    QString title;
    FormKind kind = FormKind::Text;

    // The form's label of the column ("А", "Б", "1" …): the last level of its title.
    QString label() const;
    // The label as a number (form column 3 → 3); 0 for the lettered columns.
    int number() const;
    bool isFigure() const { return kind == FormKind::Amount || kind == FormKind::Money || kind == FormKind::Count; }
    // The decimals the form shows: 3 for tonnes, 1 for money, none for counts.
    int decimals() const { return kind == FormKind::Amount ? 3 : kind == FormKind::Money ? 1 : 0; }
    // The grids' display format of the column ("0.000", "0.0" or the general one).
    QString format() const;
};

// The columns of section n (1 … 5) and of the urgent-form table (0), in the form's order.
// Section 1 lists the norms (form columns 8 and 9) last; the 2016 edition leaves them out.
// This is the one list of the form's columns: the grids, the stored form, the workbook, the
// check and the command line all take theirs from here.
const QList<FormField> &sectionFields(int section);
// A figure column of a table by its form column number, or null.
const FormField *figureField(int section, int column);

// "Раздел 1: …" — the caption of section n.
QString sectionTitle(int section);

} // namespace kal
