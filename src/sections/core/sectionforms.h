#pragma once
#include <QList>
#include <QString>

namespace kal {

// A column of a section table as the form prints it: its field, its titles from the top
// level down to the form's column label ("A|B|1"), and its display format ("0.000", "0.0",
// or empty for the general format).
struct FormField {
    QString field;
    QString title;
    QString format;
};

// The columns of section n (1 … 5) and of the urgent-form table (0), in the form's order.
// Section 1 lists the norms (form columns 8 and 9) last; the 2016 edition leaves them out.
QList<FormField> sectionFields(int section);

// "Раздел 1: …" — the caption of section n.
QString sectionTitle(int section);

} // namespace kal
