/*
 * Parses, checks, rounds and formats the program's figures, always in the Russian locale.
 * parseAmount turns typed text into a plain C-locale string, and checkSetText and
 * amountLimitProblem build the amount field's rule on top of it. roundFigure fixes the
 * nine-decimal precision that comparisons use, and figureText combines it with shownDecimals for
 * display.
 */
#include "numericrule.h"
#include <QLocale>
#include <cmath>

namespace kal {

const QLocale &russianLocale()
{
    static const QLocale locale(QLocale::Russian, QLocale::Russia);
    return locale;
}

QString figureText(double value, int decimals)
{
    // For example figureText(0.0004, 2) is "0,0004": rounding to two places would show zero, so
    // shownDecimals gives 4.
    const double v = roundFigure(value);
    if (decimals <= 0)
        return russianLocale().toString(v, 'f', 0);
    return russianLocale().toString(v, 'f', shownDecimals(v, decimals));
}

static bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

std::optional<double> parseAmount(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    const QString decimal = russianLocale().decimalPoint();
    QString plain;
    plain.reserve(t.size());
    int separators = 0;
    // Blanks between digits: each group after one holds three digits, the first at most three.
    bool grouped = false;
    int group = 0;      // digits of the group being read
    bool fraction = false;
    // A decimal point, an exponent or the end is allowed only after a full group of three, or when
    // no blanks were used.
    auto groupEnds = [&] { return !grouped || group == 3; };
    for (int i = 0; i < t.size(); ++i) {
        const QChar c = t[i];
        if (isDigit(c)) {
            plain += c;
            ++group;
        } else if (c.isSpace() || c == QChar(0x202F) || c == QChar(0x2009)) {
            // A group blank stands between two digits of the whole part.
            if (fraction || plain.isEmpty() || !isDigit(plain.back()) || i + 1 >= t.size() || !isDigit(t[i + 1]))
                return std::nullopt;
            // "1 234,5" becomes "1234.5". "1234 567" fails here, since four digits come before the
            // first blank.
            if ((!grouped && group > 3) || (grouped && group != 3))
                return std::nullopt;
            grouped = true;
            group = 0;
        } else if (c == QLatin1Char('.') || c == QLatin1Char(',') || QString(c) == decimal) {
            if (!groupEnds())
                return std::nullopt;
            plain += QLatin1Char('.');
            ++separators;
            fraction = true;
            grouped = false;
            group = 0;
        } else if (c == QLatin1Char('-') || c == QChar(0x2212)) {
            // Signs are copied wherever they stand; the conversion below refuses a misplaced one.
            plain += QLatin1Char('-');
        } else if (c == QLatin1Char('+') || c == QLatin1Char('e') || c == QLatin1Char('E')) {
            if ((c == QLatin1Char('e') || c == QLatin1Char('E')) && !groupEnds())
                return std::nullopt;
            plain += c;
            grouped = false;
            fraction = true; // no group blanks in an exponent
            group = 0;
        } else {
            return std::nullopt;
        }
    }
    // More than one separator, as in "1,2,3", is refused, as is a last group that is too short, as
    // in "1 5".
    if (separators > 1 || !groupEnds())
        return std::nullopt;
    bool ok = false;
    const double d = QLocale::c().toDouble(plain, &ok);
    // An overflow such as "1e309" is refused, whether the conversion fails or gives infinity.
    if (!ok || !std::isfinite(d))
        return std::nullopt;
    return d;
}

QString amountLimitProblem(const QString &text, double value)
{
    if (std::fabs(value) <= MaxAmount)
        return {};
    return QStringLiteral("«%1»: слишком большое значение (больше 10¹²); проверьте число.").arg(text.trimmed().left(40));
}

QString amountEditText(double value)
{
    QLocale loc = russianLocale();
    loc.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::OmitLeadingZeroInExponent);
    // The shortest digits that convert back to the same double: 2500.25 gives "2500,25".
    return loc.toString(value, 'g', QLocale::FloatingPointShortest);
}

QString notANumberMessage(const QString &text)
{
    return QStringLiteral("«%1» не является числом.").arg(text.trimmed());
}

bool checkSetText(const QString &text, QVariant *value, QString *error)
{
    // Blank text is a valid 0.0, not an error. value must be non-null, while error may be null.
    if (text.trimmed().isEmpty()) {
        *value = 0.0;
        return true;
    }
    const std::optional<double> d = parseAmount(text);
    if (!d) {
        if (error)
            *error = notANumberMessage(text);
        return false;
    }
    if (const QString tooLarge = amountLimitProblem(text, *d); !tooLarge.isEmpty()) {
        if (error)
            *error = tooLarge;
        return false;
    }
    *value = *d;
    return true;
}

double roundFigure(double value)
{
    if (!std::isfinite(value))
        return value;
    // Beyond 2^53 / 10^9 a double has no nine decimals: there it keeps 15 significant digits.
    const double magnitude = std::fabs(value);
    double r;
    if (magnitude >= 9e6) {
        // Keeps 15 significant digits: for 12345678.123456789 the floor of log10 is 7, so the unit
        // is 1e-7 and the result is 12345678.1234568.
        const double unit = std::pow(10.0, std::floor(std::log10(magnitude)) - 14);
        r = std::round(value / unit) * unit;
    } else {
        r = std::round(value * 1e9) / 1e9;
    }
    // -0.0 compares equal to 0, so a negative residue comes back as +0.0.
    return r == 0 ? 0.0 : r;
}

int shownDecimals(double value, int decimals)
{
    // A zero, or a value that shows something at the column's decimals, keeps them.
    if (value == 0 || std::round(std::fabs(value) * std::pow(10.0, decimals)) != 0)
        return decimals;
    // All the decimals it has, up to 9: 0.0000012 shows as it is.
    if (std::round(std::fabs(value) * 1e9) == 0)
        return 9;
    // Counts the decimals left after trailing zeros are cut: 0.0000012 with 2 decimals gives
    // "0.0000012", so 7.
    QString t = QString::number(std::fabs(value), 'f', 9);
    while (t.endsWith(QLatin1Char('0')))
        t.chop(1);
    return qMax(decimals, int(t.size() - t.indexOf(QLatin1Char('.')) - 1));
}

} // namespace kal
