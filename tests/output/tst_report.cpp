// The urgent-form table's fillings, the report folder, and the report workbook read back
// from its XML: sheets, figures in their cells, editions, long sections, the save modes.
#include "organisations/core/requisites.h"
#include "output/core/reportdata.h"
#include "output/core/reportfolder.h"
#include "output/core/workbook.h"
#include "output/formexport.h"
#include "output/reportcommands.h"
#include "sections/core/calculation.h"
#include "sections/core/express.h"
#include "sections/core/sectiontables.h"
#include "store/dberror.h"
#include "store/sql.h"
#include "store/xlsxreader.h"
#include "testutil.h"
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QMenu>
#include <QCheckBox>
#include <QProcess>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

using namespace kal;
using namespace kal::test;

namespace {

// Reads one row's EMISSIONS from the urgent-form table for a year. The result stays a QVariant so
// that callers can tell an empty sum, which is null, from a real zero.
QVariant express(const QSqlDatabase &db, qint64 year, int row)
{
    return scalar(db, "select EMISSIONS from \"2TP_EXPRESS\" where ID_YEAR = ? and \"ROW\" = ?", {year, row});
}

// A source of a site of the year, for records to hang on.
qint64 addSource(const QSqlDatabase &db, qint64 year, const QString &site = QStringLiteral("Цех"))
{
    // Inserts a site under the year, then one source under that site with type and group 0. It
    // returns the source's key, so MATTERS records can refer to it through ID_POLLUTER.
    const qint64 s =
        scalar(db, "insert into OBJECTSNV (ID_YEAR, NAME) values (?, ?) returning \"_ID_OBJECTNV\"", {year, site}).toLongLong();
    return scalar(db, "insert into POLLUTERS (ID_OBJECTNV, NAME, \"TYPE\", \"GROUP\") values (?, 'Труба', 0, 0) "
                      "returning \"_ID_POLLUTER\"",
                  {s})
        .toLongLong();
}

double number(const XlsxSheet &s, const char *cell)
{
    const XlsxCell c = s.cell(QString::fromLatin1(cell));
    // The warning shows which figure was written as text instead of as a number, without stopping
    // the test.
    if (!c.number)
        qWarning() << cell << "holds no number:" << c.text;
    return c.text.toDouble();
}

} // namespace

// The Qt Test harness runs each private slot as one test, calling init before every one of them.
class TestReport : public QObject {
    Q_OBJECT

private slots:
    // initTestCase runs once, before the first test function.
    void initTestCase() { initTestEnvironment(); }
    // Runs before every test function, so answers, hooks and messages left queued by one test do
    // not reach the next.
    void init() { test::reset(); }

    // Quarters 1 and 2 only; row 103 without the solid substances; a sum over nothing is
    // empty; section 1's column 7 copied as it stands; the names untouched.
    void expressFillings()
    {
        Store s;
        const qint64 year = s.addOrgAndYear();
        s.state.idYear = int(year);
        openSectionTables(*s.dm);
        // Quarter records: quarters 3 and 4 carry 100 each, so any sum that wrongly took them in
        // would be off by hundreds.
        const QString q = "insert into MATTERS_Q (ID_YEAR, QUARTER, CODE, OUT_FACT_ALL, IS_HARD) values (?, ?, ?, ?, ?)";
        // Quarter 1, code 2902, 10.5, solid (IS_HARD 'T'): it counts towards row 101 only.
        execSql(s.db(), q, {year, 1, 2902, 10.5, "T"});
        // Quarter 2, code 301, 2.25, not solid: it counts towards both rows. So row 101 = 10.5 +
        // 2.25 = 12.75 and row 103 = 2.25.
        execSql(s.db(), q, {year, 2, 301, 2.25, "F"});
        execSql(s.db(), q, {year, 3, 301, 100.0, "F"});
        execSql(s.db(), q, {year, 4, 2902, 100.0, "T"});
        // A quarter-1 record whose figure and hardness flag are both null must neither turn the
        // sums null nor count as a gas.
        execSql(s.db(), q, {year, 1, 330, QVariant(QMetaType(QMetaType::Double)), QVariant(QMetaType(QMetaType::QString))});
        fillExpressTable(s.db(), year, ExpressFill::Quarters);
        QCOMPARE(express(s.db(), year, 101).toDouble(), 12.75);
        QCOMPARE(express(s.db(), year, 103).toDouble(), 2.25);

        // Objects mode reads the annual MATTERS records instead of the quarters, and none exist
        // yet. Both rows therefore become null, replacing the quarter sums.
        fillExpressTable(s.db(), year, ExpressFill::Objects); // no annual records
        QVERIFY(express(s.db(), year, 101).isNull());
        QVERIFY(express(s.db(), year, 103).isNull());

        fillExpressTable(s.db(), year, ExpressFill::Section1); // seeded zeros before any calculation
        QCOMPARE(express(s.db(), year, 101).toDouble(), 0.0);
        // Two annual records on one source: a solid dust of 1.2345 and a gaseous sulphur dioxide
        // of 0.5.
        const qint64 source = addSource(s.db(), year);
        execSql(s.db(), "insert into MATTERS (ID_YEAR, ID_POLLUTER, CODE, NAME, OUT_FACT_ALL, IS_HARD, IS_LOS, IS_HYDROCARBON) "
                        "values (?, ?, 2902, 'Пыль', 1.2345, 'T', 'F', 'F')",
                {year, source});
        execSql(s.db(), "insert into MATTERS (ID_YEAR, ID_POLLUTER, CODE, NAME, OUT_FACT_ALL, IS_HARD, IS_LOS, IS_HYDROCARBON) "
                        "values (?, ?, 330, 'Серы диоксид', 0.5, 'F', 'F', 'F')",
                {year, source});
        // The section calculation fills 2TP_S1 from MATTERS, and the Section1 filling then reads
        // section 1's annual column from that table.
        calcSections(*s.dm, year, 1, AllSections);
        fillExpressTable(s.db(), year, ExpressFill::Section1);
        // The expected value is taken from the section table itself rather than from 1.2345 + 0.5.
        // Whatever the calculation stored must arrive in the urgent table unchanged.
        QCOMPARE(express(s.db(), year, 101).toDouble(),
                 scalar(s.db(), "select OUT_TO_AIR_FOR_YEAR from \"2TP_S1\" where ID_YEAR = ? and \"ROW\" = 101", {year}).toDouble());
        // Only the non-solid sulphur dioxide counts towards row 103.
        QCOMPARE(express(s.db(), year, 103).toDouble(), 0.5);
        fillExpressTable(s.db(), year, ExpressFill::Objects);
        // Objects mode sums the raw annual records: 1.2345 + 0.5 = 1.7345, with no rounding.
        QCOMPARE(express(s.db(), year, 101).toDouble(), 1.7345);
        // The list() aggregate joins every row number with its name, separated by '|'. The ordered
        // subquery fixes the order, so a renamed or extra row breaks the comparison.
        QCOMPARE(scalar(s.db(), "select list(\"ROW\" || ROW_NAME, '|') from (select * from \"2TP_EXPRESS\" where ID_YEAR = ? "
                                "order by \"ROW\")", {year}).toString(),
                 QStringLiteral("101Всего загрязняющих веществ|103  в том числе газообразные и жидкие вещества"));
    }

    void reportFolders_data()
    {
        // Each data row gives an INN, a KPP and the folder part expected for them. Blanks become
        // "Без ИНН" or "Без КПП", and the two are joined with '-'.
        QTest::addColumn<QString>("inn");
        QTest::addColumn<QString>("kpp");
        QTest::addColumn<QString>("part");
        QTest::newRow("ten digits and KPP") << "7701234567" << "770101001" << "7701234567-770101001";
        QTest::newRow("neither") << "" << "" << "Без ИНН-Без КПП";
        QTest::newRow("twelve digits, no KPP") << "770123456789" << "" << "770123456789-Без КПП";
        // Slashes, backslashes and colons become '_' while dots stay: "../../etc" gives
        // ".._.._etc", and "a\b:c" gives "a_b_c".
        QTest::newRow("slashes and dots") << "../../etc" << "a\\b:c" << ".._.._etc-a_b_c";
        // A trailing dot is replaced too: a KPP of ".." gives "._". No part can then be "." or
        // "..", or end in a dot.
        QTest::newRow("trailing dot") << "77" << ".." << "77-._";
    }

    void reportFolders()
    {
        QFETCH(QString, inn);
        QFETCH(QString, kpp);
        QFETCH(QString, part);
        QCOMPARE(organisationFolderName(inn, kpp), part);
        // The report folder is the base path, then "Отчеты", then the organisation part, then the
        // year.
        const QString folder = reportFolder(QStringLiteral("/p"), inn, kpp, 2016);
        QCOMPARE(folder, QStringLiteral("/p/Отчеты/%1/2016").arg(part));
        // cleanPath would drop "." and ".." segments and doubled separators. An unchanged result
        // shows that the organisation part adds none of them.
        QCOMPARE(QDir::cleanPath(folder), folder); // never leaves "Отчеты"
    }

    // The report prints the year's requisites, the organisation's where the year's are blank.
    void requisitesOfTheYearElseTheOrganisation()
    {
        Store s;
        const int year = s.addOrgAndYear();
        // The organisation has both a phone and an email. The year has its own phone, but its
        // email is a single space.
        execSql(s.db(), "update ORGANIZATIONS set COMPILERPHONE = 'тел. орг', EMAIL = 'org@zavod.ru'");
        execSql(s.db(), "update YEARS set COMPILERPHONE = 'тел. года', EMAIL = ' '");
        ReportData d = readReportData(s.db(), s.state.idOrg, year);
        // The year's phone wins, while the whitespace-only year email counts as blank, so the
        // organisation's email is used.
        QCOMPARE(d.phone + QLatin1Char('|') + d.email, QStringLiteral("тел. года|org@zavod.ru"));
        execSql(s.db(), "update YEARS set EMAIL = 'year@zavod.ru'");
        d = readReportData(s.db(), s.state.idOrg, year);
        QCOMPARE(d.email, QStringLiteral("year@zavod.ru"));
    }

    // The workbook as the blank has it: sheets, title page, figures as numbers in their
    // cells, the mark and empty cells blank, a section 2 longer than the blank, the editions.
    // Every cell of sections 1 and 5 holds a figure of its own (row + column / 100), so that
    // a swapped row or column shows.
    void workbookLayout()
    {
        // The report data are built by hand, so the workbook is checked with no database involved.
        ReportData d;
        d.year = 2016;
        d.orgName = QStringLiteral("АО «Завод»");
        d.address = QStringLiteral("г. Вологда");
        d.okpo = QStringLiteral("12345678");
        d.post = QStringLiteral("Эколог");
        d.email = QStringLiteral("eco@zavod.ru");
        d.documentDate = QDate(2017, 1, 20);
        // Builds a form line from a row number, a code, a name stored under M_NAME and its cells.
        auto line = [](int row, const QString &code, const QString &name, QMap<int, FormCell> cells) {
            FormLine l;
            l.row = row;
            l.code = code;
            l.texts.insert(QStringLiteral("M_NAME"), name);
            l.cells = std::move(cells);
            return l;
        };
        // Gives each column of a row the figure row + column / 100. Row 104, column 7, for
        // example, holds 104.07, so any misplaced cell reads back wrong.
        auto distinct = [](int row, QList<int> columns) {
            QMap<int, FormCell> cells;
            for (int c : columns)
                cells.insert(c, FormCell::figure(row + c / 100.0));
            return cells;
        };
        for (int row = 101; row <= 109; ++row) {
            FormLine l = line(row, row == 106 ? QStringLiteral("0301") : QStringLiteral("0001"),
                              row == 106 ? QStringLiteral("    оксиды азота (в пересчете на N02)") : QStringLiteral("Строка %1").arg(row),
                              distinct(row, {2, 3, 4, 5, 6, 7, 8, 9}));
            // Columns 8 and 9 are marked not applicable on every row except 104, so only row 104
            // has norms to print.
            if (row != 104)
                l.cells[8] = l.cells[9] = FormCell::notApplicable();
            // A default FormCell is not a figure, so row 107, column 4 must print blank.
            if (row == 107)
                l.cells[4] = FormCell();
            // A small figure, which must still read back as 0.0004 rather than as zero.
            if (row == 103)
                l.cells[7] = FormCell::figure(0.0004);
            d.form.table(1).lines << l;
        }
        // Twenty-five substance lines, rows 201 to 225 with codes 703 to 727 and column 2 equal to
        // the index. That is more lines than the blank holds.
        for (int i = 0; i < 25; ++i)
            d.form.table(2).lines << line(201 + i, QString::number(703 + i), QStringLiteral("Вещество %1").arg(i),
                                          {{2, FormCell::figure(i)}, {3, FormCell::figure(0)}, {4, FormCell::figure(0)}});
        d.form.table(3).lines << line(301, {}, QStringLiteral("Всего"),
                                      {{1, FormCell::figure(12)}, {2, FormCell::figure(8)}, {3, FormCell::figure(5.5)},
                                       {4, FormCell::figure(4.25)}});
        // The section 4 line carries its site and measure under PROM_NAME and ACTION_NAME instead
        // of M_NAME, with figures 401.01 to 401.06 in columns 1 to 6.
        FormLine measure = line(401, {}, {}, distinct(401, {1, 2, 3, 4, 5, 6}));
        measure.texts = {{QStringLiteral("PROM_NAME"), QStringLiteral("Цех")}, {QStringLiteral("ACTION_NAME"), QStringLiteral("Фильтр")}};
        d.form.table(4).lines << measure;
        for (int row = 501; row <= 505; ++row)
            d.form.table(5).lines << line(row, QStringLiteral("0002"), QStringLiteral("Строка %1").arg(row), distinct(row, {3, 4}));
        // Table 0 holds the urgent form's lines. They are named by ROW_NAME and carry their figure
        // in column 1.
        FormLine total;
        total.row = 101;
        total.texts.insert(QStringLiteral("ROW_NAME"), QStringLiteral("Всего загрязняющих веществ"));
        total.cells.insert(1, FormCell::figure(3.5));
        d.form.table(0).lines << total;
        FormLine gases = total; // a binary leftover: printed as the zero it is
        gases.row = 103;
        // A figure of 1e-12 must reach the cell as exactly 0.
        gases.cells[1] = FormCell::figure(1e-12);
        d.form.table(0).lines << gases;

        ProgramFolder f;
        const QString path = f.file(QStringLiteral("r.xlsx"));
        // The options are the urgent flag and the edition. The later calls add a third member that
        // asks for the comparison sheet.
        writeReportWorkbook(d, {false, 2016}, path);
        // No temporary ".part" file may remain beside the finished workbook.
        QVERIFY(!QFile::exists(path + QStringLiteral(".part")));
        XlsxBook book(path);
        QCOMPARE(book.sheetNames(), QStringList({"стр.1", "стр.2", "стр.3", "стр.4", "стр.5"}));
        const XlsxSheet title = book.sheet(0);
        // The form code on the title page: 0609012 for the full form, while the urgent form
        // carries 0609011.
        QCOMPARE(title.cell("A38").text, QStringLiteral("0609012"));
        QCOMPARE(title.cell("W38").text, QStringLiteral("12345678"));
        QVERIFY(title.cell("A29").text.startsWith(QStringLiteral("Наименование отчитывающейся организации")));
        bool named = false;
        // Row index 28 is sheet row 29, whose column A holds the caption. The name may stand in
        // any later column of that row, so every column is scanned.
        for (int c = 0; c < title.columnCount; ++c)
            named = named || title.cell(28, c).text == d.orgName;
        QVERIFY(named);

        // Section 1: each row on its line of the blank, each column under its label.
        const QMap<int, int> sheetRow1 = {{101, 9},  {102, 11}, {103, 12}, {104, 14}, {105, 15},
                                          {106, 16}, {107, 17}, {108, 18}, {109, 19}};
        // Maps form columns to the letters of the blank's merged cells.
        const QMap<int, const char *> letter1 = {{2, "AY"}, {3, "BR"}, {4, "CI"}, {5, "DB"},
                                                 {6, "DU"}, {7, "EL"}, {8, "FE"}, {9, "FX"}};
        // For every mapped cell, a blank is expected when norms are not printed and the column is
        // 8 or 9, or when the form cell is no figure. Otherwise the number must equal the form's
        // figure, so row 104, column 8 reads 104.08 only when norms are printed.
        auto checkSection1 = [&](const XlsxSheet &sheet, bool norms) {
            for (auto r = sheetRow1.cbegin(); r != sheetRow1.cend(); ++r)
                for (auto c = letter1.cbegin(); c != letter1.cend(); ++c) {
                    const QString at = QStringLiteral("%1%2").arg(QString::fromLatin1(c.value())).arg(r.value());
                    const FormCell expected = d.form.table(1).cell(r.key(), c.key());
                    if ((c.key() >= 8 && !norms) || !expected.isFigure())
                        QVERIFY2(sheet.cell(at).text.isEmpty(), qPrintable(at));
                    else
                        QCOMPARE(number(sheet, at.toLatin1().constData()), expected.value);
                }
        };
        const XlsxSheet s1 = book.sheet(1);
        // Row 8 carries the blank's column labels: "А" over the row numbers and "7" over the
        // annual column.
        QCOMPARE(s1.cell("A8").text, QStringLiteral("А"));
        QCOMPARE(s1.cell("EL8").text, QStringLiteral("7"));
        checkSection1(s1, false);
        QCOMPARE(s1.cell("A11").text, QStringLiteral("102")); // row 102 on the second of its two lines
        QCOMPARE(s1.cell("A10").text, QString());
        // The form line gives row 106 the code 0301 and writes "N02" with a zero. In this edition
        // both the code and the corrected name come from the blank instead.
        QCOMPARE(s1.cell("I16").text, QStringLiteral("0012")); // row 106 in the 2016 edition
        QCOMPARE(s1.cell("X16").text, QStringLiteral("    оксиды азота (в пересчете на NO2)"));
        // Column 8 has no label here, which matches the checks that leave columns 8 and 9 blank.
        QVERIFY(s1.cell("FE8").text.isEmpty());    // no norms in 2016

        const XlsxSheet s2 = book.sheet(2);
        // Sheet row 7 holds form row 201. The code 703 is printed padded to four digits.
        QCOMPARE(s2.cell("A7").text, QStringLiteral("201"));
        QCOMPARE(s2.cell("N7").text, QStringLiteral("0703"));
        // The substance name printed for row 201 is the blank's own, not the line's M_NAME
        // "Вещество 0".
        QCOMPARE(s2.cell("AH7").text, QStringLiteral("Бенз/а/пирен"));
        // Sheet row 12 is form row 206, whose column 2 is i = 5.
        QCOMPARE(number(s2, "BW12"), 5.0);
        // The sheet row is the form row minus 194, so row 225 lands on sheet row 31.
        QCOMPARE(s2.cell("A31").text, QStringLiteral("225")); // the 25th line follows the 20 of the blank
        QCOMPARE(number(s2, "BW31"), 24.0);

        const XlsxSheet s34 = book.sheet(3);
        // The third sheet holds sections 3 and 4. Row 301's columns 1 and 4 print in BC8 and DY8.
        QCOMPARE(number(s34, "BC8"), 12.0);
        QCOMPARE(number(s34, "DY8"), 4.25);
        QCOMPARE(s34.cell("J21").text, QStringLiteral("Цех"));
        // The section 4 line on sheet row 21: column 1 reads 401.01, column 3 reads 401.03 and
        // column 6 reads 401.06.
        QCOMPARE(number(s34, "BB21"), 401.01);
        QCOMPARE(number(s34, "CO21"), 401.03);
        QCOMPARE(number(s34, "EK21"), 401.06);
        // Column A of sheet row 25 carries the row number 405.
        QCOMPARE(s34.cell("A25").text, QStringLiteral("405"));
        const XlsxSheet s5 = book.sheet(4);
        for (int row = 501; row <= 505; ++row) {
            // Section 5's rows stand at the form row minus 493, so 501 lands on sheet row 8.
            // Columns 3 and 4 go to CP and DU: 501.03 and 501.04.
            QCOMPARE(s5.cell(QStringLiteral("A%1").arg(row - 493)).text, QString::number(row));
            QCOMPARE(number(s5, QStringLiteral("CP%1").arg(row - 493).toLatin1().constData()), row + 0.03);
            QCOMPARE(number(s5, QStringLiteral("DU%1").arg(row - 493).toLatin1().constData()), row + 0.04);
        }
        // The signer's post is printed above its caption. The document date is printed as
        // day.month.year, and the email follows its label.
        QCOMPARE(s5.cell("BE27").text, QStringLiteral("(должность)"));
        QCOMPARE(s5.cell("BE26").text, QStringLiteral("Эколог"));
        QCOMPARE(s5.cell("DQ29").text, QStringLiteral("20.01.2017"));
        QCOMPARE(s5.cell("CK29").text, QStringLiteral("E-mail:"));
        QCOMPARE(s5.cell("CS29").text, QStringLiteral("eco@zavod.ru"));

        // 2014: the norms as form columns 8 and 9, row 106 with its own code
        writeReportWorkbook(d, {false, 2014}, path);
        const XlsxSheet old = XlsxBook(path).sheet(1);
        // The 2014 blank labels columns 8 and 9, so their cells take part in the checks.
        QCOMPARE(old.cell("FE8").text, QStringLiteral("8"));
        QCOMPARE(old.cell("FX8").text, QStringLiteral("9"));
        // With norms, row 104 reads 104.08 and 104.09 in FE and FX.
        checkSection1(old, true); // the norms of row 104; the mark prints blank
        // Here row 106 keeps the code the form line gives it.
        QCOMPARE(old.cell("I16").text, QStringLiteral("0301"));

        // 2018: the blank of Rosstat's order № 661, the 2016 layout, sent to Rosprirodnadzor
        writeReportWorkbook(d, {false, 2018}, path);
        XlsxBook of2018(path);
        QString title2018;
        const XlsxSheet t2018 = of2018.sheet(0);
        // Every cell's text is joined with newlines, so a phrase split over two cells is matched
        // with '\n' between its parts.
        for (int r = 0; r < t2018.rowCount; ++r)
            for (int c = 0; c < t2018.columnCount; ++c)
                title2018 += t2018.cell(r, c).text + QLatin1Char('\n');
        QVERIFY(title2018.contains(QStringLiteral("приказом Росстата\nот 08.11.2018 № 661")));
        QVERIFY(title2018.contains(QStringLiteral("Нарушение порядка предоставления первичных статистических данных")));
        QVERIFY(title2018.contains(QStringLiteral("территориальному органу Росприроднадзора")));
        QVERIFY(!title2018.contains(QStringLiteral("территориальному органу Росстата")));
        QVERIFY(of2018.sheet(1).cell("FE8").text.isEmpty());
        // defaultEdition takes the year and the urgent flag. The full form of 2018 gets the 2018
        // blank, 2017 falls back to 2016, and the urgent form gets 2016 even for 2020.
        QCOMPARE(defaultEdition(2018, false), 2018);
        QCOMPARE(defaultEdition(2017, false), 2016);
        QCOMPARE(defaultEdition(2020, true), 2016);

        // the urgent form
        writeReportWorkbook(d, {true, 2016}, path);
        XlsxBook urgent(path);
        // The urgent form has just a title sheet and one table sheet.
        QCOMPARE(urgent.sheetNames(), QStringList({"стр.1", "стр.2"}));
        QCOMPARE(urgent.sheet(0).cell("A32").text, QStringLiteral("0609011"));
        // Table 0's row 101 prints its number in BB4 and its figure, 3.5, in BL4.
        QCOMPARE(number(urgent.sheet(1), "BL4"), 3.5);
        QCOMPARE(urgent.sheet(1).cell("BB4").text, QStringLiteral("101"));
        // Row 103's 1e-12 reads back as exactly 0.
        QCOMPARE(number(urgent.sheet(1), "BL5"), 0.0);

        // A failed export leaves what stood there and no half-written file.
        QDir(f.path()).mkpath(QStringLiteral("taken.xlsx/inside"));
        // The failure surfaces as a DbError. The directory survives, and no ".part" file is left
        // behind.
        QVERIFY_THROWS_EXCEPTION(DbError, writeReportWorkbook(d, {false, 2016}, f.file(QStringLiteral("taken.xlsx"))));
        QVERIFY(QFileInfo(f.file(QStringLiteral("taken.xlsx/inside"))).isDir());
        QVERIFY(!QFile::exists(f.file(QStringLiteral("taken.xlsx.part"))));
    }

    // The comparison with another year goes into a sheet of its own after the blank, on
    // request and only when there is a year to compare with; the blank's sheets stay as they are.
    void comparisonSheet()
    {
        ReportData d;
        d.year = 2017;
        auto row = [](int n, const char *code, const char *name, QMap<int, FormCell> cells) {
            FormLine l;
            l.row = n;
            l.code = QString::fromUtf8(code);
            l.texts.insert(QStringLiteral("M_NAME"), QString::fromUtf8(name));
            l.cells = std::move(cells);
            return l;
        };
        // Row 101's column 8 is not applicable, so it gets no comparison line. Row 104's name
        // spans two lines, and only its last line, without the indent, appears in the sheet.
        d.form.table(1).lines = {row(101, "0001", "Всего (102 + 103)", {{7, FormCell::figure(30)}, {8, FormCell::notApplicable()}}),
                                 row(104, "0330", "  из них:\n    диоксид серы", {{7, FormCell::figure(20)}})};
        d.form.table(2).lines = {row(201, "703", "Бенз(а)пирен", {{2, FormCell::figure(0.0000143)}})};
        // The earlier year's copy: 25 against 30, 10 against 20, and 0 against 0.0000143.
        ReportData then = d;
        then.form.table(1).lines[0].cells[7] = FormCell::figure(25);
        then.form.table(1).lines[1].cells[7] = FormCell::figure(10);
        then.form.table(2).lines[0].cells[2] = FormCell::figure(0);
        // The compared form's third member is 1, while d.rule is 0. The sheet's second row then
        // speaks of different counting rules for nitrogen oxide.
        d.compared = ComparedForm{2016, then.form, 1};
        d.rule = 0;

        ProgramFolder f;
        const QString plain = f.file(QStringLiteral("plain.xlsx")), compared = f.file(QStringLiteral("compared.xlsx"));
        writeReportWorkbook(d, {false, 2016}, plain);
        // The only difference between the two calls is the third option member, which asks for the
        // comparison sheet.
        writeReportWorkbook(d, {false, 2016, true}, compared);
        XlsxBook a(plain), b(compared);
        QCOMPARE(a.sheetNames(), QStringList({"стр.1", "стр.2", "стр.3", "стр.4", "стр.5"}));
        QCOMPARE(b.sheetNames(), QStringList({"стр.1", "стр.2", "стр.3", "стр.4", "стр.5", "Сравнение с 2016"}));
        // The blank's five sheets must match cell for cell whether or not the comparison sheet is
        // added.
        for (int i = 0; i < 5; ++i) {
            const XlsxSheet x = a.sheet(i), y = b.sheet(i);
            QCOMPARE(y.cells.size(), x.cells.size());
            for (auto it = x.cells.cbegin(); it != x.cells.cend(); ++it)
                QCOMPARE(y.cells.value(it.key()).text, it->text);
        }
        const XlsxSheet c = b.sheet(5);
        QCOMPARE(c.cell("A1").text, QStringLiteral("Сравнение формы № 2-ТП (воздух) за 2017 год с формой за 2016 год"));
        QVERIFY(c.cell("A2").text.contains(QStringLiteral("разным правилам учета оксида азота")));
        // The header row names this year in F and the compared year in G. Lines follow from row
        // index 5.
        QCOMPARE(c.cell("F5").text, QStringLiteral("2017"));
        QCOMPARE(c.cell("G5").text, QStringLiteral("2016"));
        // One line a figure: section, row, code, name, column, both years, difference, per cent, what happened.
        auto lineAt = [&c](int r) {
            QStringList cells;
            for (int col = 0; col < 10; ++col)
                cells << c.cell(r, col).text;
            return cells.join(QLatin1Char('|'));
        };
        // 30 against 25 gives a difference of 5, which is 5 / 25 = 20 per cent.
        QCOMPARE(lineAt(5), QStringLiteral("1|101|0001|Всего (102 + 103)|7|30|25|5|20|"));
        // 20 against 10 gives a difference of 10, which is 100 per cent.
        QCOMPARE(lineAt(6), QStringLiteral("1|104|0330|диоксид серы|7|20|10|10|100|"));
        // A figure that was 0 has no percentage and is marked as having appeared. The small value
        // is printed in exponent form.
        QCOMPARE(lineAt(7), QStringLiteral("2|201|703|Бенз(а)пирен|2|1.43E-05|0|1.43E-05||появилась"));
        // Eight rows: the header part plus exactly three lines, one per cell that is a figure.
        QCOMPARE(c.rowCount, 8);
        // Asked for without a year to compare with, and for the urgent form: no sheet.
        d.compared.reset();
        writeReportWorkbook(d, {false, 2016, true}, compared);
        QCOMPARE(XlsxBook(compared).sheetNames().size(), 5);
        d.compared = ComparedForm{2016, then.form, 1};
        // For the urgent form the request is ignored, and only its two sheets appear.
        writeReportWorkbook(d, {true, 2016, true}, compared);
        QCOMPARE(XlsxBook(compared).sheetNames(), QStringList({"стр.1", "стр.2"}));

        // The dialog offers the sheet for the full form of the organisation when there is a year.
        TFormExport dlg;
        // A one-site list gives the site box a second entry. With 2016 as the year to compare
        // with, the box is enabled and names that year.
        dlg.prepare(0, {{7, QStringLiteral("Цех")}}, 2017, 2016);
        QVERIFY(dlg.sCB_comparison->isEnabled());
        QCOMPARE(dlg.sCB_comparison->text(), QStringLiteral("Добавить лист «Сравнение с 2016»"));
        dlg.sCB_comparison->setChecked(true);
        dlg.sCB_site->setCurrentIndex(1); // one site: its sections are computed afresh, nothing to compare
        // Choosing a site disables the box. Going back does not tick it again, which is why each
        // return is followed by setChecked.
        QVERIFY(!dlg.sCB_comparison->isEnabled());
        dlg.sCB_site->setCurrentIndex(0);
        dlg.sCB_comparison->setChecked(true);
        // The urgent type disables the box as well.
        dlg.sCB_docType->setCurrentIndex(1);
        QVERIFY(!dlg.sCB_comparison->isEnabled());
        dlg.sCB_docType->setCurrentIndex(0);
        dlg.sCB_comparison->setChecked(true);
        // Saving records the choice, and comparison() then reports a ticked, enabled box.
        dlg.sB_saveAsClick();
        QVERIFY(dlg.comparison());
        // A compared year of 0 means there is nothing to compare with. The box stays disabled and
        // comparison() is false.
        dlg.prepare(0, {}, 2017, 0);
        QVERIFY(!dlg.sCB_comparison->isEnabled());
        dlg.sB_saveAsClick();
        QVERIFY(!dlg.comparison());
    }

    // Both tabs, both save modes, the dialog and the pop-up menu; the report folder opened
    // from both tabs, and nothing at all before a report was saved.
    void exportCommands()
    {
        Gui g;
        g.addAndChoose(QStringLiteral("Организация"));
        g.addYear("2016");
        const qint64 org = g.mf()->state().idOrg;
        execSql(g.db(), "update ORGANIZATIONS set INN = '7707083893', KPP = '770701001', ADDRESS = 'г. Вологда', "
                        "OKPO = '12345678', COMPILEDFORMPOST = 'Эколог', COMPILEDFORMNAME = 'Смирнова А. П.', "
                        "COMPILERPHONE = '53-00-00', EMAIL = 'eco@zavod.ru' where \"_ID_ORG\" = ?",
                {org});
        // The expected report folder follows from the INN, the KPP and the year set above.
        const QString folder = g.folder.file(QStringLiteral("Отчеты/7707083893-770701001/2016"));

        QList<QUrl> opened;
        // Installs an open-URL hook that records each URL and reports success. It is installed
        // again after test::reset.
        auto watch = [&opened] {
            test::onOpenUrl([&opened](const QUrl &u) {
                opened << u;
                return true;
            });
        };
        watch();
        // Before any save the folder does not exist. No URL is opened and no message box is shown;
        // only the status bar says so.
        g.button("sB_OpenExcelDir")->click(); // nothing saved yet: no folder, and the status bar says so
        QVERIFY(opened.isEmpty());
        QVERIFY(test::shown().isEmpty());
        QCOMPARE(g.mf()->statusText(), QStringLiteral("Отчеты за %1 год еще не сохранялись: папка появится с первым отчетом")
                                           .arg(g.mf()->state().yearText));

        // the edition in force is chosen for the year; the urgent form has no 2018 blank
        {
            TFormExport *form = g.program->exportForm;
            // The edition box picks the edition in force for the year given.
            form->prepare(0, {}, 2018);
            QCOMPARE(form->sCB_docYear->currentText(), QStringLiteral("2018 (приказ Росстата № 661)"));
            form->prepare(0, {}, 2016);
            QCOMPARE(form->sCB_docYear->currentText(), QStringLiteral("2016"));
            // Switching to the urgent type drops the 2018 entry from the list.
            form->sCB_docType->setCurrentIndex(1);
            QCOMPARE(form->sCB_docYear->findText(QStringLiteral("2018 (приказ Росстата № 661)")), -1);
        }

        // the dialog: the urgent tab presets its type; the edition chosen; the report folder
        test::onNextDialog([](QDialog *d) {
            auto *form = qobject_cast<TFormExport *>(d);
            if (!form || form->windowTitle() != QStringLiteral("Параметры сохранения отчета")
                || form->sCB_docType->currentIndex() != 1 || form->sCB_docYear->currentText() != QStringLiteral("2016"))
                return int(QDialog::Rejected);
            form->sB_saveDefault->click();
            return form->result();
        });
        g.button("sRB_exportToExcelExpress")->click();
        const QString urgentFile = folder + QStringLiteral("/2-ТП-воздух (срочная) 2016.xlsx");
        // On failure the status text is shown, since it says why the file is missing.
        QVERIFY2(QFile::exists(urgentFile), qPrintable(g.mf()->statusText()));
        QCOMPARE(g.mf()->statusText(), QStringLiteral("Отчет сохранен: %1").arg(QDir::toNativeSeparators(urgentFile)));
        QCOMPARE(XlsxBook(urgentFile).sheetNames().size(), 2);

        // the pop-up menu of the full form: the default folder, then replacing asks first
        QMenu *menu = g.button("sRB_exportToExcel")->menu();
        QVERIFY(menu);
        QCOMPARE(menu->defaultAction()->text(), QStringLiteral("Сохранить в папку по умолчанию"));
        // The first action saves into the default folder. The full form has five sheets.
        menu->actions().at(0)->trigger();
        const QString full = folder + QStringLiteral("/2-ТП (воздух) 2016.xlsx");
        QCOMPARE(XlsxBook(full).sheetNames().size(), 5);
        // The file now exists, so saving again asks before replacing it. Cancel leaves the file as
        // it was.
        test::answerNext(QMessageBox::Cancel);
        menu->actions().at(0)->trigger();
        QCOMPARE(lastMessage(), QStringLiteral("Файл «%1» уже существует. Заменить его?").arg(QDir::toNativeSeparators(full)));

        // save as: the name the user gives, ".xlsx" added
        test::reset();
        // The picked name has no extension, so ".xlsx" must be appended.
        test::pickFileNext(g.folder.file(QStringLiteral("отчет")));
        menu->actions().at(1)->trigger();
        QVERIFY(QFile::exists(g.folder.file(QStringLiteral("отчет.xlsx"))));

        // the folder opens from both tabs now
        watch();
        g.button("sB_OpenExcelDir")->click();
        watch();
        g.button("sB_OpenExcelDirExpress")->click();
        // Both tabs' buttons open the same report folder.
        QCOMPARE(opened, QList<QUrl>({QUrl::fromLocalFile(folder), QUrl::fromLocalFile(folder)}));
        // a desktop that cannot show folders: said, not silent
        test::onOpenUrl([](const QUrl &) { return false; });
        g.button("sB_OpenExcelDir")->click();
        QCOMPARE(lastMessage(), QStringLiteral("Не удалось открыть папку «%1»: в системе не найдена программа, которая "
                                               "показывает папки.")
                                    .arg(QDir::toNativeSeparators(folder)));

        // the urgent table's fillings from the menu
        execSql(g.db(), "insert into MATTERS_Q (ID_YEAR, QUARTER, CODE, OUT_FACT_ALL, IS_HARD) values (?, 1, 301, 2.5, 'F')",
                {g.mf()->state().idYear});
        g.mf()->findChild<QMenu *>(QStringLiteral("sB_CompleteExpressMenu"))->actions().at(0)->trigger();
        const int r = g.dm()->MemTableEh2tp_Express->fieldIndex(QStringLiteral("EMISSIONS"));
        QCOMPARE(g.dm()->MemTableEh2tp_Express->doubleAt(0, r), 2.5);
        // figures in the table are replaced only when the officer says so
        test::reset();
        // Row 101 already holds a figure, so the next filling must ask first.
        execSql(g.db(), "update \"2TP_EXPRESS\" set EMISSIONS = 30.5 where ID_YEAR = ? and \"ROW\" = 101",
                {g.mf()->state().idYear});
        // After test::reset no answer is queued, and the question is treated as cancelled. The
        // stored 30.5 stays.
        g.mf()->findChild<QMenu *>(QStringLiteral("sB_CompleteExpressMenu"))->actions().at(0)->trigger(); // Cancel
        QCOMPARE(lastMessage(), QStringLiteral("Новые данные заменят уже имеющиеся в таблице срочной формы. Продолжить?"));
        QCOMPARE(g.value("select EMISSIONS from \"2TP_EXPRESS\" where ID_YEAR = ? and \"ROW\" = 101",
                         {g.mf()->state().idYear}).toDouble(), 30.5);
        // With OK the filling goes ahead and 2.5 replaces 30.5.
        test::answerNext(QMessageBox::Ok);
        g.mf()->findChild<QMenu *>(QStringLiteral("sB_CompleteExpressMenu"))->actions().at(0)->trigger();
        QCOMPARE(g.value("select EMISSIONS from \"2TP_EXPRESS\" where ID_YEAR = ? and \"ROW\" = 101",
                         {g.mf()->state().idYear}).toDouble(), 2.5);
    }

    // The command-line export: a workbook, or status 1 with a message and no file.
    void commandLine()
    {
        Store s;
        const qint64 year = s.addOrgAndYear(QStringLiteral("ООО «Тест»"), 2016);
        s.state.idYear = int(year);
        openSectionTables(*s.dm);
        const QString org = scalar(s.db(), "select ID_ORG from YEARS where \"_ID_YEAR\" = ?", {year}).toString();
        s.dm.reset(); // the program's databases are the command's now
        // The command-line program is looked for in the bin folder next to the test binary's
        // folder.
        const QString cli = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/kalvora-cli");
        const QString out = s.folder.file(QStringLiteral("out.xlsx"));
        // Runs the program with the data folder as its first argument, waits up to a minute, and
        // returns the exit status together with standard error.
        auto run = [&](const QStringList &args) {
            QProcess p;
            p.start(cli, QStringList{s.folder.path()} + args);
            p.waitForFinished(60000);
            return std::pair{p.exitCode(), QString::fromUtf8(p.readAllStandardError())};
        };
        // The urgent form with the 2015 edition makes a workbook of two sheets.
        QCOMPARE(run({"export", org, "2016", out, "--form", "urgent", "--edition", "2015"}).first, 0);
        QCOMPARE(XlsxBook(out).sheetNames().size(), 2);
        // The workbook is removed, so the final check sees only what the failing runs left.
        QFile::remove(out);
        // An unknown form value fails with status 1, and the message names the option.
        const auto bad = run({"export", org, "2016", out, "--form", "short"});
        QCOMPARE(bad.first, 1);
        QVERIFY(bad.second.contains(QStringLiteral("--form")));
        QCOMPARE(run({"export", org, "2017", out}).first, 1); // no such year
        // A target inside a missing folder fails as well.
        QCOMPARE(run({"export", org, "2016", s.folder.file(QStringLiteral("нет/out.xlsx"))}).first, 1);
        // None of the failing runs left a workbook behind.
        QVERIFY(!QFile::exists(out));
    }
};

// QTEST_MAIN creates the application object and runs every test slot. The moc include is needed
// because Q_OBJECT is declared in this .cpp file.
QTEST_MAIN(TestReport)
#include "tst_report.moc"
