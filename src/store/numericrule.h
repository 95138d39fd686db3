#pragma once
#include <QLocale>
#include <QString>
#include <QVariant>
#include <optional>

namespace kal {

// The program's figures are Russian whatever the system's locale: group blanks and a
// decimal comma ("2 500,250").
const QLocale &russianLocale();
// A figure as the grids, the check and the reports show it: the column's decimals, more
// (up to nine) for a figure that is not zero and would show as zero with them.
QString figureText(double value, int decimals);

// A number as people type or paste it: the decimal comma or point, a sign, an exponent,
// surrounding blanks, and blanks or no-break spaces between groups of three digits
// ("1 234,5"; "1 5" is no number). Only finite numbers are numbers: "nan", "inf" or
// "1e309" are not.
std::optional<double> parseAmount(const QString &text);

// No figure of the program is larger than this (10^12 t is no emission): typing, pasting
// and importing refuse a larger one.
constexpr double MaxAmount = 1e12;
// "«…»: слишком большое значение …" for a figure beyond it, or an empty text.
QString amountLimitProblem(const QString &text, double value);

// The text of an amount for editing: every digit needed to give the same number back,
// the locale's decimal separator, no group separators.
QString amountEditText(double value);

// The numeric text rule of the amount fields: empty text gives 0; a number gives itself.
// Returns false for text that is no number (*error says so; the field keeps its value).
bool checkSetText(const QString &text, QVariant *value, QString *error);

// "«…» не является числом."
QString notANumberMessage(const QString &text);

// Figures are kept to nine decimals (a milligram of a tonne): what a calculation stores and
// what the rules and highlights compare. Binary leftovers such as 44.90000000000009 or
// -9.12e-13 vanish at that precision; a negative residue becomes 0, never -0.
constexpr int FigureDecimals = 9;
double roundFigure(double value);
// Comparisons of figures at that precision.
inline int compareFigures(double a, double b)
{
    const double d = roundFigure(roundFigure(a) - roundFigure(b));
    return d > 0 ? 1 : d < 0 ? -1 : 0;
}
inline bool figureGreater(double a, double b) { return compareFigures(a, b) > 0; }
inline bool figureLess(double a, double b) { return compareFigures(a, b) < 0; }
inline bool isNegativeFigure(double a) { return roundFigure(a) < 0; }
inline bool isPositiveFigure(double a) { return roundFigure(a) > 0; }

// How many decimals a figure needs to show: the format's own, or more (up to 9) for a figure
// that is not zero and would show as zero with them.
int shownDecimals(double value, int decimals);

} // namespace kal
