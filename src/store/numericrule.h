#pragma once
#include <QString>
#include <QVariant>

namespace kal {

// A number in the user's locale: its decimal separator, optional sign and exponent,
// surrounding blanks allowed; group separators are not accepted.
double parseLocaleDouble(const QString &text, bool *ok);

// The numeric text rule of the amount fields. Returns true with *value set when the text
// is applied (empty text gives 0), false when it is ignored (not a double field, or not
// a number: the field keeps its value and nothing is said).
bool checkSetText(bool isDoubleField, const QString &text, QVariant *value);

} // namespace kal
