// Import of inventories from CSV files: encodings, separators, the problems of a bad file,
// quarterly and annual imports, all or nothing.
#include "organisations/core/requisites.h"
#include "quarterly/core/importer.h"
#include "quarterly/formimport.h"
#include "store/dberror.h"
#include "store/sql.h"
#include "store/xlsxreader.h"
#include "inventory/core/inventory.h"
#include "testutil.h"
#include <QFile>
#include <QProcess>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>
#include <xlsxwriter.h>

using namespace kal;
using namespace kal::test;

namespace {

// Windows-1251 bytes of a text of Cyrillic letters and ASCII.
QByteArray cp1251(const QString &text)
{
    // Builds the bytes one character at a time: ASCII as is, А to я by offset from 0xC0 (А,
    // U+0410, gives 0xC0; я, U+044F, gives 0xFF), Ё and ё by their own bytes, and anything else, №
    // included, as '?'.
    QByteArray b;
    for (QChar c : text) {
        const ushort u = c.unicode();
        if (u < 0x80)
            b += char(u);
        else if (u >= 0x0410 && u <= 0x044F)
            b += char(0xC0 + (u - 0x0410));
        else if (u == 0x0401)
            b += char(0xA8);
        else if (u == 0x0451)
            b += char(0xB8);
        else
            b += '?';
    }
    return b;
}

// Writes the bytes into a file of that name inside the test folder, replacing earlier content
// because WriteOnly truncates, and returns the full path that the readers under test take.
QString write(const ProgramFolder &f, const char *name, const QByteArray &bytes)
{
    QFile file(f.file(QString::fromLatin1(name)));
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return file.fileName();
}

// A workbook as a spreadsheet program writes it: a header, figures as numbers and as text, a
// formula with its cached value, a blank row; inline strings when constantMemory is set.
QString writeBook(const ProgramFolder &f, const char *name, bool constantMemory)
{
    // libxlsxwriter is a C API taking a UTF-8 char pointer, so the bytes are held in a variable
    // that outlives the workbook and are also turned back into the returned path.
    const QByteArray path = f.file(QString::fromLatin1(name)).toUtf8();
    // Zero-initialised so every option other than constant_memory keeps the library default.
    lxw_workbook_options options{};
    options.constant_memory = constantMemory ? LXW_TRUE : LXW_FALSE;
    lxw_workbook *wb = workbook_new_opt(path.constData(), &options);
    lxw_worksheet *ws = workbook_add_worksheet(wb, "Выбросы");
    // The second title keeps its blanks and lower case so that readingWorkbooks can check the
    // header comes back verbatim, untrimmed.
    const char *titles[] = {"Промплощадка", " код зв ", "Источник", "Выброс всего", "Квартал"};
    for (int c = 0; c < 5; ++c)
        worksheet_write_string(ws, 0, lxw_col_t(c), titles[c], nullptr);
    worksheet_write_string(ws, 1, 0, "Цех №1", nullptr);
    worksheet_write_number(ws, 1, 1, 301, nullptr);
    worksheet_write_string(ws, 1, 2, "Труба", nullptr);
    worksheet_write_number(ws, 1, 3, 0.1234, nullptr);
    worksheet_write_number(ws, 1, 4, 2, nullptr);
    // row 3 left blank
    worksheet_write_string(ws, 3, 0, "Цех №1", nullptr);
    // Stored as text, the leading zero must survive; readingWorkbooks expects "0330", not "330".
    worksheet_write_string(ws, 3, 1, "0330", nullptr);
    worksheet_write_string(ws, 3, 2, "Труба", nullptr);
    // The formula carries 1.234 as its cached result; the reader is expected to return that value,
    // not the formula text.
    worksheet_write_formula_num(ws, 3, 3, "=D2*10", nullptr, 1.234);
    worksheet_write_number(ws, 3, 4, 4, nullptr);
    // A second, empty sheet after the data sheet; the expected rows show that only the first sheet
    // is read.
    workbook_add_worksheet(wb, "Второй");
    workbook_close(wb);
    return QString::fromUtf8(path);
}

} // namespace

// Each private slot is one test case run by QtTest in declaration order; the _data slots feed rows
// to the slot of the same name.
class TestImport : public QObject {
    Q_OBJECT

private slots:
    // Prepares the shared test environment once, before any other slot runs.
    void initTestCase() { initTestEnvironment(); }

    void readingFiles_data()
    {
        // Each row is a different byte image of the same small table; readingFiles expects every
        // one to give the same header and one data row.
        QTest::addColumn<QByteArray>("bytes");
        // A header line and one data line; the variants below change only encoding, separator and
        // quoting.
        const QString text = QStringLiteral("Промплощадка;Источник;Код ЗВ;Выброс всего\nЦех №1;Труба;0301;1,5\n");
        // The three bytes before the text are the UTF-8 byte order mark, which the reader must
        // drop so that the first title still compares equal.
        QTest::newRow("UTF-8 with BOM, semicolons") << QByteArray("\xEF\xBB\xBF") + text.toUtf8();
        QTest::newRow("UTF-8, tabs") << QString(text).replace(QLatin1Char(';'), QLatin1Char('\t')).toUtf8();
        // № would become '?' in cp1251, so it is swapped for N; readingFiles checks only the "Цех
        // " prefix, which holds either way.
        QTest::newRow("Windows-1251, semicolons") << cp1251(QString(text).replace(QStringLiteral("№"), QStringLiteral("N")));
        // The quotes keep the comma in "1,5" inside one field, so the row still has four fields.
        QTest::newRow("commas with quotes")
            << QStringLiteral("Промплощадка,Источник,Код ЗВ,Выброс всего\n\"Цех №1\",Труба,301,\"1,5\"\n").toUtf8();
    }

    void readingFiles()
    {
        QFETCH(QByteArray, bytes);
        ProgramFolder f;
        // No encoding or separator is passed, so readCsvTable has to find both from the bytes
        // alone.
        const ImportTable t = readCsvTable(write(f, "in.csv", bytes));
        QCOMPARE(t.header.value(0), QStringLiteral("Промплощадка"));
        QCOMPARE(t.rows.size(), 1);
        QVERIFY(t.rows[0][0].startsWith(QStringLiteral("Цех ")));
        // In every variant the figure comes back as the raw text "1,5": no decimal conversion
        // happens at reading, and the quoted comma is not split.
        QCOMPARE(t.rows[0][3], QStringLiteral("1,5"));
    }

    // Workbooks: the first sheet, shared or inline strings, numbers as stored, cached formula
    // values, blank rows left out with the line numbers of the sheet kept; and the files that
    // are no table at all, each with its own message.
    void readingWorkbooks()
    {
        ProgramFolder f;
        // false writes shared strings, true inline strings; each pass uses its own file name so
        // both workbooks exist side by side.
        for (bool inlineStrings : {false, true}) {
            // Called without a progress callback, so the optional result is dereferenced directly;
            // it is left empty only by cancelling.
            const ImportTable t = *readImportTable(writeBook(f, inlineStrings ? "inline.xlsx" : "shared.xlsx", inlineStrings));
            QCOMPARE(t.header, QStringList({"Промплощадка", " код зв ", "Источник", "Выброс всего", "Квартал"}));
            QCOMPARE(t.rows, QList<QStringList>({{"Цех №1", "301", "Труба", "0.1234", "2"},
                                                 {"Цех №1", "0330", "Труба", "1.234", "4"}}));
            QCOMPARE(t.lines, QList<int>({2, 4}));
            // The quarters found are 2 and 4, the two values of the Квартал column.
            QCOMPARE(quartersOf(t, 1), QList<int>({2, 4}));
        }
        // a workbook is told by its content, whatever its name
        QCOMPARE(readImportTable(writeBook(f, "book.csv", false))->rows.size(), 2);

        // Files that cannot be read as a table, each paired with the phrase its DbError message
        // must contain.
        const struct {
            const char *name;
            QByteArray bytes;
            const char *message;
        } bad[] = {
            {"old.xls", QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + QByteArray(504, '\0'),
             "Книги Excel 97-2003 (.xls) не загружаются"},
            {"text.xlsx", "Промплощадка;Код ЗВ\n", "не является книгой Excel (.xlsx)"},
            {"broken.xlsx", QByteArray("PK\x03\x04", 4) + QByteArray(100, 'x'), "не является книгой Excel (.xlsx)"},
            {"empty.csv", "", "пуст или не является таблицей"},
        };
        // Each file must throw; QFAIL is reached only if readImportTable returns, and its early
        // return is not swallowed by the DbError catch.
        for (const auto &b : bad) {
            const QString path = write(f, b.name, b.bytes);
            try {
                readImportTable(path);
                QFAIL(b.name);
            } catch (const DbError &e) {
                // On a mismatch the actual message is printed, so a changed wording shows at once.
                QVERIFY2(e.message().contains(QString::fromUtf8(b.message)), qPrintable(e.message()));
            }
        }
        // a long workbook's reading can be cancelled
        {
            // 1200 numbers in column A; the first counts as the header, leaving 1199 data rows.
            const QByteArray longBook = f.file(QStringLiteral("long.xlsx")).toUtf8();
            lxw_workbook *wb = workbook_new(longBook.constData());
            lxw_worksheet *ws = workbook_add_worksheet(wb, nullptr);
            for (int r = 0; r < 1200; ++r)
                worksheet_write_number(ws, lxw_row_t(r), 0, r, nullptr);
            workbook_close(wb);
            // Counts progress reports so the test can prove reading stopped at the moment the
            // callback said so.
            int calls = 0;
            const std::optional<ImportTable> cancelled =
                readImportTable(QString::fromUtf8(longBook), [&calls](qint64 done, qint64 total) {
                    // First call: calls becomes 1 and the result is true while done < total.
                    // Second call: calls becomes 2 and the result is false, so reading stops after
                    // exactly two reports.
                    return ++calls < 2 && done < total;
                });
            QVERIFY(!cancelled); // a result of its own, not an error
            QCOMPARE(calls, 2);
            // Read again without a callback, the same file gives all 1199 data rows, so cancelling
            // left nothing behind that affects a later read.
            QCOMPARE(readImportTable(QString::fromUtf8(longBook))->rows.size(), 1199);
        }
        // a workbook whose first sheet holds nothing
        lxw_workbook *wb = workbook_new(f.file(QStringLiteral("emptysheet.xlsx")).toUtf8().constData());
        // A sheet with no cells at all; unlike a cancel, this must be an error, not an empty
        // result.
        workbook_add_worksheet(wb, nullptr);
        workbook_close(wb);
        QVERIFY_THROWS_EXCEPTION(DbError, readImportTable(f.file(QStringLiteral("emptysheet.xlsx"))));
    }

    // A bad file imports nothing and lists every problem; a good one imports everything.
    void importing()
    {
        // Store gives a fresh database; addOrgAndYear returns the id of the year the imports write
        // into.
        Store s;
        const qint64 year = s.addOrgAndYear();
        ImportTable bad;
        // Six titles, Квартал last; the rows below follow this order.
        bad.header = {"Промплощадка", "Источник", "Код ЗВ", "Выброс всего", "в т.ч. ПДВ", "Квартал"};
        bad.rows = {{"Цех", "Труба", "301", "1", "1", "1"},
                    {"Цех", "Труба", "99999", "abc", "-1", "5"},
                    {"", "Труба", "330", "2", "2", "2"}};
        bad.lines = {2, 3, 4};
        // The boolean true sends the import to the quarterly tables (the *_Q tables checked
        // below); false later targets the annual ones.
        const ImportResult r = importInventory(s.db(), s.dm->ConnectionService(), year, 1, bad, true);
        QStringList problems;
        for (const ImportProblem &p : r.problems)
            problems << p.text();
        QCOMPARE(problems, QStringList({
                               "Строка 3, столбец «Код ЗВ», значение «99999»: код вещества не найден в справочнике",
                               "Строка 3, столбец «Выброс всего», значение «abc»: не является числом",
                               "Строка 3, столбец «в т.ч. ПДВ», значение «-1»: отрицательное значение",
                               "Строка 3, столбец «Квартал», значение «5»: квартал должен быть числом от 1 до 4",
                               "Строка 4, столбец «Промплощадка», значение «»: не указана промплощадка",
                           }));
        QCOMPARE(scalar(s.db(), "select count(*) from MATTERS_Q").toInt(), 0);

        // quarterly: the quarters present are replaced, the others stay
        execSql(s.db(), "insert into OBJECTSNV_Q (ID_YEAR, QUARTER, NAME) values (?, 3, 'Старая')", {year});
        // Copies header and lines from bad; only the rows differ.
        ImportTable good = bad;
        good.rows = {{"Цех", "Труба", "0301", "1,5", "1,5", "1"},
                     {"Цех", "Труба", "330", "", "2.5", "1"},
                     {"Цех", "Труба 2", "330", "4", "4", "2"}};
        ImportResult ok = importInventory(s.db(), s.dm->ConnectionService(), year, 1, good, true);
        QVERIFY(ok.problems.isEmpty());
        QCOMPARE(ok.records, 3);
        // The quarters replaced are those named in the Квартал column, 1 and 2.
        QCOMPARE(ok.quarters, QList<int>({1, 2}));
        // The quarter 3 site inserted before the import is outside the replaced quarters and so
        // survives.
        QCOMPARE(scalar(s.db(), "select count(*) from OBJECTSNV_Q where QUARTER = 3").toInt(), 1);
        QCOMPARE(scalar(s.db(), "select OUT_FACT_ALL from MATTERS_Q where CODE = 330 and QUARTER = 1").toDouble(), 2.5);
        // left(1) keeps the first character of IS_LOS from the concatenation, which must be F.
        QCOMPARE(scalar(s.db(), "select IS_LOS || NAME from MATTERS_Q where CODE = 301").toString().left(1),
                 QStringLiteral("F")); // flags and name from the reference
        // Two sources under Цех: Труба and Труба 2.
        QCOMPARE(scalar(s.db(), "select count(*) from POLLUTERS_Q").toInt(), 2);
        // imported again: still the same rows, not twice
        importInventory(s.db(), s.dm->ConnectionService(), year, 1, good, true);
        // Still three, because quarters 1 and 2 are replaced wholesale rather than appended to.
        QCOMPARE(scalar(s.db(), "select count(*) from MATTERS_Q").toInt(), 3);

        // annual: sites and sources found by name or made, records added, every column in its place
        ImportTable annual;
        // Sixteen titles covering site, address, source, substance, limits, emissions, type, group
        // and cleaning.
        annual.header = {"Промплощадка", "Адрес", "Источник", "Код ЗВ", "Наименование ЗВ", "ПДВ", "ВСВ", "Выброс всего",
                         "в т.ч. ПДВ", "в т.ч. ВСВ", "в т.ч. СЛВ", "Тип источника", "Группа", "Поступило на очистку",
                         "Уловлено", "Утилизировано"};
        annual.rows = {{"Цех", "ул. Мира", "Труба", "301", "", "2", "3", "14", "1", "3", "10", "организованный", "энергетика",
                        "9", "8", "7"},
                       {"Цех", "", "Труба", "330", "Диоксид серы", "", "", "3", "3", "", "", "", "", "", "", ""},
                       {"Склад", "", "Неорганизованный", "2902", "", "", "", "", "0,5", "", "", "1", "0", "", "", ""}};
        annual.lines = {2, 3, 4};
        // false writes the annual tables MATTERS, OBJECTSNV and POLLUTERS.
        ok = importInventory(s.db(), s.dm->ConnectionService(), year, 1, annual, false);
        QVERIFY(ok.problems.isEmpty());
        QCOMPARE(ok.sitesAdded, 2);
        QCOMPARE(ok.sourcesAdded, 2);
        QCOMPARE(scalar(s.db(), "select count(*) from MATTERS where ID_YEAR = ?", {year}).toInt(), 3);
        {
            QSqlQuery q = execSql(s.db(), "select SET_NORM_PDV, SET_NORM_VSV, OUT_FACT_ALL, OUT_FACT_PDV, OUT_FACT_VSV, "
                                          "OUT_FACT_SLV, GAS_ALL, GAS_TO_CLEAN_CATCH, GAS_TO_CLEAN_UTIL from MATTERS "
                                          "where CODE = 301");
            QVERIFY(q.next());
            QStringList figures;
            for (int c = 0; c < 9; ++c)
                figures << q.value(c).toString();
            QCOMPARE(figures.join(QLatin1Char('/')), QStringLiteral("2/3/14/1/3/10/9/8/7"));
        }
        QCOMPARE(scalar(s.db(), "select OUT_FACT_ALL from MATTERS where CODE = 2902").toDouble(), 0.5); // from the parts
        QCOMPARE(scalar(s.db(), "select \"GROUP\" from POLLUTERS where NAME = 'Труба'").toInt(), 1);
        QCOMPARE(scalar(s.db(), "select \"TYPE\" from POLLUTERS where NAME = 'Неорганизованный'").toInt(), 1);
        QCOMPARE(scalar(s.db(), "select NAME from MATTERS where CODE = 330").toString(), QStringLiteral("Диоксид серы"));
        ok = importInventory(s.db(), s.dm->ConnectionService(), year, 1, annual, false);
        QCOMPARE(ok.sitesAdded, 0); // found again by name
        // Re-import still leaves two sites for the year: they are matched by name, not duplicated.
        QCOMPARE(scalar(s.db(), "select count(*) from OBJECTSNV where ID_YEAR = ?", {year}).toInt(), 2);

        // cancelled: nothing changes
        ImportTable many = annual;
        // Keeps the annual header but drops the three rows so only the generated ones count.
        many.rows.clear();
        many.lines.clear();
        // 1200 identical rows with sheet line numbers 2 to 1201.
        for (int i = 0; i < 1200; ++i) {
            many.rows << QStringList{"Цех", "", "Труба", "301", "", "", "", "1", "1", "", "", "", "", "", "", ""};
            many.lines << i + 2;
        }
        const int before = scalar(s.db(), "select count(*) from MATTERS").toInt();
        // The callback answers false once done reaches 1000, before the last 200 rows are handled.
        ok = importInventory(s.db(), s.dm->ConnectionService(), year, 1, many, false, ImportMode::Add,
                             [](int done, int) { return done < 1000; });
        QVERIFY(ok.cancelled);
        // The count equals the snapshot, so rows handled before the stop are not kept either.
        QCOMPARE(scalar(s.db(), "select count(*) from MATTERS").toInt(), before);
        // a file without the needed titles
        ImportTable none;
        none.header = {"Что-то"};
        // A header with no known title is refused as a whole, by exception, rather than through
        // the problem list.
        QVERIFY_THROWS_EXCEPTION(DbError, importInventory(s.db(), s.dm->ConnectionService(), year, 1, none, false));
    }

    // The common path: last year carried over, this year's figures loaded from the plant's
    // table with "Обновить и добавить": each substance once, with its new figures.
    void modesAfterCarryOver()
    {
        Store s;
        // The organisation gets year 2025; its three records are later carried over.
        const qint64 year2025 = s.addOrgAndYear(QStringLiteral("ООО «Тест»"), 2025);
        // The organisation id is needed to add further years directly and through addYear.
        const qint64 org = scalar(s.db(), "select ID_ORG from YEARS where \"_ID_YEAR\" = ?", {year2025}).toLongLong();
        ImportTable t;
        t.header = {"Промплощадка", "Источник", "Код ЗВ", "ПДВ", "в т.ч. ПДВ"};
        // Three records over two sites; 301 and 330 share Цех/Труба.
        t.rows = {{"Цех", "Труба", "301", "5", "4"}, {"Цех", "Труба", "330", "2", "2"}, {"Склад", "Ворота", "2902", "1", "1"}};
        t.lines = {2, 3, 4};
        QVERIFY(importInventory(s.db(), s.dm->ConnectionService(), year2025, 1, t, false).problems.isEmpty());
        // Filled by addYear with the id of the year it creates.
        qint64 year = -1;
        // carrying a large year over reports its progress, and stopping it adds nothing
        ImportTable large = t;
        large.rows.clear();
        large.lines.clear();
        // 600 rows spread over seven sources, Труба 0 to Труба 6.
        for (int i = 0; i < 600; ++i) {
            large.rows << QStringList{"Цех", QStringLiteral("Труба %1").arg(i % 7), "301", "1", "1"};
            large.lines << i + 2;
        }
        // Year 2030 is inserted by SQL, bypassing addYear, so it holds only what the import
        // writes.
        const qint64 year2030 = scalar(s.db(), "insert into YEARS (ID_ORG, \"YEAR\") values (?, 2030) returning \"_ID_YEAR\"",
                                       {org})
                                    .toLongLong();
        QVERIFY(importInventory(s.db(), s.dm->ConnectionService(), year2030, 1, large, false).problems.isEmpty());
        int reported = 0;
        // The comma expression counts the call and then returns done < total && reported < 1; on
        // the first call reported is 1, so the answer is false and addYear stops.
        QCOMPARE(addYear(s.db(), org, QStringLiteral("2031"), true, &year, true, nullptr,
                         [&reported](int done, int total) { return ++reported, done < total && reported < 1; }),
                 AddYearResult::Cancelled);
        QCOMPARE(reported, 1);
        QCOMPARE(scalar(s.db(), "select count(*) from YEARS where \"YEAR\" = 2031").toInt(), 0);
        // 603 = 3 records of 2025 + 600 of 2030; the cancelled 2031 added none.
        QCOMPARE(scalar(s.db(), "select count(*) from MATTERS").toInt(), 603);
        QCOMPARE(addYear(s.db(), org, QStringLiteral("2026"), true, &year, true), AddYearResult::Added);
        // 2026 receives three records, as many as 2025 holds, not the 600 of 2030.
        QCOMPARE(scalar(s.db(), "select count(*) from MATTERS where ID_YEAR = ?", {year}).toInt(), 3);

        ImportTable y2026 = t;
        // names meet whatever their letter case and blanks
        y2026.rows = {{"Цех", "Труба", "0301", "5", "3,5"}, {"ЦЕХ", "  труба", "330", "2", "1,25"},
                      {"Цех", "Труба", "337", "7", "6"}};
        // One plan is counted and applied below in several modes; each count is expected to leave
        // the database as it was.
        const ImportPlan plan = planImport(s.dm->ConnectionService(), y2026, false, std::nullopt);
        QVERIFY(yearHasRecords(s.db(), year));
        // 301 and 330 match carried records despite case and blanks, so 2 updates; 337 is new, 1
        // addition.
        const ImportCounts update = countImport(s.db(), year, plan, ImportMode::Update);
        QCOMPARE(QList<int>({update.add, update.update, update.refused}), QList<int>({1, 2, 0}));
        // In Add mode nothing is matched: all three lines are added.
        const ImportCounts add = countImport(s.db(), year, plan, ImportMode::Add);
        QCOMPARE(QList<int>({add.add, add.update}), QList<int>({3, 0}));
        // The applied result agrees with the update count: one record added, two updated.
        const ImportResult r = applyImport(s.db(), year, plan, ImportMode::Update);
        QCOMPARE(QList<int>({r.records, r.updated}), QList<int>({1, 2}));
        {
            QStringList records;
            QSqlQuery q = execSql(s.db(), "select CODE, OUT_FACT_PDV, OUT_FACT_ALL from MATTERS where ID_YEAR = ? order by CODE",
                                  {year});
            while (q.next())
                records << QStringLiteral("%1:%2:%3").arg(q.value(0).toString(), q.value(1).toString(), q.value(2).toString());
            // OUT_FACT_ALL equals the ПДВ part because the file gives no total; the carried 2902,
            // absent from the file, holds 0 in both.
            QCOMPARE(records.join(QLatin1Char(' ')), QStringLiteral("301:3.5:3.5 330:1.25:1.25 337:6:6 2902:0:0"));
        }
        // the same file twice in one update, or a year holding the record twice, is refused
        ImportTable twice = y2026;
        twice.rows << QStringList{"Цех", "Труба", "301", "5", "1"};
        twice.lines << 5;
        const ImportCounts again =
            countImport(s.db(), year, planImport(s.dm->ConnectionService(), twice, false, std::nullopt), ImportMode::Update);
        // Only the repeat is refused; its problem names the earlier line it repeats.
        QCOMPARE(again.refused, 1);
        QVERIFY(again.problems.first().text().contains(QStringLiteral("повторяет строку 2")));
        // Cleaning that contradicts the total would give the form negative emissions: such a
        // line is refused, whether its record is added or updated (the file's columns over
        // what the record holds), and nothing is written.
        execSql(s.db(), "update MATTERS set GAS_ALL = 3, GAS_TO_CLEAN_CATCH = 0.5 where ID_YEAR = ? and CODE = 301", {year});
        // Cleaning columns added; the file's values take precedence over what the record stores.
        ImportTable cleaning;
        cleaning.header = {"Промплощадка", "Источник", "Код ЗВ", "в т.ч. ПДВ", "Поступило на очистку", "Уловлено"};
        cleaning.rows = {{"Цех", "Труба", "301", "2", "", ""},      // cleaning cleared
                         {"Цех", "Труба", "330", "2", "4", "2,5"}, // 4 − 2.5 ≤ 2
                         {"Цех", "Котел", "337", "1", "5", "6"}};  // caught more than entered
        cleaning.lines = {2, 3, 4};
        // without the cleaning columns, the stored 3 − 0.5 is more than the new total 2
        ImportTable keeps = cleaning;
        // Only the first four columns remain, so 301 keeps its stored cleaning: 3 − 0.5 = 2.5
        // exceeds the new total 2.
        keeps.header = keeps.header.mid(0, 4);
        for (QStringList &row : keeps.rows)
            row = row.mid(0, 4);
        // Snapshot of the year's codes and totals, compared after the refused attempts.
        const QString before = scalar(s.db(), "select list(CODE || ':' || OUT_FACT_ALL, ' ') from MATTERS where ID_YEAR = ?",
                                      {year}).toString();
        const ImportResult refused = applyImport(s.db(), year, planImport(s.dm->ConnectionService(), keeps, false, std::nullopt),
                                                 ImportMode::Update);
        QCOMPARE(refused.problems.size(), 1);
        QCOMPARE(refused.problems.first().text(),
                 QStringLiteral("Строка 2: газопылеочистка противоречит выбросу (вместе с цифрами записи в году): поступило "
                                "на очистку за вычетом уловленного больше выброса всего"));
        const ImportCounts both =
            countImport(s.db(), year, planImport(s.dm->ConnectionService(), cleaning, false, std::nullopt), ImportMode::Add);
        QCOMPARE(both.refused, 1);
        QCOMPARE(both.problems.first().text(),
                 QStringLiteral("Строка 4: газопылеочистка противоречит выбросу: уловлено больше, чем поступило на очистку"));
        // Same snapshot: the refused apply wrote nothing and counting never writes.
        QCOMPARE(scalar(s.db(), "select list(CODE || ':' || OUT_FACT_ALL, ' ') from MATTERS where ID_YEAR = ?", {year}).toString(),
                 before);
        // "Заменить": only the file's records stay
        QCOMPARE(applyImport(s.db(), year, plan, ImportMode::Replace).records, 3);
        QCOMPARE(scalar(s.db(), "select count(*) from MATTERS where ID_YEAR = ?", {year}).toInt(), 3);
        QCOMPARE(scalar(s.db(), "select count(*) from MATTERS where ID_YEAR = ? and CODE = 2902", {year}).toInt(), 0);
    }

    // What a file gets wrong is refused with its line and the reason; what people write
    // harmlessly (a unit after the title, blanks of any kind) is taken.
    void fileFaults_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("problem"); // empty: loads
        // Six titles: total and two parts; most rows below reuse it.
        const QString head = QStringLiteral("Промплощадка;Источник;Код ЗВ;Выброс всего;в т.ч. ПДВ;в т.ч. СЛВ\n");
        // Total 4 against parts 1 + 1 = 2.
        QTest::newRow("total against its parts") << head + "Цех;Труба;301;4;1;1\n" << "не равен сумме";
        // A total with both parts empty is refused with a hint to fill them.
        QTest::newRow("total without parts") << head + "Цех;Труба;301;4;;\n" << "указан только выброс всего: заполните";
        // Total left empty; the part 1e308 is over the allowed size.
        QTest::newRow("no emission") << head + "Цех;Труба;301;;1e308;\n" << "больше 10¹²";
        // Unquoted 1,5 in a comma-separated file splits into extra fields.
        QTest::newRow("decimal comma in a comma file")
            << QStringLiteral("Промплощадка,Источник,Код ЗВ,Выброс всего,в т.ч. ПДВ\nЦех,Труба,301,1,5,1,5\n")
            << "десятичной запятой";
        // The last line has no newline and too few fields.
        QTest::newRow("a last line cut") << head + "Цех;Труба;301;1;1;0\nЦех;Труба;330;1" << "строка обрезана";
        // A blank between digits without a thousands pattern is not a number.
        QTest::newRow("blanks inside a number") << head + "Цех;Труба;301;;1 5;\n" << "не является числом";
        // The same part title twice is refused as a whole.
        QTest::newRow("titles twice")
            << QStringLiteral("Промплощадка;Источник;Код ЗВ;в т.ч. ПДВ;в т.ч. ПДВ\nЦех;Труба;301;1;2\n") << "встречается дважды";
        // A no-break space, a unit after a comma or in brackets, upper case and a thousands blank
        // must all be accepted; 1 234,5 reads as 1234.5.
        QTest::newRow("units and blanks in titles")
            << QStringLiteral("Промплощадка;Источник;Код ЗВ;Выброс\u00a0всего, т/год;В Т.Ч. ПДВ (т);Примечание\nЦех;Труба;301;"
                              "1 234,5;1 234,5;проверено\n")
            << "";
        // "в т. ч." and "в том числе" are both taken as the part prefix.
        QTest::newRow("parts titled as typists write them")
            << QStringLiteral("Промплощадка;Источник;Код ЗВ;в т. ч. ПДВ;в том числе СЛВ;Примечание\nЦех;Труба;301;1 234,5;0;x\n")
            << "";
        // A line starting with Итого and no source looks like a totals line.
        QTest::newRow("a line of totals") << head + "Цех;Труба;301;1;1;0\nИтого;;;1;1;0\n" << "похоже, это строка итогов";
        // "Выбросы за год" matches no known figure title.
        QTest::newRow("no figure column known")
            << QStringLiteral("Промплощадка;Источник;Код ЗВ;Выбросы за год;Примечание\nЦех;Труба;301;5;x\n")
            << "не распознан ни один столбец с нормативами или выбросами";
    }

    void fileFaults()
    {
        QFETCH(QString, text);
        QFETCH(QString, problem);
        Store s;
        const qint64 year = s.addOrgAndYear();
        ProgramFolder f;
        // The CSV is read as in readingFiles, then planned and applied.
        const ImportTable t = readCsvTable(write(f, "t.csv", text.toUtf8()));
        QStringList problems;
        // Stays default-constructed when planImport throws, and is still applied below.
        ImportPlan plan;
        try {
            // Whole-file faults come as DbError here; line faults come later from applyImport.
            plan = planImport(s.dm->ConnectionService(), t, false, std::nullopt);
        } catch (const DbError &e) { // the file as a whole is refused
            problems << e.message();
        }
        // Line problems are gathered from the applied result.
        const ImportResult r = applyImport(s.db(), year, plan, ImportMode::Add);
        for (const ImportProblem &p : r.problems)
            problems << p.text();
        // Accepted cases must load: both hold 1 234,5 in a ПДВ part.
        if (problem.isEmpty()) {
            QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
            QCOMPARE(scalar(s.db(), "select OUT_FACT_PDV from MATTERS").toDouble(), 1234.5);
            // Примечание is the only title not recognised, so it is the only column reported as
            // ignored.
            QCOMPARE(plan.ignoredColumns, QStringList({"Примечание"}));
        } else {
            QVERIFY2(problems.join(QLatin1Char('\n')).contains(problem), qPrintable(problems.join(QLatin1Char('\n'))));
            // Whatever the fault, no record may reach the database.
            QCOMPARE(scalar(s.db(), "select count(*) from MATTERS").toInt(), 0);
        }
    }

    // The command line: a year with records asks for a mode; a quarterly table without
    // quarters asks for one; a full disk is said in Russian.
    void commandLine()
    {
        Store s;
        // Year 2016 of a named organisation, addressed by the command line below.
        const qint64 year = s.addOrgAndYear(QStringLiteral("ООО «Тест»"), 2016);
        // The organisation id as text, as the command line takes it.
        const QString org = scalar(s.db(), "select ID_ORG from YEARS where \"_ID_YEAR\" = ?", {year}).toString();
        // The test's own data module is dropped before the command-line process opens the same
        // folder.
        s.dm.reset();
        // The command-line program is expected one directory up from the test binary, in bin.
        const QString cli = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/kalvora-cli");
        // Runs the program on the store folder plus the given arguments, waits up to 60 s, and
        // returns the exit code with stdout and stderr joined.
        auto run = [&](const QStringList &args) {
            QProcess p;
            p.start(cli, QStringList{s.folder.path()} + args);
            p.waitForFinished(60000);
            return std::pair{p.exitCode(), QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError())};
        };
        const QString file = write(s.folder, "a.csv", QStringLiteral("Промплощадка;Источник;Код ЗВ;в т.ч. ПДВ\nЦех;Труба;301;4\n").toUtf8());
        QCOMPARE(run({"import", org, "2016", file}).first, 0); // an empty year
        // Second import into a year that now has records: without --mode it exits 1 and names the
        // option to use.
        const auto refused = run({"import", org, "2016", file});
        QCOMPARE(refused.first, 1);
        QVERIFY2(refused.second.contains(QStringLiteral("--mode update")), qPrintable(refused.second));
        const auto updated = run({"import", org, "2016", file, "--mode", "update"});
        QCOMPARE(updated.first, 0);
        // With --mode update the single line updates the existing record rather than adding one.
        QVERIFY2(updated.second.startsWith(QStringLiteral("Загружено записей: 0, обновлено: 1")), qPrintable(updated.second));
        // An unknown mode draws an answer that mentions --mode.
        QVERIFY(run({"import", org, "2016", file, "--mode", "merge"}).second.contains(QStringLiteral("--mode")));

        // --quarterly with a file lacking Квартал exits 1 and says so.
        const auto noQuarter = run({"import", org, "2016", file, "--quarterly"});
        QCOMPARE(noQuarter.first, 1);
        QVERIFY2(noQuarter.second.contains(QStringLiteral("нет столбца «Квартал»")), qPrintable(noQuarter.second));
        // Giving --quarter supplies the missing quarter, so the import succeeds.
        QCOMPARE(run({"import", org, "2016", file, "--quarterly", "--quarter", "2"}).first, 0);
        // --quarter without --quarterly is refused.
        QCOMPARE(run({"import", org, "2016", file, "--quarter", "2"}).first, 1);

        // The engine's English disk-full report is turned into a Russian message naming the
        // database file.
        QCOMPARE(engineErrorText(QStringLiteral("I/O error during \"write\" operation for file \"/d/2TP_AIR_DATA.FDB\" -Error "
                                                "while trying to write to file -No space left on device")),
                 QStringLiteral("Недостаточно места на диске: изменения не записаны в базу данных («/d/2TP_AIR_DATA.FDB»). "
                                "Освободите место на диске и повторите действие."));
    }

    // The import commands of both tabs: the file picked, what it will do shown before
    // anything is written (the quarters it replaces, the mode of an annual table, the lines
    // refused), the grids reloaded.
    void importCommands()
    {
        // Gui drives the main window over a fresh store.
        Gui g;
        g.addAndChoose(QStringLiteral("Организация"));
        g.addYear("2016");
        // Квартал comes first; two lines for quarters 1 and 2.
        const QString quarterly = write(g.folder, "q.csv",
                                        QStringLiteral("Квартал;Промплощадка;Источник;Код ЗВ;в т.ч. ПДВ\n"
                                                       "1;Цех;Труба;301;1,5\n2;Цех;Труба;330;2\n").toUtf8());
        // What the preview says, then its answer.
        struct Seen {
            // Texts read off the preview dialog before it is answered.
            QString counts, quarters, problems;
            bool loadEnabled = false;
            ImportMode mode = ImportMode::Add;
        } seen;
        // Queues a handler for the next dialog: it can switch the mode, records what the preview
        // shows, then clicks load (when accept and load is enabled) or rejects.
        auto preview = [&seen](bool accept, std::optional<ImportMode> choose = std::nullopt) {
            test::onNextDialog([&seen, accept, choose](QDialog *d) {
                auto *f = qobject_cast<TFormImport *>(d);
                // Any other dialog is rejected unread.
                if (!f)
                    return int(QDialog::Rejected);
                if (choose)
                    f->setMode(*choose);
                seen.counts = f->sL_counts->text();
                // Looked up by name, since the label may be absent; then an empty text is
                // recorded.
                auto *q = f->findChild<QLabel *>(QStringLiteral("sL_quarters"));
                seen.quarters = q ? q->text() : QString();
                seen.problems = f->sM_problems->toPlainText();
                seen.loadEnabled = f->sB_load->isEnabled();
                seen.mode = f->mode();
                if (accept && f->sB_load->isEnabled())
                    f->sB_load->click();
                else
                    f->reject();
                // The dialog's result is returned so the command sees accept or cancel.
                return f->result();
            });
        };
        // File and preview answer are queued before the click, because the command asks for both
        // in that order.
        test::pickFileNext(quarterly);
        preview(true);
        g.button("sRB_ImportFromTable")->click();
        // The preview names the quarters it will replace before anything is written.
        QCOMPARE(seen.quarters, QStringLiteral("Данные кварталов 1, 2 будут заменены строками файла."));
        QCOMPARE(seen.counts, QStringLiteral("Будет добавлено строк: 2, обновлено записей: 0, отклонено строк: 0."));
        QCOMPARE(g.value("select count(*) from MATTERS_Q").toInt(), 2);
        QCOMPARE(g.dm()->MemTableEhMatters_Q->rowCount(), 1); // the current quarter's grid shows its row
        // After loading, the status line reports the count.
        QCOMPARE(g.mf()->statusText(), QStringLiteral("Загружено записей: 2"));

        // a bad file: the problems listed, nothing can be loaded
        test::reset();
        const QString bad = write(g.folder, "bad.csv",
                                  QStringLiteral("Промплощадка;Источник;Код ЗВ;в т.ч. ПДВ\nЦех;Труба;12345678;abc\n").toUtf8());
        test::pickFileNext(bad);
        preview(true);
        g.button("sRB_ImportInventory")->click();
        // With a refused line the load button stays disabled.
        QVERIFY(!seen.loadEnabled);
        QVERIFY(seen.problems.startsWith(QStringLiteral("Строка 2, столбец «Код ЗВ»")));
        // The one line counts as refused; nothing to add.
        QCOMPARE(seen.counts, QStringLiteral("Будет добавлено строк: 0, обновлено записей: 0, отклонено строк: 1."));
        // The bad file wrote nothing.
        QCOMPARE(g.value("select count(*) from MATTERS").toInt(), 0);

        // an annual table into an empty year, then again: the second time it updates
        const QString annual = write(g.folder, "a.csv",
                                     QStringLiteral("Промплощадка;Источник;Код ЗВ;в т.ч. ПДВ;Примечание\nЦех;Труба;301;4;да\n").toUtf8());
        // The annual table with an ignored Примечание column.
        test::pickFileNext(annual);
        preview(true);
        g.button("sRB_ImportInventory")->click();
        // Into an empty year the preview chooses Add.
        QCOMPARE(seen.mode, ImportMode::Add);
        QCOMPARE(g.dm()->MemTableEhMatters->rowCount(), 1);
        // One site and one record are shown in the grids.
        QCOMPARE(g.dm()->MemTableEhObjectsNV->rowCount(), 1);
        test::pickFileNext(annual);
        preview(true);
        g.button("sRB_ImportInventory")->click();
        // Now the year has records, so the preview defaults to Update.
        QCOMPARE(seen.mode, ImportMode::Update);
        QCOMPARE(seen.counts, QStringLiteral("Будет добавлено строк: 0, обновлено записей: 1, отклонено строк: 0."));
        QCOMPARE(g.dm()->MemTableEhMatters->rowCount(), 1);
        QCOMPARE(g.mf()->statusText(), QStringLiteral("Загружено записей: 0, обновлено: 1"));
        test::pickFileNext(annual);
        // Switches to Add and cancels, checking that the counts follow the chosen mode.
        preview(false, ImportMode::Add);
        g.button("sRB_ImportInventory")->click();
        // In Add mode the same line would be added once more.
        QCOMPARE(seen.counts, QStringLiteral("Будет добавлено строк: 1, обновлено записей: 0, отклонено строк: 0."));
        QCOMPARE(g.dm()->MemTableEhMatters->rowCount(), 1); // cancelled: nothing added

        // the templates: Excel workbooks (zip files) under the names given, ".xlsx" added
        for (const char *command : {"sRB_SaveQuarterTemplate", "sRB_SaveInventoryTemplate"}) {
            // Path without extension; the command must add .xlsx.
            const QString path = g.folder.file(QString::fromLatin1(command));
            test::pickFileNext(path);
            g.button(command)->click();
            QFile file(path + QStringLiteral(".xlsx"));
            QVERIFY2(file.open(QIODevice::ReadOnly), command);
            // An .xlsx is a zip, whose first two bytes are PK.
            QVERIFY(file.read(2) == "PK");
            // No .part file may remain after saving.
            QVERIFY(!QFile::exists(path + QStringLiteral(".xlsx.part")));
            QCOMPARE(g.mf()->statusText(), QStringLiteral("Шаблон сохранен: %1.xlsx").arg(path));
            // its example line loads, and the grid would mark none of its cells
            const ImportPlan plan = planImport(g.dm()->ConnectionService(), *readImportTable(path + QStringLiteral(".xlsx")),
                                               QByteArray(command).contains("Quarter"), 1);
            // The template's example line must plan without problems and give exactly one line.
            QVERIFY(plan.problems.isEmpty() && plan.lines.size() == 1);
            const auto &f = plan.lines.first().figures;
            // Missing figures count as 0 when assembling the record's nine values.
            const MatterFigures row{f[0].value_or(0), f[1].value_or(0), f[2].value_or(0), f[3].value_or(0), f[4].value_or(0),
                                    f[5].value_or(0), f[6].value_or(0), f[7].value_or(0), f[8].value_or(0)};
            // contradiction must report nothing for any field, so no cell of the example would be
            // marked.
            for (const char *field : {"SET_NORM_PDV", "SET_NORM_VSV", "OUT_FACT_ALL", "OUT_FACT_PDV", "OUT_FACT_VSV",
                                      "OUT_FACT_SLV", "GAS_ALL", "GAS_TO_CLEAN_CATCH", "GAS_TO_CLEAN_UTIL"})
                QVERIFY2(contradiction(QString::fromLatin1(field), row).isEmpty(), field);
        }
    }
};

// Creates the application object QtTest needs and runs every slot of TestImport.
QTEST_MAIN(TestImport)
#include "tst_import.moc"
