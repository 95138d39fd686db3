/*
 * Checks a report's form against its control ratios and collects each failure as a CheckFinding:
 * an error or a warning with its section, row, column label and text. A Checker wraps the form,
 * reads its cells and appends findings in the order the checks run. checkForm runs the requisites,
 * the ratios of sections 1, 3, 4, 2 and 5, the warnings across sections and the comparison with
 * another year. checkExpress runs the requisites and the urgent table. Both end with a stable sort
 * that moves errors ahead of warnings without reordering either group, so the requisites, checked
 * first, lead the errors.
 */
#include "formcheck.h"
#include "reportdata.h"
#include "organisations/core/organisations.h"
#include "sections/core/comparison.h"
#include "sections/core/formmodel.h"
#include "store/numericrule.h"
#include <QSet>
#include <cmath>
#include <optional>

namespace kal {

// Any finding with error set reads "Ошибка", every other one "Предупреждение"; line() begins each
// report line with this word.
QString CheckFinding::kind() const { return error ? QStringLiteral("Ошибка") : QStringLiteral("Предупреждение"); }

// Requisites (-1) names the title page and signature block, 0 names the urgent table, and any
// other number reads "раздел N".
QString CheckFinding::place() const
{
    if (section == Requisites)
        return QStringLiteral("реквизиты");
    return section == 0 ? QStringLiteral("срочная форма") : QStringLiteral("раздел %1").arg(section);
}

// Builds "kind: place, строка R, графа C: text". A row of 0 or below and an empty column label are
// left out, so a requisite finding reads just "Ошибка: реквизиты: …".
QString CheckFinding::line() const
{
    QString where = place();
    if (row > 0)
        where += QStringLiteral(", строка %1").arg(row);
    if (!column.isEmpty())
        where += QStringLiteral(", графа %1").arg(column);
    return QStringLiteral("%1: %2: %3").arg(kind(), where, text);
}

int errorCount(const QList<CheckFinding> &findings)
{
    // Only findings with error set are counted; warnings never add to the count.
    return int(std::count_if(findings.begin(), findings.end(), [](const CheckFinding &f) { return f.error; }));
}

namespace {

QString shown(double v, int decimals) { return figureText(v, decimals); }

// The decimals that show two figures apart: the column's, or more where they would read alike.
int decimalsApart(double a, double b, int decimals)
{
    // Starts at the decimals asked for and adds one at a time while both figures print alike at
    // that precision yet compareFigures still finds them different. It stops at FigureDecimals, so
    // a message never shows "x ≠ x" unless the figures differ below that precision.
    int d = decimals;
    while (d < FigureDecimals && figureText(a, d) == figureText(b, d) && compareFigures(a, b) != 0)
        ++d;
    return d;
}

// A total against the sum of its rows: each of the figures is kept to the precision, so the
// total may differ from the sum by half a unit of it per figure.
bool totalDiffers(double total, double sum, int figures)
{
    // The allowance is half a unit of 1e-9 for each of figures + 1 values, plus a relative 1e-15
    // of the total for the double rounding of large numbers. For example, with 2 parts the
    // allowance is 1.5e-9, and with a total of 1000 it grows by 1e-12.
    return std::fabs(total - sum) > 0.5e-9 * (figures + 1) + 1e-15 * std::fabs(total);
}

// Holds a reference to the form, so the form must outlive the Checker. Each check method reads
// cells and calls add, and findings keeps them in the order they were added.
class Checker {
public:
    explicit Checker(const YearForm &form) : m_form(form) {}
    // Public so that the callers can sort the list and return it once every check has run.
    QList<CheckFinding> findings;

    // A column of 0 or below means the finding concerns a row or a requisite, and the column label
    // stays empty. Otherwise figureField turns the column number into the printed label and the
    // stored field used to show the cell. If no field is found, both stay empty.
    void add(bool error, int section, int row, int column, const QString &text)
    {
        CheckFinding f;
        f.error = error;
        f.section = section;
        f.row = row;
        if (const FormField *field = column > 0 ? figureField(section, column) : nullptr) {
            f.column = field->label();
            f.field = field->field;
        }
        f.text = text;
        findings << f;
    }

    const FormTable &table(int n) const { return m_form.table(n); }
    // A cell as the ratios read it: empty as 0, nothing for a cell that does not apply.
    std::optional<double> cell(int section, int row, int column) const
    {
        // A row that the table lacks reads as 0, not as "does not apply", so ratios over absent
        // rows still compare against zero.
        const FormLine *l = table(section).line(row);
        return l ? l->cell(column).counted() : std::optional<double>(0.0);
    }
    // The same reading with "does not apply" taken as 0 too, for sums where such a cell adds
    // nothing.
    double value(int section, int row, int column) const { return cell(section, row, column).value_or(0); }

    // Visits every figure cell of every line. The cells map is keyed by column number, which add
    // turns into the label.
    void noNegatives(int section)
    {
        // A non-finite value is reported on its own and is not also tested for sign. Both cases
        // are errors.
        for (const FormLine &l : table(section).lines)
            for (auto it = l.cells.cbegin(); it != l.cells.cend(); ++it)
                if (it->isFigure() && !std::isfinite(it->value))
                    add(true, section, l.row, it.key(), QStringLiteral("значение не является конечным числом."));
                else if (it->isFigure() && isNegativeFigure(it->value))
                    add(true, section, l.row, it.key(),
                        QStringLiteral("отрицательное значение %1.").arg(shown(it->value, figureField(section, it.key())->decimals())));
    }

    // Column a of a row may not exceed column b.
    void notAbove(int section, const FormLine &l, int a, int b)
    {
        // The ratio is checked only when both cells apply. Both figures are shown at a precision
        // from 3 decimals upward, so the message's two numbers differ visibly.
        const auto va = l.cell(a).counted(), vb = l.cell(b).counted();
        if (va && vb && figureGreater(*va, *vb)) {
            const int apart = decimalsApart(*va, *vb, 3);
            add(true, section, l.row, a,
                QStringLiteral("графа %1 не может превышать графу %2: %3 > %4.")
                    .arg(a)
                    .arg(b)
                    .arg(shown(*va, apart), shown(*vb, apart)));
        }
    }

    // A total row against its rows, column by column.
    void sumOfRows(int section, int total, const QList<int> &parts, const QList<int> &columns, const QString &partsText)
    {
        // Without the total row nothing is checked. Missing part rows count as 0 through value().
        const FormLine *t = table(section).line(total);
        if (!t)
            return;
        // The allowance grows with the number of parts: for 104–109 (six rows) it is 3.5e-9. Count
        // columns (0 decimals) are shown without decimals instead of widening.
        for (int c : columns) {
            const std::optional<double> v = t->cell(c).counted();
            double sum = 0;
            for (int p : parts)
                sum += value(section, p, c);
            const int decimals = figureField(section, c)->decimals();
            if (v && totalDiffers(*v, sum, int(parts.size()))) {
                const int apart = decimals == 0 ? 0 : decimalsApart(*v, sum, decimals);
                add(true, section, total, c,
                    QStringLiteral("строка %1 должна равняться сумме строк %2: %3 ≠ %4.")
                        .arg(total)
                        .arg(partsText, shown(*v, apart), shown(sum, apart)));
            }
        }
    }

private:
    const YearForm &m_form;
};

// The requisites an inspector looks at first: the title page and the signature block.
void checkRequisites(Checker &k, const ReportData &d)
{
    // A value that is empty or all whitespace counts as missing and is an error against the
    // requisites.
    auto missing = [&k](const QString &value, const char *what) {
        if (value.trimmed().isEmpty())
            k.add(true, CheckFinding::Requisites, 0, 0, QString::fromUtf8(what));
    };
    missing(d.orgName, "не указано наименование организации (титульный лист).");
    // A blank INN gives only the "missing" error; a filled one is then passed to isValidInn. Only
    // one of the two messages can appear.
    if (d.inn.trimmed().isEmpty())
        k.add(true, CheckFinding::Requisites, 0, 0, QStringLiteral("не указан ИНН организации (титульный лист)."));
    else if (!isValidInn(d.inn))
        k.add(true, CheckFinding::Requisites, 0, 0,
              QStringLiteral("ИНН организации «%1» неверен (титульный лист).").arg(d.inn));
    // A legal entity (ten-digit ИНН) has a КПП; an entrepreneur (twelve digits) has none.
    if (d.inn.trimmed().size() == 10 && d.kpp.trimmed().isEmpty())
        k.add(true, CheckFinding::Requisites, 0, 0, QStringLiteral("не указан КПП организации (титульный лист)."));
    missing(d.address, "не указан почтовый адрес (титульный лист).");
    missing(d.okpo, "не указан код организации по ОКПО (титульный лист).");
    missing(d.post, "не указана должность должностного лица (подписи).");
    missing(d.compiler, "не указаны фамилия, имя, отчество должностного лица (подписи).");
    missing(d.phone, "не указан номер контактного телефона (подписи).");
    // The blank asks for the e-mail too; a form without it is still taken.
    if (d.email.trimmed().isEmpty())
        k.add(false, CheckFinding::Requisites, 0, 0, QStringLiteral("не указан адрес электронной почты (подписи)."));
}

// A signed figure: "+1,500", "-0,250".
QString signedText(double v, int decimals)
{
    // A figure above zero gets a leading "+". Zero and negative figures stay as figureText prints
    // them.
    const QString t = figureText(v, decimals);
    return compareFigures(v, 0) > 0 ? QStringLiteral("+") + t : t;
}

// How a figure changed since the other year, in the words of a warning.
QString changeText(const CellChange &c, int otherYear, double threshold)
{
    // Picks one of three wordings by the change's kind: a value that appeared, a value that
    // vanished, or a change in both years. The last wording gives the difference, the percentage
    // at one decimal (0 when there is none) and the threshold without decimals.
    const QString mine = shown(c.mine.orZero(), c.decimals), theirs = shown(c.theirs.orZero(), c.decimals);
    if (c.kind == CellChange::Appeared)
        return QStringLiteral("%1 против 0 в %2 году: в форме %2 года этого выброса не было.").arg(mine).arg(otherYear);
    if (c.kind == CellChange::Vanished)
        return QStringLiteral("0 против %1 в %2 году: выброс исчез из формы.").arg(theirs).arg(otherYear);
    return QStringLiteral("%1 против %2 в %3 году (%4; %5 %), изменение больше %6 %.")
        .arg(mine, theirs)
        .arg(otherYear)
        .arg(signedText(c.difference, c.decimals), signedText(c.percent.value_or(0), 1), figureText(threshold, 0));
}

// Warnings between periods: against the form of the nearest earlier year with a filled form,
// a total of section 1 (column 7) or a substance of section 2 that changed beyond the threshold,
// and a required substance reported then and missing now.
void checkAgainstCompared(Checker &k, const ReportData &d)
{
    // Without a compared form there are no warnings between periods. This guard is also what
    // reportComparison needs before it is called.
    if (!d.compared)
        return;
    const FormComparison cmp = reportComparison(d);
    const int other = d.compared->year;
    // A code that does not parse as an integer becomes -1, so it cannot match a parsed code.
    auto code = [](const QString &c) {
        bool ok = false;
        const int n = c.trimmed().toInt(&ok);
        return ok ? n : -1;
    };
    // A substance counts as reported when column 2 holds a figure that compareFigures finds
    // different from 0.
    auto reported = [](const FormLine &l) { return l.cell(2).isFigure() && compareFigures(l.cell(2).value, 0) != 0; };
    // Codes already warned about as missing. The set keeps one warning per code when the older
    // form has several lines with that code, and it silences the change warnings for that code
    // below.
    QSet<int> missing;
    for (const FormLine &then : d.compared->form.table(2).lines) {
        const int c = code(then.code);
        if (!d.requiredSubstances.contains(c) || !reported(then) || missing.contains(c))
            continue;
        const FormLine *now = nullptr;
        bool reportedNow = false;
        // Scans the present section 2 for the same code. The first matching line gives the row the
        // warning points at, and any matching line that reports the substance cancels the warning.
        for (const FormLine &l : k.table(2).lines)
            if (code(l.code) == c) {
                now = now ? now : &l;
                reportedNow |= reported(l);
            }
        if (reportedNow)
            continue;
        missing.insert(c);
        // The row is 0 when the substance has no line at all in this form.
        k.add(false, 2, now ? now->row : 0, 2,
              QStringLiteral("обязательное вещество %1 «%2» в форме %3 года указано (%4), а в этой форме его выброса нет.")
                  .arg(then.code, then.name().trimmed())
                  .arg(other)
                  .arg(shown(then.cell(2).value, 3)));
    }
    // Only changes flagged beyond the threshold are reported, and only for column 7 of section 1
    // and column 2 of section 2. When the row exists only in the other year (rowInMine false), the
    // warning carries no row.
    for (const CellChange &c : cmp.cells) {
        if (!c.beyond)
            continue;
        if (c.table == 1 && c.column == 7)
            k.add(false, 1, c.row, 7, QStringLiteral("«%1»: %2").arg(c.name, changeText(c, other, d.changeThreshold)));
        else if (c.table == 2 && c.column == 2 && !missing.contains(code(c.code)))
            k.add(false, 2, c.rowInMine ? c.row : 0, 2,
                  QStringLiteral("вещество %1 «%2»: %3").arg(c.code, c.name, changeText(c, other, d.changeThreshold)));
    }
    // One warning for section 1 as a whole, with no row or column, when the two forms were
    // computed under different rules.
    if (cmp.rulesDiffer())
        k.add(false, 1, 0, 0,
              QStringLiteral("форма рассчитана по другому правилу учета оксида азота, чем форма %1 года: строки 101, 103, "
                             "106 и 109 отличаются от прошлогодних и по этой причине.")
                  .arg(other));
}

void sortFindings(QList<CheckFinding> &findings)
{
    // The comparator puts an error before a non-error and treats all other pairs as equal.
    // stable_sort therefore keeps the order of addition inside each group.
    std::stable_sort(findings.begin(), findings.end(),
                     [](const CheckFinding &a, const CheckFinding &b) { return a.error && !b.error; });
}

} // namespace

// The order of the calls below fixes the order of the errors: requisites, then sections 1, 3, 4, 2
// and 5, then the warnings across sections, then those between periods.
QList<CheckFinding> checkForm(const ReportData &d, int nitricOxideRule)
{
    Checker k(d.form);
    checkRequisites(k, d);

    // Section 1: column 7 = 2 + 4 − 5; 3 ≤ 2, 5 ≤ 4, 6 ≤ 5.
    k.noNegatives(1);
    // Column 7 is checked only when columns 2, 4, 5 and 7 all apply. For example, 10 + 2 − 3 gives
    // an expected 9, and a stored 9.0000000015 still passes because the allowance for three
    // figures is 2e-9.
    for (const FormLine &l : k.table(1).lines) {
        const auto c2 = l.cell(2).counted(), c4 = l.cell(4).counted(), c5 = l.cell(5).counted(), c7 = l.cell(7).counted();
        if (c2 && c4 && c5 && c7) {
            const double expected = *c2 + *c4 - *c5;
            if (totalDiffers(*c7, expected, 3)) {
                const int apart = decimalsApart(*c7, expected, 3);
                k.add(true, 1, l.row, 7,
                      QStringLiteral("графа 7 должна равняться графе 2 плюс графа 4 минус графа 5: %1 ≠ %2 (%3 + %4 − %5).")
                          .arg(shown(*c7, apart), shown(expected, apart), shown(*c2, 3), shown(*c4, 3), shown(*c5, 3)));
            }
        }
        // Each row is held to three bounds: column 3 at most column 2, column 5 at most column 4,
        // and column 6 at most column 5.
        k.notAbove(1, l, 3, 2);
        k.notAbove(1, l, 5, 4);
        k.notAbove(1, l, 6, 5);
    }
    // Row 101 is the sum of 102 and 103, and 103 is in turn the sum of 104 to 109, in every column
    // from 2 to 7.
    const QList<int> totalled = {2, 3, 4, 5, 6, 7};
    k.sumOfRows(1, 101, {102, 103}, totalled, QStringLiteral("102 и 103"));
    k.sumOfRows(1, 103, {104, 105, 106, 107, 108, 109}, totalled, QStringLiteral("104–109"));

    // Section 3: counts, then amounts; 301 = 302 + 303; organised sources among all.
    k.noNegatives(3);
    // Row 301 is the sum of 302 and 303 in all four columns.
    k.sumOfRows(3, 301, {302, 303}, {1, 2, 3, 4}, QStringLiteral("302 и 303"));
    for (const FormLine &l : k.table(3).lines) {
        // Organised sources may not outnumber all sources on any line. Both are counts and are
        // shown without decimals.
        const double all = l.cell(1).orZero(), organised = l.cell(2).orZero();
        if (figureGreater(organised, all))
            k.add(true, 3, l.row, 2,
                  QStringLiteral("графа 2 не может превышать графу 1: %1 > %2.").arg(shown(organised, 0), shown(all, 0)));
    }

    // Section 4: the group and the mark of each measure.
    k.noNegatives(4);
    for (const FormLine &l : k.table(4).lines) {
        const double group = l.cell(1).orZero(), ball = l.cell(2).orZero();
        // The group must equal one of the listed values exactly. Any other value, 0 included, is
        // an error.
        if (!QList<double>{3, 5, 7, 9, 11, 13}.contains(group))
            k.add(true, 4, l.row, 1,
                  QStringLiteral("группа мероприятий должна быть одной из 3, 5, 7, 9, 11, 13; указано %1.").arg(shown(group, 0)));
        // The mark must be exactly 0 or 1.
        if (ball != 0 && ball != 1)
            k.add(true, 4, l.row, 2,
                  QStringLiteral("оценка выполнения мероприятия должна быть 0 или 1; указано %1.").arg(shown(ball, 0)));
    }
    // Sections 2 and 5 have no ratios of their own beyond signs.
    k.noNegatives(2);
    k.noNegatives(5);

    // Across sections: warnings.
    auto col7 = [&k](int row) { return k.value(1, row, 7); };
    {
        // Section 2, column 2, summed over all its lines, must match column 7 of section 1 over
        // rows 102, 107, 108 and 109. For example, with 5, 1, 0.5 and 2 in those rows and 0.3 of
        // nitrogen monoxide under a nonzero rule, s1 is 8.2. The message then shows 8.5 and names
        // the 0.3 left out.
        double s2 = 0;
        for (const FormLine &l : k.table(2).lines)
            s2 += l.cell(2).orZero();
        // Section 2 leaves nitrogen monoxide out; under the rule that counts it among the other
        // substances, section 1 holds it in row 109.
        const double no = nitricOxideRule == 0 ? 0.0 : d.nitrogenMonoxide;
        const double s1 = col7(102) + col7(107) + col7(108) + col7(109) - no;
        // An empty section 2 is not compared. The allowance counts every line of section 2 plus
        // the rows of section 1 and the monoxide term.
        if (!k.table(2).lines.isEmpty() && totalDiffers(s2, s1, int(k.table(2).lines.size()) + 5)) {
            QString text = QStringLiteral("итог графы 2 раздела 2 (%1) не равен сумме графы 7 раздела 1 по строкам 102, "
                                          "107, 108 и 109 (%2")
                               .arg(shown(s2, 3), shown(s1 + no, 3));
            text += no != 0 ? QStringLiteral(" без оксида азота %1, учтенного в строке 109).").arg(shown(no, 3))
                            : QStringLiteral(").");
            k.add(false, 2, 0, 2, text);
        }
    }
    // Column 4 of row 301 must equal column 7 of row 101 in section 1. Without row 301 nothing is
    // compared.
    if (const FormLine *l = k.table(3).line(301)) {
        const double fact = l->cell(4).orZero(), total = col7(101);
        if (totalDiffers(fact, total, 2))
            k.add(false, 3, 301, 4,
                  QStringLiteral("графа 4 строки 301 (%1) не равна графе 7 строки 101 раздела 1 (%2).")
                      .arg(shown(fact, 3), shown(total, 3)));
    }
    // Each section 5 row is paired with the section 1 row it may not exceed. Columns 3 and 4
    // together must not go above that row's column 7.
    const std::pair<int, int> pairs[] = {{501, 102}, {502, 104}, {503, 105}, {504, 106}};
    for (const auto &[row5, row1] : pairs)
        if (const FormLine *l = k.table(5).line(row5)) {
            const double sum = l->cell(3).orZero() + l->cell(4).orZero(), limit = col7(row1);
            if (figureGreater(sum, limit))
                k.add(false, 5, row5, 3,
                      QStringLiteral("сумма граф 3 и 4 (%1) превышает графу 7 строки %2 раздела 1 (%3).")
                          .arg(shown(sum, 3))
                          .arg(row1)
                          .arg(shown(limit, 3)));
        }
    // Comparison warnings come after every ratio check, and the sort runs last so that it covers
    // all findings.
    checkAgainstCompared(k, d);
    sortFindings(k.findings);
    return k.findings;
}

QList<CheckFinding> checkExpress(const ReportData &d)
{
    // Table 0 is the urgent form's table, so its signs are checked like those of the sections.
    Checker k(d.form);
    checkRequisites(k, d);
    k.noNegatives(0);
    const double all = k.value(0, 101, 1), gases = k.value(0, 103, 1);
    // value() reads a missing row as 0, so the test requires both rows to exist before comparing
    // row 103 with row 101.
    if (k.table(0).line(101) && k.table(0).line(103) && figureGreater(gases, all))
        k.add(true, 0, 103, 1, QStringLiteral("строка 103 (%1) превышает строку 101 (%2).").arg(shown(gases, 3), shown(all, 3)));
    sortFindings(k.findings);
    return k.findings;
}

} // namespace kal
