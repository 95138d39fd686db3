// The form check: one case per control ratio, a freshly filled form under both rules, the
// check's window and the question before an export; the report of one object of negative
// impact; the command-line check.
#include "output/core/formcheck.h"
#include "output/core/reportdata.h"
#include "output/core/workbook.h"
#include "output/formcheckwindow.h"
#include "output/formexport.h"
#include "output/reportcommands.h"
#include "quarterly/core/importer.h"
#include "sections/core/calculation.h"
#include "sections/core/sectiontables.h"
#include "store/sql.h"
#include "store/xlsxreader.h"
#include "testutil.h"
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QToolButton>
#include <QtTest>

using namespace kal;
using namespace kal::test;

namespace {

// A form whose every ratio holds, with every requisite an inspector looks for.
ReportData consistentForm()
{
    // Every value below is chosen so that each control ratio holds exactly under both rules. The
    // cases in ratios_data each break one ratio, starting from this form, so any change here must
    // keep all of them true.
    ReportData d;
    d.year = 2016;
    d.orgName = QStringLiteral("АО «Завод»");
    // This INN and KPP pass the requisite check. The "wrong ИНН" case shows that changing only the
    // last digit of this INN makes it fail.
    d.inn = QStringLiteral("7707083893");
    d.kpp = QStringLiteral("770701001");
    d.address = QStringLiteral("г. Вологда");
    d.okpo = QStringLiteral("12345678");
    d.post = QStringLiteral("Эколог");
    d.compiler = QStringLiteral("Смирнова А. П.");
    d.phone = QStringLiteral("53-00-00");
    d.email = QStringLiteral("eco@zavod.ru");
    // Puts the figures in consecutive columns starting at firstColumn, so line(301, {4, 2, 6,
    // 10.5}, 1) fills columns 1 to 4.
    auto line = [](int row, QList<double> figures, int firstColumn) {
        FormLine l;
        l.row = row;
        for (int i = 0; i < figures.size(); ++i)
            l.cells.insert(firstColumn + i, FormCell::figure(figures[i]));
        return l;
    };
    // Builds a section 1 line from columns 2 to 6 and derives column 7 as column 2 plus column 4
    // minus column 5. For row 101 that gives 7 + 14 − 10.5 = 10.5.
    auto s1 = [&](int row, double c2, double c3, double c4, double c5, double c6, bool marked) {
        FormLine l = line(row, {c2, c3, c4, c5, c6, c2 + c4 - c5}, 2);
        // Marked rows get "not applicable" in columns 8 and 9. The others get 1 in column 8 and an
        // empty column 9.
        l.cells.insert(8, marked ? FormCell::notApplicable() : FormCell::figure(1));
        l.cells.insert(9, marked ? FormCell::notApplicable() : FormCell());
        d.form.table(1).lines << l;
    };
    // Row 101 equals row 102 plus row 103 in every column (7 = 1 + 6, 10.5 = 1.5 + 9). Row 103
    // equals the six rows 104–109 (6 × 1 = 6 in column 2, 6 × 1.5 = 9 in column 7).
    s1(101, 7, 3.5, 14, 10.5, 7, true);
    s1(102, 1, 0.5, 2, 1.5, 1, true);
    s1(103, 6, 3, 12, 9, 6, true);
    // Rows 107 to 109 are marked; rows 104 to 106 are not.
    for (int row = 104; row <= 109; ++row)
        s1(row, 1, 0.5, 2, 1.5, 1, row >= 107);
    // The section 2 total of 6 equals column 7 of section 1 over rows 102, 107, 108 and 109 (4 ×
    // 1.5). ratioTexts expects the warning to name that same sum.
    d.form.table(2).lines << line(201, {6, 0, 0}, 2);
    // Row 301 is the sum of rows 302 and 303 in every column (4 = 3 + 1, 10.5 = 10 + 0.5). Column
    // 2 stays within column 1 on each row. Column 4 of row 301 equals column 7 of section 1 row
    // 101.
    d.form.table(3).lines << line(301, {4, 2, 6, 10.5}, 1) << line(302, {3, 1, 5, 10}, 1) << line(303, {1, 1, 1, 0.5}, 1);
    // Column 1 holds group 5, one of the allowed groups, and column 2 holds the mark 1.
    d.form.table(4).lines << line(401, {5, 1, 10, 5, 1, 0.5}, 1);
    // Fills columns 3 and 4 of rows 501–505. The cases below show row 502 measured against section
    // 1 row 104 and row 504 against row 106, each with 1.5 in column 7.
    for (int row = 501; row <= 505; ++row)
        d.form.table(5).lines << line(row, {0.5, 0.5}, 3);
    // Table 0 is the urgent form. Its row 103 (8) stays below row 101 (10), the ratio that
    // ratioTexts breaks.
    d.form.table(0).lines << line(101, {10}, 1) << line(103, {8}, 1);
    return d;
}

// A line of section 2: its code, name and emission.
FormLine line2(int row, const char *code, const char *name, double emitted)
{
    // Only columns 2 to 4 are filled: the emission in column 2 and zero in the other two. The name
    // goes under the M_NAME text key, which the between-period warnings quote.
    FormLine l;
    l.row = row;
    l.code = QString::fromUtf8(code);
    l.texts.insert(QStringLiteral("M_NAME"), QString::fromUtf8(name));
    l.cells = {{2, FormCell::figure(emitted)}, {3, FormCell::figure(0)}, {4, FormCell::figure(0)}};
    return l;
}

// The row must exist in the section, because the pointer returned by line is dereferenced without
// a check.
FormCell &cell(ReportData &d, int section, int row, int column) { return d.form.table(section).line(row)->cells[column]; }

// An empty cell counts as 0 through orZero, and the result is always stored as a plain figure.
void add(ReportData &d, int section, int row, int column, double delta)
{
    FormCell &c = cell(d, section, row, column);
    c = FormCell::figure(c.orZero() + delta);
}

using Mutation = std::function<void(ReportData &)>;

} // namespace

// Lets the test data columns hold Mutation values through QTest::addColumn and QFETCH.
Q_DECLARE_METATYPE(Mutation)

class TestFormCheck : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { initTestEnvironment(); }
    // Runs before every test function. checkCommand also calls it between clicks, so lastMessage
    // and shown reflect only the latest step.
    void init() { test::reset(); }

    // Each row names a mutation of the consistent form and the expected severity (true for
    // errors). It also gives a text that every finding of that severity must contain, how many
    // such findings appear, and where the first one lies.
    void ratios_data()
    {
        QTest::addColumn<Mutation>("mutate");
        QTest::addColumn<bool>("error");
        QTest::addColumn<QString>("ratio");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("first"); // section, row and column of the first finding
        // Moving 0.5 from row 104 to row 105 in column 2 keeps the row 103 sum, so only column 7
        // of the two rows breaks. Findings come in row order, so row 104 is first.
        QTest::newRow("s1 column 7") << Mutation([](ReportData &d) {
            add(d, 1, 105, 2, 0.5);
            add(d, 1, 104, 2, -0.5);
        }) << true << "графа 7 должна равняться графе 2 плюс графа 4 минус графа 5" << 2 << "1/104/7";
        // Only row 105 rises above its column 2 (1.2 against 1). Rows 103 and 101 get the same
        // 0.7, so the row sums still hold.
        QTest::newRow("s1 column 3 over 2") << Mutation([](ReportData &d) {
            for (int row : {105, 103, 101})
                add(d, 1, row, 3, 0.7);
        }) << true << "графа 3 не может превышать графу 2" << 1 << "1/105/3";
        // Lowering column 7 together with column 4 keeps column 7 equal to 2 + 4 − 5. Only row 105
        // then breaks, with 1.4 in column 4 against 1.5 in column 5.
        QTest::newRow("s1 column 5 over 4") << Mutation([](ReportData &d) {
            for (int row : {105, 103, 101}) {
                add(d, 1, row, 4, -0.6);
                add(d, 1, row, 7, -0.6);
            }
        }) << true << "графа 5 не может превышать графу 4" << 1 << "1/105/5";
        // Row 105's column 6 becomes 1.6 against 1.5 in column 5; raising rows 103 and 101 alike
        // keeps the sums.
        QTest::newRow("s1 column 6 over 5") << Mutation([](ReportData &d) {
            for (int row : {105, 103, 101})
                add(d, 1, row, 6, 0.6);
        }) << true << "графа 6 не может превышать графу 5" << 1 << "1/105/6";
        // Row 105's column 6 becomes −0.5 while rows 103 and 101 stay positive. The only error is
        // the negative value, since −0.5 still stays within column 5.
        QTest::newRow("s1 negative") << Mutation([](ReportData &d) {
            for (int row : {105, 103, 101})
                add(d, 1, row, 6, -1.5);
        }) << true << "отрицательное значение" << 1 << "1/105/6";
        // −0.0000004 would show as zero at three decimals, yet it is still an error, and its text
        // gives every decimal. Rows 103 and 101 drop by the same amount, so the sums hold.
        QTest::newRow("s1 negative below the shown decimals") << Mutation([](ReportData &d) {
            cell(d, 1, 105, 6) = FormCell::figure(-0.0000004);
            add(d, 1, 103, 6, -1.0000004);
            add(d, 1, 101, 6, -1.0000004);
        }) << true << "отрицательное значение -0,0000004" << 1 << "1/105/6";
        // Column 2 and column 7 of row 101 both rise by 1, which keeps column 7's own formula (8 +
        // 14 − 10.5 = 11.5). Only the sum breaks, in two columns, and column 2 is reported first.
        QTest::newRow("s1 row 101") << Mutation([](ReportData &d) {
            add(d, 1, 101, 2, 1);
            add(d, 1, 101, 7, 1);
        }) << true << "строка 101 должна равняться сумме строк 102 и 103" << 2 << "1/101/2";
        // 0.0004 hides at three decimals, so the text shows 10,5004 against 10,500. The change
        // breaks both the row sum and column 7's formula, giving two findings, both at column 7.
        QTest::newRow("s1 row 101 off by less than shown") << Mutation([](ReportData &d) { add(d, 1, 101, 7, 0.0004); })
                                                           << true << "10,5004 ≠ 10,500" << 2 << "1/101/7";
        // Raising rows 103 and 101 together keeps row 101 equal to 102 plus 103 (8 = 1 + 7). Only
        // row 103 against rows 104–109 breaks, in columns 2 and 7.
        QTest::newRow("s1 row 103") << Mutation([](ReportData &d) {
            for (int row : {103, 101}) {
                add(d, 1, row, 2, 1);
                add(d, 1, row, 7, 1);
            }
        }) << true << "строка 103 должна равняться сумме строк 104–109" << 2 << "1/103/2";
        // Row 303 column 1 becomes 2, so row 301 (4) no longer equals 3 + 2. Row 303's column 2
        // (1) still stays within its column 1.
        QTest::newRow("s3 row 301") << Mutation([](ReportData &d) { add(d, 3, 303, 1, 1); }) << true
                                    << "строка 301 должна равняться сумме строк 302 и 303" << 1 << "3/301/1";
        // Row 302 column 2 becomes 4 against 3, and row 301's becomes 5 against 4. The 301 sum
        // holds, and row 301 is reported before row 302.
        QTest::newRow("s3 organised over all") << Mutation([](ReportData &d) {
            add(d, 3, 302, 2, 3);
            add(d, 3, 301, 2, 3);
        }) << true << "графа 2 не может превышать графу 1" << 2 << "3/301/2";
        // 4 lies between allowed groups but is not one of them.
        QTest::newRow("s4 group") << Mutation([](ReportData &d) { cell(d, 4, 401, 1) = FormCell::figure(4); }) << true
                                  << "группа мероприятий должна быть одной из 3, 5, 7, 9, 11, 13" << 1 << "4/401/1";
        QTest::newRow("s4 mark") << Mutation([](ReportData &d) { cell(d, 4, 401, 2) = FormCell::figure(2); }) << true
                                 << "оценка выполнения мероприятия должна быть 0 или 1" << 1 << "4/401/2";
        QTest::newRow("s4 negative money") << Mutation([](ReportData &d) { cell(d, 4, 401, 4) = FormCell::figure(-1); })
                                           << true << "отрицательное значение" << 1 << "4/401/4";
        // This is a warning, not an error. The section 2 total becomes 7 against 6 from section 1,
        // reported at row 0, which stands for the section's total.
        QTest::newRow("s2 against s1") << Mutation([](ReportData &d) { add(d, 2, 201, 2, 1); }) << false
                                       << "итог графы 2 раздела 2" << 1 << "2/0/2";
        // Row 301 column 4 becomes 11.5 against 10.5 in section 1 row 101 column 7, while row 301
        // still equals 302 plus 303.
        QTest::newRow("s3 against s1") << Mutation([](ReportData &d) {
            add(d, 3, 302, 4, 1);
            add(d, 3, 301, 4, 1);
        }) << false << "графа 4 строки 301" << 1 << "3/301/4";
        // Row 502 column 3 becomes 1.2, and the warning names row 104 of section 1.
        QTest::newRow("s5 against s1") << Mutation([](ReportData &d) { add(d, 5, 502, 3, 0.7); }) << false
                                       << "превышает графу 7 строки 104 раздела 1" << 1 << "5/502/3";
        // The edit lies in column 4 of row 504, yet the finding is reported at column 3 and names
        // row 106.
        QTest::newRow("s5 row 504 edited against s1 row 106") << Mutation([](ReportData &d) { add(d, 5, 504, 4, 0.7); })
                                                            << false << "превышает графу 7 строки 106 раздела 1" << 1
                                                            << "5/504/3";
        // Differences of 1e-12 must not count. An empty column 6 in row 102 counts as 0, so row
        // 101 at 6 equals 0 + 6 and no error is expected.
        QTest::newRow("binary leftovers, empty as 0") << Mutation([](ReportData &d) {
            add(d, 1, 101, 7, 1e-12);
            add(d, 2, 201, 2, -1e-12);
            cell(d, 1, 102, 6) = FormCell(); // column 6 empty …
            add(d, 1, 101, 6, -1);           // … and the total without it
        }) << true << QString() << 0 << QString();
        // The requisites an inspector refuses first.
        QTest::newRow("no ИНН") << Mutation([](ReportData &d) { d.inn.clear(); }) << true << "не указан ИНН" << 1 << "-1/0/";
        // Only the last digit differs from the INN that consistentForm uses.
        QTest::newRow("wrong ИНН") << Mutation([](ReportData &d) { d.inn = QStringLiteral("7707083894"); }) << true
                                   << "ИНН организации «7707083894» неверен" << 1 << "-1/0/";
        // A KPP made only of whitespace counts as missing.
        QTest::newRow("no КПП") << Mutation([](ReportData &d) { d.kpp = QStringLiteral(" "); }) << true << "не указан КПП"
                                << 1 << "-1/0/";
        // A 12-digit INN needs no KPP, so clearing the KPP gives no finding.
        QTest::newRow("entrepreneur without КПП") << Mutation([](ReportData &d) {
            d.inn = QStringLiteral("500100732259");
            d.kpp.clear();
        }) << true << QString() << 0 << QString();
        // Each missing title field is a separate error, three in all, and each is marked as being
        // on the title page.
        QTest::newRow("no name, address, ОКПО") << Mutation([](ReportData &d) {
            d.orgName.clear();
            d.address.clear();
            d.okpo.clear();
        }) << true << "(титульный лист)" << 3 << "-1/0/";
        // A missing e-mail is a warning only, so the case also asserts that no error appears.
        QTest::newRow("no e-mail") << Mutation([](ReportData &d) { d.email.clear(); }) << false
                                   << "не указан адрес электронной почты" << 1 << "-1/0/";
        QTest::newRow("no official") << Mutation([](ReportData &d) {
            d.post.clear();
            d.compiler.clear();
            d.phone.clear();
        }) << true << "(подписи)" << 3 << "-1/0/";
    }

    void ratios()
    {
        QFETCH(Mutation, mutate);
        QFETCH(bool, error);
        QFETCH(QString, ratio);
        QFETCH(int, count);
        QFETCH(QString, first);
        // Both rules must accept the unmutated form. A failure here points at consistentForm
        // rather than at the case.
        QVERIFY(checkForm(consistentForm(), 1).isEmpty());
        QVERIFY(checkForm(consistentForm(), 0).isEmpty());
        ReportData d = consistentForm();
        mutate(d);
        // The mutated form is checked under rule 1 only.
        QList<CheckFinding> found = checkForm(d, 1);
        // The case's own ratio and nothing else of its kind; warnings of other ratios may follow
        // an error (a changed total is seen across sections).
        QList<CheckFinding> same;
        // Findings of the other severity are left out of the count, since a broken total can also
        // draw warnings in other sections.
        for (const CheckFinding &f : found)
            if (f.error == error)
                same << f;
        // All findings, of either severity, go into the failure message so a mismatch shows the
        // whole list.
        QStringList lines;
        for (const CheckFinding &f : found)
            lines << f.line();
        QCOMPARE(int(same.size()), count);
        for (const CheckFinding &f : same)
            QVERIFY2(f.text.contains(ratio), qPrintable(lines.join(QLatin1Char('\n'))));
        // A warning case must draw no error at all.
        if (!error)
            QCOMPARE(errorCount(found), 0);
        // Section and row print as numbers and column as text, so requisite findings come out as
        // "-1/0/".
        if (count > 0)
            QCOMPARE(QStringLiteral("%1/%2/%3").arg(same[0].section).arg(same[0].row).arg(same[0].column), first);
    }

    // Warnings between periods, against the form of the nearest earlier filled year: a row of
    // section 1 (column 7) or a substance of section 2 changed beyond the threshold, a required
    // substance reported then and missing now, another nitrogen-oxide rule. This year's form
    // holds every ratio of its own; only the compared form differs.
    void betweenPeriods_data()
    {
        // Each mutation edits a copy of this year's form, and that copy becomes the compared
        // earlier form.
        QTest::addColumn<Mutation>("then"); // the compared year's form, from this year's
        QTest::addColumn<QStringList>("warnings");
        QTest::newRow("the same form") << Mutation([](ReportData &) {}) << QStringList();
        // Row 104 column 7 is 0.75 then and 1.5 now: +0.75 is +100 %, above the 20 % threshold.
        // The warning quotes only the last line of the row's M_NAME, trimmed.
        QTest::newRow("row 104 doubled since") << Mutation([](ReportData &d) { cell(d, 1, 104, 7) = FormCell::figure(0.75); })
                                              << QStringList{"1/104/7 «диоксид серы»: 1,500 против 0,750 в 2015 году "
                                                             "(+0,750; +100,0 %), изменение больше 20 %."};
        // From 1.25 to 1.5 is exactly 20 % and draws no warning, so only a change above the
        // threshold counts.
        QTest::newRow("exactly the threshold") << Mutation([](ReportData &d) { cell(d, 1, 104, 7) = FormCell::figure(1.25); })
                                               << QStringList();
        // An empty cell in the earlier form gets its own message instead of a percentage.
        QTest::newRow("a row that had nothing") << Mutation([](ReportData &d) { cell(d, 1, 107, 7) = FormCell(); })
                                                << QStringList{"1/107/7 «углеводороды»: 1,500 против 0 в 2015 году: в форме "
                                                               "2015 года этого выброса не было."};
        // 703 is required, with 0.002 earlier against 0 now. 1325 moves from 3 to 6. 616 had
        // 0.0004 earlier and is absent now, yet draws no warning.
        QTest::newRow("a required substance missing, another halved")
            << Mutation([](ReportData &d) {
                   d.form.table(2).lines = {line2(201, "703", "Бенз(а)пирен", 0.002), line2(202, "1325", "Формальдегид", 3),
                                            line2(203, "616", "Ксилол", 0.0004)};
               })
            << QStringList{"2/201/2 обязательное вещество 703 «Бенз(а)пирен» в форме 2015 года указано (0,002), а в этой "
                           "форме его выброса нет.",
                           "2/202/2 вещество 1325 «Формальдегид»: 6,000 против 3,000 в 2015 году (+3,000; +100,0 %), "
                           "изменение больше 20 %."};
        // A substance in the earlier section 2 and missing now warns at row 0, with 0 as this
        // year's value.
        QTest::newRow("a substance gone from section 2")
            << Mutation([](ReportData &d) { d.form.table(2).lines << line2(203, "2754", "Углеводороды", 2); })
            << QStringList{"2/0/2 вещество 2754 «Углеводороды»: 0 против 2,000 в 2015 году: выброс исчез из формы."};
        // Only the earlier rule differs (1 against 0 now). A single warning names the section 1
        // rows that rule affects.
        QTest::newRow("another rule") << Mutation([](ReportData &d) { d.rule = 1; })
                                      << QStringList{"1/0/ форма рассчитана по другому правилу учета оксида азота, чем "
                                                     "форма 2015 года: строки 101, 103, 106 и 109 отличаются от "
                                                     "прошлогодних и по этой причине."};
    }

    void betweenPeriods()
    {
        QFETCH(Mutation, then);
        QFETCH(QStringList, warnings);
        ReportData d = consistentForm();
        // This year's section 2 has 703 at 0 and 1325 at 6. Section 1 rows get names, and row
        // 104's name spans two lines.
        d.form.table(2).lines = {line2(201, "703", "Бенз(а)пирен", 0), line2(202, "1325", "Формальдегид", 6)};
        for (int row = 101; row <= 109; ++row)
            d.form.table(1).line(row)->texts.insert(QStringLiteral("M_NAME"), row == 104   ? QStringLiteral("  из них:\n    диоксид серы")
                                                                          : row == 107 ? QStringLiteral("    углеводороды")
                                                                                       : QStringLiteral("строка"));
        // Without a compared form this year's form must draw nothing, so every later finding comes
        // from the comparison.
        const QList<CheckFinding> alone = checkForm(d, 0);
        QVERIFY(alone.isEmpty());
        // The copy is taken before the rule, required substances and threshold are set on d, so
        // those settings belong to this year only. The compared form carries just its own form and
        // rule.
        ReportData before = d;
        then(before);
        // 2015 is the year the warning texts name.
        d.compared = ComparedForm{2015, before.form, before.rule};
        d.rule = 0;
        d.requiredSubstances = {703, 322, 410};
        d.changeThreshold = 20;
        QStringList found;
        // Every between-period finding must be a warning.
        for (const CheckFinding &f : checkForm(d, 0)) {
            QVERIFY(!f.error);
            found << QStringLiteral("%1/%2/%3 %4").arg(f.section).arg(f.row).arg(f.column, f.text);
        }
        QCOMPARE(found, warnings);
    }

    // Under the rule that counts nitrogen monoxide among the other substances, the section 2
    // warning leaves out the monoxide section 1 holds in row 109: a right form gives none.
    void ratioTexts()
    {
        ReportData d = consistentForm();
        // Rule 1 takes the 1.5 of nitrogen monoxide out of the section 1 sum: 6 − 1.5 = 4.5, which
        // the lowered section 2 total now matches. Rule 0 compares against the full 6 and warns.
        d.nitrogenMonoxide = 1.5;
        add(d, 2, 201, 2, -1.5);
        QVERIFY(checkForm(d, 1).isEmpty());
        QCOMPARE(checkForm(d, 0).first().line(),
                 QStringLiteral("Предупреждение: раздел 2, графа 2: итог графы 2 раздела 2 (4,500) не равен сумме графы 7 "
                                "раздела 1 по строкам 102, 107, 108 и 109 (6,000)."));
        // At 5.5 the total matches neither sum, and the rule 1 text gives the sum together with
        // the monoxide it leaves out.
        add(d, 2, 201, 2, 1);
        QCOMPARE(checkForm(d, 1).first().line(),
                 QStringLiteral("Предупреждение: раздел 2, графа 2: итог графы 2 раздела 2 (5,500) не равен сумме графы 7 "
                                "раздела 1 по строкам 102, 107, 108 и 109 (6,000 без оксида азота 1,500, учтенного в "
                                "строке 109)."));
        // Row 103 of the urgent form now exceeds row 101 (12 against 10).
        cell(d, 0, 103, 1) = FormCell::figure(12);
        const QList<CheckFinding> urgent = checkExpress(d);
        QCOMPARE(urgent.size(), 1);
        // a part above its whole is an error, as in section 1
        QCOMPARE(urgent[0].line(), QStringLiteral("Ошибка: срочная форма, строка 103, графа 1: строка 103 (12,000) "
                                                  "превышает строку 101 (10,000)."));
        // With the phone cleared, the requisite error comes first among checkExpress's findings,
        // ahead of the urgent ratio.
        d.phone.clear();
        QCOMPARE(checkExpress(d).first().line(),
                 QStringLiteral("Ошибка: реквизиты: не указан номер контактного телефона (подписи)."));
    }

    // A varied inventory of two sites, filled under either rule, holds every ratio; the reports
    // of the two sites add up to the organisation's.
    void filledFormAndSiteReports()
    {
        Store s;
        const qint64 year = s.addOrgAndYear();
        s.state.idYear = int(year);
        openSectionTables(*s.dm);
        ImportTable t;
        t.header = {"Промплощадка", "Источник", "Тип источника", "Группа", "Код ЗВ", "ПДВ", "ВСВ", "Выброс всего",
                    "в т.ч. ПДВ", "в т.ч. ВСВ", "Поступило на очистку", "Уловлено", "Утилизировано"};
        const QStringList codes = {"301", "304", "330", "337", "2902", "2908", "703", "616", "1325", "410", "322", "2754"};
        // The 48 rows alternate between two sites and cycle through 12 substance codes and 5
        // sources. Factual emissions run from 0.125 to 0.875. The two split columns take 0.75 and
        // 0.25 of the total, and the cleaning columns are empty on every third row.
        for (int i = 0; i < 48; ++i) {
            const double fact = 0.125 * (i % 7 + 1);
            t.rows << QStringList{i % 2 ? "Котельная" : "Литейный цех", QStringLiteral("Источник %1").arg(i % 5),
                                  i % 3 ? "0" : "1", i % 4 ? "0" : "1", codes[i % codes.size()],
                                  QString::number(fact * 2), i % 6 ? "" : "0.1", QString::number(fact),
                                  QString::number(fact * 0.75), QString::number(fact * 0.25), i % 3 ? QString::number(fact * 2) : "",
                                  i % 3 ? QString::number(fact * 1.5) : "", i % 3 ? QString::number(fact * 0.5) : ""};
            // Line numbers start at 2, as for rows below a header row.
            t.lines << i + 2;
        }
        // The import must report no problems, or the rest would check a partial inventory.
        QVERIFY(importInventory(s.db(), s.dm->ConnectionService(), year, 1, t, false).problems.isEmpty());
        // Sections are calculated under each rule in turn and then read back. Requisite errors are
        // ignored, because the organisation was created without requisites.
        for (int rule : {0, 1}) {
            calcSections(*s.dm, year, rule, AllSections);
            const QList<CheckFinding> found = checkForm(readReportData(s.db(), 1, year), rule);
            QStringList errors;
            for (const CheckFinding &f : found)
                if (f.error && f.section != CheckFinding::Requisites)
                    errors << f.line();
            QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
        }
        const qint64 org = scalar(s.db(), "select ID_ORG from YEARS where \"_ID_YEAR\" = ?", {year}).toLongLong();
        const QString whole = s.folder.file(QStringLiteral("whole.xlsx"));
        writeReportWorkbook(readReportData(s.db(), org, year), {}, whole);
        double sum = 0;
        // The two sites created by the import, as key and name.
        const QList<std::pair<qint64, QString>> sites = yearSites(s.db(), year);
        QCOMPARE(sites.size(), 2);
        for (const auto &[key, name] : sites) {
            // Each site report must also hold every ratio apart from the requisites.
            const ReportData site = computeSiteReport(s.db(), s.dm->ConnectionService(), org, year, key, 1);
            for (const CheckFinding &f : checkForm(site, 1))
                QVERIFY2(!f.error || f.section == CheckFinding::Requisites, qPrintable(f.line()));
            const QString path = s.folder.file(name + QStringLiteral(".xlsx"));
            writeReportWorkbook(site, {}, path);
            XlsxBook book(path);
            // Each site's EL9 cell on the second sheet is added up, so the sum can be compared
            // with the same cell of the whole organisation's workbook.
            sum += book.sheet(1).cell("EL9").text.toDouble();
            bool named = false;
            const XlsxSheet title = book.sheet(0);
            // The site's name must appear somewhere in row 32 of the title sheet.
            for (int c = 0; c < title.columnCount; ++c)
                named = named || title.cell(32, c).text == name;
            QVERIFY2(named, qPrintable(name));
        }
        // The sites must add up to the whole. The sum must also be positive, so an empty report
        // cannot pass as 0 = 0.
        QCOMPARE(sum, XlsxBook(whole).sheet(1).cell("EL9").text.toDouble());
        QVERIFY(sum > 0);
        // nothing stored changed by the site reports
        QCOMPARE(readReportData(s.db(), org, year).form.table(1).cell(101, 7).value, sum);

        // a site's urgent form is its half year: quarters 1 and 2 of its quarterly records
        // once the year has them (quarter 3 and the other site do not count), and 2908
        // (dust, solid) stays out of row 103
        ImportTable quarters;
        // The quarterly value column uses a decimal comma.
        quarters.header = {"Квартал", "Промплощадка", "Источник", "Код ЗВ", "в т.ч. ПДВ"};
        quarters.rows = {{"1", "Котельная", "Труба", "301", "1,5"}, {"2", "Котельная", "Труба", "2908", "2"},
                         {"3", "Котельная", "Труба", "301", "4"},   {"1", "Литейный цех", "Вагранка", "301", "8"}};
        quarters.lines = {2, 3, 4, 5};
        // Unlike the yearly inventory above, this import passes true as its last argument.
        QVERIFY(importInventory(s.db(), s.dm->ConnectionService(), year, 1, quarters, true).problems.isEmpty());
        for (const auto &[key, name] : sites) {
            const FormTable urgent = computeSiteReport(s.db(), s.dm->ConnectionService(), org, year, key, 1).form.table(0);
            const bool boiler = name == QStringLiteral("Котельная");
            // For Котельная, row 101 is 1.5 from quarter 1 plus 2 of 2908 from quarter 2, giving
            // 3.5, with quarter 3's 4 left out. Its row 103 keeps only the 1.5 of 301. For
            // Литейный цех both rows are its single 8.
            QCOMPARE(urgent.cell(101, 1).value, boiler ? 3.5 : 8.0);
            QCOMPARE(urgent.cell(103, 1).value, boiler ? 1.5 : 8.0);
        }
    }

    // The check's command and window, a double click to the cell, the question before an
    // export, and the per-site choice of the export dialog.
    void checkCommand()
    {
        Gui g;
        g.addAndChoose(QStringLiteral("Организация"));
        g.addYear("2016");
        const qint64 year = g.mf()->state().idYear;
        // A new organisation has no requisites, so the first finding in the window's list is a
        // requisites one.
        g.button("sB_CheckForm")->click();
        QCOMPARE(g.mf()->reportCommands()->checkWindow()->sG_findings->item(0, 1)->text(), QStringLiteral("реквизиты"));
        // Fills in the requisites that consistentForm uses, so the next check finds nothing and
        // shows only a message.
        execSql(g.db(), "update ORGANIZATIONS set INN = '7707083893', KPP = '770701001', ADDRESS = 'г. Вологда', "
                        "OKPO = '12345678', COMPILEDFORMPOST = 'Эколог', COMPILEDFORMNAME = 'Смирнова А. П.', "
                        "COMPILERPHONE = '53-00-00', EMAIL = 'eco@zavod.ru' where \"_ID_ORG\" = ?",
                {g.mf()->state().idOrg});
        test::reset();
        g.button("sB_CheckForm")->click();
        QCOMPARE(lastMessage(), QStringLiteral("Ошибок не обнаружено."));
        // One value changed in row 105 breaks that row's own ratio and row 103's sum, giving the
        // two findings counted below.
        execSql(g.db(), "update \"2TP_S1\" set OUT_NOT_CLEAN_IZA = 5 where ID_YEAR = ? and \"ROW\" = 105", {year});
        test::reset();
        g.button("sB_CheckForm")->click();
        // When there are findings, no message box is shown; the window lists them instead.
        QVERIFY(test::shown().isEmpty());
        TFormCheck *w = g.mf()->reportCommands()->checkWindow();
        QVERIFY(w && w->isVisible() && !w->isModal());
        QCOMPARE(w->sG_findings->rowCount(), 2); // the row's ratio, then row 103's sum
        QCOMPARE(w->sG_findings->item(0, 0)->text(), QStringLiteral("Ошибка"));
        QCOMPARE(w->sG_findings->item(0, 2)->text(), QStringLiteral("105"));
        // From ribbon tab 1, opening a finding switches to page 4 and selects the offending column
        // in row 105.
        g.mf()->selectRibbonTab(1);
        w->openFinding(0);
        QCOMPARE(g.mf()->centralPage(), 4);
        QTableView *grid = g.mf()->sectionsPage()->DBGridEhS[0];
        const TableModel *m = g.mf()->sectionsPage()->sectionModels[0];
        QCOMPARE(grid->currentIndex().column(), m->columnOf(QStringLiteral("OUT_NOT_CLEAN_IZA")));
        QCOMPARE(m->data(m->index(grid->currentIndex().row(), 0)).toString(), QStringLiteral("105"));
        // Enter on the second finding shows row 103 and, as a double click, keeps the list open
        w->activateWindow();
        w->sG_findings->setFocus();
        w->sG_findings->setCurrentCell(1, 0);
        QTest::keyClick(w->sG_findings, Qt::Key_Return);
        QCOMPARE(m->data(m->index(grid->currentIndex().row(), 0)).toString(), QStringLiteral("103"));
        QVERIFY(w->isVisible());

        // an export with errors asks first; Cancel writes nothing
        test::answerNext(QMessageBox::Cancel);
        g.button("sRB_exportToExcel")->menu()->actions().at(0)->trigger();
        QCOMPARE(lastMessage(), QStringLiteral("Форма содержит ошибки контроля (2). Сохранить отчет?"));
        QVERIFY(!QDir(g.folder.file(QStringLiteral("Отчеты"))).exists());

        // the urgent tab checks its own table
        execSql(g.db(), "update \"2TP_EXPRESS\" set EMISSIONS = case \"ROW\" when 101 then 1 else 2 end where ID_YEAR = ?", {year});
        g.button("sB_CheckExpress")->click();
        QCOMPARE(w->sG_findings->rowCount(), 1);
        QCOMPARE(w->sG_findings->item(0, 0)->text(), QStringLiteral("Ошибка"));
        w->openFinding(0);
        QCOMPARE(g.mf()->centralPage(), 5);

        // the export dialog offers the sites of the year
        execSql(g.db(), "update \"2TP_S1\" set OUT_NOT_CLEAN_IZA = 0 where ID_YEAR = ?", {year});
        execSql(g.db(), "insert into OBJECTSNV (ID_YEAR, NAME, ADDRESS) values (?, 'Котельная', 'ул. Мира, 3')", {year});
        QStringList offered;
        test::pickFileNext(g.folder.file(QStringLiteral("site.xlsx")));
        // The dialog handler records the offered choices, picks the site at index 1 and saves to
        // the file given to pickFileNext.
        test::onNextDialog([&offered](QDialog *d) {
            auto *form = qobject_cast<TFormExport *>(d);
            for (int i = 0; i < form->sCB_site->count(); ++i)
                offered << form->sCB_site->itemText(i);
            form->sCB_site->setCurrentIndex(1);
            form->sB_saveAs->click();
            return form->result();
        });
        g.button("sRB_exportToExcel")->click();
        QCOMPARE(offered, QStringList({"Все объекты организации", "Котельная"}));
        QVERIFY2(QFile::exists(g.folder.file(QStringLiteral("site.xlsx"))), qPrintable(lastMessage()));
    }

    void commandLine()
    {
        Store s;
        const qint64 year = s.addOrgAndYear();
        s.state.idYear = int(year);
        openSectionTables(*s.dm);
        const QString org = scalar(s.db(), "select ID_ORG from YEARS where \"_ID_YEAR\" = ?", {year}).toString();
        // Releases the test's data module before the command-line tool works on the same folder.
        s.dm.reset();
        const QString cli = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/kalvora-cli");
        auto run = [&](const QStringList &args) {
            QProcess p;
            // The data folder is always the tool's first argument, followed by the command.
            p.start(cli, QStringList{s.folder.path()} + args);
            p.waitForFinished(60000);
            return std::pair{p.exitCode(), QString::fromUtf8(p.readAllStandardOutput())};
        };
        // Exit status 3 marks a check that found errors; here the requisites are still missing.
        QCOMPARE(run({"controls", org, "2016"}).first, 3); // no requisites yet
        // A separate named connection edits the database directly. It is closed and removed before
        // the tool runs again, and the handle is reset first because Qt removes a connection only
        // once no handle to it remains.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), QStringLiteral("direct"));
        db.setDatabaseName(s.folder.file(QStringLiteral("2TP_AIR_DATA.FDB")));
        db.setUserName(QStringLiteral("SYSDBA"));
        QVERIFY(db.open());
        execSql(db, "update ORGANIZATIONS set INN = '7707083893', KPP = '770701001', ADDRESS = 'г. Вологда', "
                    "OKPO = '12345678', COMPILEDFORMPOST = 'Эколог', COMPILEDFORMNAME = 'Смирнова А. П.', "
                    "COMPILERPHONE = '53-00-00', EMAIL = 'eco@zavod.ru'");
        // Row 302 column 1 becomes 2, so row 301 no longer equals the sum of rows 302 and 303.
        execSql(db, "update \"2TP_S3\" set NUMBER_SOURCE_AIR_FOR_END_ALL = 2 where \"ROW\" = 302");
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("direct"));
        const auto [status, out] = run({"controls", org, "2016"});
        QCOMPARE(status, 3);
        // With the requisites filled, the output begins with that section 3 error.
        QVERIFY2(out.startsWith(QStringLiteral("Ошибка: раздел 3, строка 301, графа 1")), qPrintable(out));
        // A year without data ends with status 1.
        QCOMPARE(run({"controls", org, "2099"}).first, 1);
        // An unknown site ends with status 1 and writes no file.
        QCOMPARE(run({"export", org, "2016", s.folder.file("x.xlsx"), "--site", "Нет такой"}).first, 1);
        QVERIFY(!QFile::exists(s.folder.file("x.xlsx")));
    }
};

QTEST_MAIN(TestFormCheck)
#include "tst_formcheck.moc"
