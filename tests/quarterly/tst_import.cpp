// Import of inventories from CSV files: encodings, separators, the problems of a bad file,
// quarterly and annual imports, all or nothing.
#include "quarterly/core/importer.h"
#include "store/dberror.h"
#include "store/sql.h"
#include "store/xlsxreader.h"
#include "testutil.h"
#include <QFile>
#include <QToolButton>
#include <QtTest>
#include <xlsxwriter.h>

using namespace kal;
using namespace kal::test;

namespace {

// Windows-1251 bytes of a text of Cyrillic letters and ASCII.
QByteArray cp1251(const QString &text)
{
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
    const QByteArray path = f.file(QString::fromLatin1(name)).toUtf8();
    lxw_workbook_options options{};
    options.constant_memory = constantMemory ? LXW_TRUE : LXW_FALSE;
    lxw_workbook *wb = workbook_new_opt(path.constData(), &options);
    lxw_worksheet *ws = workbook_add_worksheet(wb, "Выбросы");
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
    worksheet_write_string(ws, 3, 1, "0330", nullptr);
    worksheet_write_string(ws, 3, 2, "Труба", nullptr);
    worksheet_write_formula_num(ws, 3, 3, "=D2*10", nullptr, 1.234);
    worksheet_write_number(ws, 3, 4, 4, nullptr);
    workbook_add_worksheet(wb, "Второй");
    workbook_close(wb);
    return QString::fromUtf8(path);
}

} // namespace

class TestImport : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { initTestEnvironment(); }

    void readingFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QString text = QStringLiteral("Промплощадка;Источник;Код ЗВ;Выброс всего\nЦех №1;Труба;0301;1,5\n");
        QTest::newRow("UTF-8 with BOM, semicolons") << QByteArray("\xEF\xBB\xBF") + text.toUtf8();
        QTest::newRow("UTF-8, tabs") << QString(text).replace(QLatin1Char(';'), QLatin1Char('\t')).toUtf8();
        QTest::newRow("Windows-1251, semicolons") << cp1251(QString(text).replace(QStringLiteral("№"), QStringLiteral("N")));
        QTest::newRow("commas with quotes")
            << QStringLiteral("Промплощадка,Источник,Код ЗВ,Выброс всего\n\"Цех №1\",Труба,301,\"1,5\"\n").toUtf8();
    }

    void readingFiles()
    {
        QFETCH(QByteArray, bytes);
        ProgramFolder f;
        const ImportTable t = readCsvTable(write(f, "in.csv", bytes));
        QCOMPARE(t.header.value(0), QStringLiteral("Промплощадка"));
        QCOMPARE(t.rows.size(), 1);
        QVERIFY(t.rows[0][0].startsWith(QStringLiteral("Цех ")));
        QCOMPARE(t.rows[0][3], QStringLiteral("1,5"));
    }

    // Workbooks: the first sheet, shared or inline strings, numbers as stored, cached formula
    // values, blank rows left out with the line numbers of the sheet kept; and the files that
    // are no table at all, each with its own message.
    void readingWorkbooks()
    {
        ProgramFolder f;
        for (bool inlineStrings : {false, true}) {
            const ImportTable t = *readImportTable(writeBook(f, inlineStrings ? "inline.xlsx" : "shared.xlsx", inlineStrings));
            QCOMPARE(t.header, QStringList({"Промплощадка", " код зв ", "Источник", "Выброс всего", "Квартал"}));
            QCOMPARE(t.rows, QList<QStringList>({{"Цех №1", "301", "Труба", "0.1234", "2"},
                                                 {"Цех №1", "0330", "Труба", "1.234", "4"}}));
            QCOMPARE(t.lines, QList<int>({2, 4}));
            QCOMPARE(quartersOf(t, 1), QList<int>({2, 4}));
        }
        // a workbook is told by its content, whatever its name
        QCOMPARE(readImportTable(writeBook(f, "book.csv", false))->rows.size(), 2);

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
        for (const auto &b : bad) {
            const QString path = write(f, b.name, b.bytes);
            try {
                readImportTable(path);
                QFAIL(b.name);
            } catch (const DbError &e) {
                QVERIFY2(e.message().contains(QString::fromUtf8(b.message)), qPrintable(e.message()));
            }
        }
        // a long workbook's reading can be cancelled
        {
            const QByteArray longBook = f.file(QStringLiteral("long.xlsx")).toUtf8();
            lxw_workbook *wb = workbook_new(longBook.constData());
            lxw_worksheet *ws = workbook_add_worksheet(wb, nullptr);
            for (int r = 0; r < 1200; ++r)
                worksheet_write_number(ws, lxw_row_t(r), 0, r, nullptr);
            workbook_close(wb);
            int calls = 0;
            const std::optional<ImportTable> cancelled =
                readImportTable(QString::fromUtf8(longBook), [&calls](qint64 done, qint64 total) {
                    return ++calls < 2 && done < total;
                });
            QVERIFY(!cancelled); // a result of its own, not an error
            QCOMPARE(calls, 2);
            QCOMPARE(readImportTable(QString::fromUtf8(longBook))->rows.size(), 1199);
        }
        // a workbook whose first sheet holds nothing
        lxw_workbook *wb = workbook_new(f.file(QStringLiteral("emptysheet.xlsx")).toUtf8().constData());
        workbook_add_worksheet(wb, nullptr);
        workbook_close(wb);
        QVERIFY_THROWS_EXCEPTION(DbError, readImportTable(f.file(QStringLiteral("emptysheet.xlsx"))));
    }

    // A bad file imports nothing and lists every problem; a good one imports everything.
    void importing()
    {
        Store s;
        const qint64 year = s.addOrgAndYear();
        ImportTable bad;
        bad.header = {"Промплощадка", "Источник", "Код ЗВ", "Выброс всего", "в т.ч. ПДВ", "Квартал"};
        bad.rows = {{"Цех", "Труба", "301", "1", "", "1"},
                    {"Цех", "Труба", "99999", "abc", "-1", "5"},
                    {"", "Труба", "330", "2", "", "2"}};
        bad.lines = {2, 3, 4};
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
        ImportTable good = bad;
        good.rows = {{"Цех", "Труба", "0301", "1,5", "1", "1"},
                     {"Цех", "Труба", "330", "", "2.5", "1"},
                     {"Цех", "Труба 2", "330", "4", "", "2"}};
        ImportResult ok = importInventory(s.db(), s.dm->ConnectionService(), year, 1, good, true);
        QVERIFY(ok.problems.isEmpty());
        QCOMPARE(ok.records, 3);
        QCOMPARE(ok.quarters, QList<int>({1, 2}));
        QCOMPARE(scalar(s.db(), "select count(*) from OBJECTSNV_Q where QUARTER = 3").toInt(), 1);
        QCOMPARE(scalar(s.db(), "select OUT_FACT_ALL from MATTERS_Q where CODE = 330 and QUARTER = 1").toDouble(), 2.5);
        QCOMPARE(scalar(s.db(), "select IS_LOS || NAME from MATTERS_Q where CODE = 301").toString().left(1),
                 QStringLiteral("F")); // flags and name from the reference
        QCOMPARE(scalar(s.db(), "select count(*) from POLLUTERS_Q").toInt(), 2);
        // imported again: still the same rows, not twice
        importInventory(s.db(), s.dm->ConnectionService(), year, 1, good, true);
        QCOMPARE(scalar(s.db(), "select count(*) from MATTERS_Q").toInt(), 3);

        // annual: sites and sources found by name or made, records added
        ImportTable annual;
        annual.header = {"Промплощадка", "Адрес", "Источник", "Код ЗВ", "Наименование ЗВ", "ПДВ", "Выброс всего",
                         "Тип источника", "Группа", "Поступило на очистку"};
        annual.rows = {{"Цех", "ул. Мира", "Труба", "301", "", "2", "1", "организованный", "энергетика", "0"},
                       {"Цех", "", "Труба", "330", "Диоксид серы", "", "3", "", "", ""},
                       {"Склад", "", "Неорганизованный", "2902", "", "", "0,5", "1", "0", ""}};
        annual.lines = {2, 3, 4};
        ok = importInventory(s.db(), s.dm->ConnectionService(), year, 1, annual, false);
        QVERIFY(ok.problems.isEmpty());
        QCOMPARE(ok.sitesAdded, 2);
        QCOMPARE(ok.sourcesAdded, 2);
        QCOMPARE(scalar(s.db(), "select count(*) from MATTERS where ID_YEAR = ?", {year}).toInt(), 3);
        QCOMPARE(scalar(s.db(), "select \"GROUP\" from POLLUTERS where NAME = 'Труба'").toInt(), 1);
        QCOMPARE(scalar(s.db(), "select \"TYPE\" from POLLUTERS where NAME = 'Неорганизованный'").toInt(), 1);
        QCOMPARE(scalar(s.db(), "select NAME from MATTERS where CODE = 330").toString(), QStringLiteral("Диоксид серы"));
        ok = importInventory(s.db(), s.dm->ConnectionService(), year, 1, annual, false);
        QCOMPARE(ok.sitesAdded, 0); // found again by name
        QCOMPARE(scalar(s.db(), "select count(*) from OBJECTSNV where ID_YEAR = ?", {year}).toInt(), 2);

        // cancelled: nothing changes
        ImportTable many = annual;
        many.rows.clear();
        many.lines.clear();
        for (int i = 0; i < 1200; ++i) {
            many.rows << QStringList{"Цех", "", "Труба", "301", "", "", "1", "", "", ""};
            many.lines << i + 2;
        }
        const int before = scalar(s.db(), "select count(*) from MATTERS").toInt();
        ok = importInventory(s.db(), s.dm->ConnectionService(), year, 1, many, false,
                             [](int done, int) { return done < 1000; });
        QVERIFY(ok.cancelled);
        QCOMPARE(scalar(s.db(), "select count(*) from MATTERS").toInt(), before);
        // a file without the needed titles
        ImportTable none;
        none.header = {"Что-то"};
        QVERIFY_THROWS_EXCEPTION(DbError, importInventory(s.db(), s.dm->ConnectionService(), year, 1, none, false));
    }

    // The import commands of both tabs: the file picked, the quarters asked about, the
    // problems listed, the grids reloaded.
    void importCommands()
    {
        Gui g;
        g.addAndChoose(QStringLiteral("Организация"));
        g.addYear("2016");
        const QString quarterly = write(g.folder, "q.csv",
                                        QStringLiteral("Квартал;Промплощадка;Источник;Код ЗВ;Выброс всего\n"
                                                       "1;Цех;Труба;301;1,5\n2;Цех;Труба;330;2\n").toUtf8());
        test::pickFileNext(quarterly);
        test::answerNext(QMessageBox::Ok);
        g.button("sRB_ImportFromTable")->click();
        QCOMPARE(test::shown().first().text, QStringLiteral("Данные кварталов 1, 2 будут заменены. Продолжить?"));
        QCOMPARE(g.value("select count(*) from MATTERS_Q").toInt(), 2);
        QCOMPARE(g.dm()->MemTableEhMatters_Q->rowCount(), 1); // the current quarter's grid shows its row
        QCOMPARE(g.mf()->statusText(), QStringLiteral("Загружено записей: 2"));
        // a workbook: quarters 2 and 4 replaced, quarter 1 kept
        test::reset();
        test::pickFileNext(writeBook(g.folder, "q.xlsx", false));
        test::answerNext(QMessageBox::Ok);
        g.button("sRB_ImportFromTable")->click();
        QCOMPARE(test::shown().first().text, QStringLiteral("Данные кварталов 2, 4 будут заменены. Продолжить?"));
        QCOMPARE(g.value("select list(QUARTER || ':' || CODE, ' ') from (select QUARTER, CODE from MATTERS_Q "
                         "order by QUARTER)").toString(),
                 QStringLiteral("1:301 2:301 4:330"));

        test::reset();
        const QString bad = write(g.folder, "bad.csv",
                                  QStringLiteral("Промплощадка;Источник;Код ЗВ;Выброс всего\nЦех;Труба;12345678;abc\n").toUtf8());
        test::pickFileNext(bad);
        g.button("sRB_ImportInventory")->click();
        QVERIFY(lastMessage().startsWith(QStringLiteral("Файл не загружен: ошибок 2. Исправьте их и загрузите файл снова.\n\n"
                                                         "Строка 2, столбец «Код ЗВ»")));
        QCOMPARE(g.value("select count(*) from MATTERS").toInt(), 0);

        const QString annual = write(g.folder, "a.csv",
                                     QStringLiteral("Промплощадка;Источник;Код ЗВ;Выброс всего\nЦех;Труба;301;4\n").toUtf8());
        test::pickFileNext(annual);
        g.button("sRB_ImportInventory")->click();
        QCOMPARE(g.dm()->MemTableEhMatters->rowCount(), 1);
        QCOMPARE(g.dm()->MemTableEhObjectsNV->rowCount(), 1);

        // the templates: Excel workbooks (zip files) under the names given, ".xlsx" added
        for (const char *command : {"sRB_SaveQuarterTemplate", "sRB_SaveInventoryTemplate"}) {
            const QString path = g.folder.file(QString::fromLatin1(command));
            test::pickFileNext(path);
            g.button(command)->click();
            QFile file(path + QStringLiteral(".xlsx"));
            QVERIFY2(file.open(QIODevice::ReadOnly), command);
            QVERIFY(file.read(2) == "PK");
            QVERIFY(!QFile::exists(path + QStringLiteral(".xlsx.part")));
            QCOMPARE(g.mf()->statusText(), QStringLiteral("Шаблон сохранен: %1.xlsx").arg(path));
        }
    }
};

QTEST_MAIN(TestImport)
#include "tst_import.moc"
