#pragma once
#include <QString>
#include <QVariant>
#include <optional>

namespace kal {

// A number as people type or paste it: the locale's decimal separator or the point (where
// the point is the locale's separator, the comma too), a sign, an exponent, surrounding
// blanks, and blanks or no-break spaces between digit groups ("1 234,5"). Only finite
// numbers are numbers: "nan", "inf" or "1e309" are not.
std::optional<double> parseAmount(const QString &text);

// The text of an amount for editing: every digit needed to give the same number back,
// the locale's decimal separator, no group separators.
QString amountEditText(double value);

// The numeric text rule of the amount fields: empty text gives 0; a number gives itself.
// Returns false for text that is no number (*error says so; the field keeps its value).
bool checkSetText(const QString &text, QVariant *value, QString *error);

// "«…» не является числом."
QString notANumberMessage(const QString &text);

// How many decimals a figure needs to show: the format's own, or more (up to 9) for a figure
// that is not zero and would show as zero with them.
int shownDecimals(double value, int decimals);

} // namespace kal
