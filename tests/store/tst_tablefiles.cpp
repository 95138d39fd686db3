// The readers of table files, apart from the import: workbooks read cell by cell as the file
// holds them, CSV files in the encodings users bring, limits, cancelling, and damaged files
// of every kind read or refused with a message.
#include "store/csv.h"
#include "store/dberror.h"
#include "store/tablefile.h"
#include "store/xlsxreader.h"
#include "store/xmlscan.h"
#include "tablefixtures.h"
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>
#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace kal;
using namespace kal::fixtures;

namespace {

using Problems = QList<std::pair<int, QString>>;

QList<int> problemLines(const ImportTable &t)
{
    QList<int> lines;
    for (const auto &p : t.readProblems)
        lines << p.first;
    return lines;
}

// The message of a refused file; empty when it was read.
QString refusal(const std::function<void()> &read)
{
    try {
        read();
    } catch (const DbError &e) {
        return e.message();
    }
    return {};
}

QByteArray utf16(const QString &text, bool bigEndian)
{
    QByteArray b = bigEndian ? QByteArray("\xFE\xFF", 2) : QByteArray("\xFF\xFE", 2);
    for (QChar c : text) {
        const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
        b += bigEndian ? hi : lo;
        b += bigEndian ? lo : hi;
    }
    return b;
}

} // namespace

class TestTableFiles : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_files = 0;

    QDir dir() const { return QDir(m_dir.path()); }
    QString book(const Parts &parts) { return writeBook(dir(), QStringLiteral("b%1.xlsx").arg(++m_files), parts); }
    QString csv(const QByteArray &bytes) { return writeFile(dir(), QStringLiteral("c%1.csv").arg(++m_files), bytes); }

private slots:
    // Cells as written: shared and inline strings with entities, rich text without its
    // phonetic runs, numbers as the file writes them, booleans, errors, formula results;
    // XML as any writer may put it (prefixes, CDATA, comments, a byte order mark, line ends);
    // rows and cells without references and out of order; blank lines left out.
    void workbookCells()
    {
        const QByteArray shared =
            "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>Цех &amp; №1</t></si>"
            "<si><r><t>Тру</t></r><r><rPr><b/></rPr><t xml:space=\"preserve\">ба</t></r><rPh sb=\"0\" eb=\"1\"><t>ト</t>"
            "</rPh></si><si><t>a_x000D_b_x005F_x0041_</t></si><si/></sst>";
        const struct {
            const char *name;
            QByteArray sheetData;
            QStringList header;
            QList<QStringList> rows;
            QList<int> lines;
        } cases[] = {
            {"strings",
             "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c><c r=\"C1\" t=\"inlineStr\">"
             "<is><t>&lt;x&gt; &#1071;&#x44F; \"&apos;</t></is></c><c r=\"D1\" t=\"s\"><v>2</v></c></row>",
             {"Цех & №1", "Труба", "<x> Яя \"'", "a\rb_x0041_"}, {}, {}},
            {"values",
             "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c></row><row r=\"2\"><c r=\"A2\"><v>1.5E-3</v></c><c r=\"B2\" "
             "t=\"b\"><v>1</v></c><c r=\"C2\" t=\"e\"><v>#DIV/0!</v></c><c r=\"D2\" t=\"str\"><f>A1</f><v>текст</v></c>"
             "<c r=\"E2\" s=\"3\"/><c r=\"F2\"><f>1+1</f><v>2</v></c></row>",
             {"Труба"}, {{"1.5E-3", "1", "#DIV/0!", "текст", "", "2"}}, {2}},
            {"markup",
             "<!-- a comment <row> --><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t><![CDATA[a&b<c>]]]]></t></is></c>"
             "<c r=\"B1\" t=\"inlineStr\"><is><t>x\r\ny\rz</t></is></c><?pi x?></row>",
             {"a&b<c>]]", "x\ny\nz"}, {}, {}},
            {"positions",
             "<row><c><v>1</v></c><c><v>2</v></c></row><row r=\"4\"><c r=\"B4\"><v>3</v></c></row>"
             "<row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t>x</t></is></c><c><v>5</v></c></row>",
             {"1", "2"}, {{"x", "5"}, {"", "3"}}, {3, 4}},
            {"blanks",
             "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>  </t></is></c><c r=\"B2\" t=\"s\"><v>3</v></c></row>"
             "<row r=\"3\"><c r=\"C3\" t=\"str\"><f>\"\"</f><v></v></c><c r=\"A3\"><v>7</v></c></row>"
             "<row r=\"5\"/><row r=\"6\"><c r=\"B6\"><v>8</v></c></row>",
             {"7"}, {{"", "8"}}, {6}},
        };
        for (const auto &c : cases) {
            const ImportTable t = *readImportTable(book(bookParts(c.sheetData, shared)));
            QVERIFY2(t.header == c.header, qPrintable(QStringLiteral("%1: %2").arg(c.name, t.header.join(u'|'))));
            QVERIFY2(t.rows == c.rows, c.name);
            QVERIFY2(t.lines == c.lines, c.name);
            QVERIFY2(t.readProblems.isEmpty() && t.withoutValue.isEmpty() && t.separator.isNull(), c.name);
        }
        // the same cells with prefixed names, a byte order mark and the shared strings in
        // UTF-16, as some writers put them
        Parts parts = bookParts({}, "");
        partNamed(parts, "xl/worksheets/sheet1.xml")->bytes =
            "\xEF\xBB\xBF<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><x:sheetData>"
            "<x:row r=\"1\"><x:c r=\"A1\" t=\"s\"><x:v>0</x:v></x:c><x:c r=\"B1\" t='inlineStr'><x:is><x:t>б</x:t></x:is>"
            "</x:c></x:row></x:sheetData></x:worksheet>";
        const QString sst = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?><sst xmlns=\"http://schemas."
                                           "openxmlformats.org/spreadsheetml/2006/main\"><si><t>Ж</t></si></sst>");
        partNamed(parts, "xl/sharedStrings.xml")->bytes = utf16(sst, false);
        QCOMPARE(readImportTable(book(parts))->header, QStringList({"Ж", "б"}));
    }

    // A formula whose value the file does not keep is no empty cell: it is marked, and a line
    // that holds nothing else stays in the table for the import to refuse.
    void formulasWithoutValue()
    {
        const QByteArray rows =
            rowXml(1, {"Промплощадка", "Выброс всего"})
            + "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>Цех</t></is></c><c r=\"B2\"><f>1+1</f></c></row>"
              "<row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t>Цех</t></is></c><c r=\"B3\"><f>1+1</f><v>2</v></c></row>"
              "<row r=\"4\"><c r=\"B4\"><f t=\"shared\" si=\"0\"/></c></row>"
              "<row r=\"5\"><c r=\"A5\" t=\"str\"><f>B5</f><v></v></c></row>";
        const ImportTable t = *readImportTable(book(bookParts(rows)));
        QCOMPARE(t.rows, QList<QStringList>({{"Цех", ""}, {"Цех", "2"}, {"", ""}}));
        QCOMPARE(t.lines, QList<int>({2, 3, 4}));
        QCOMPARE(t.withoutValue, QSet<quint64>({ImportTable::cellKey(0, 1), ImportTable::cellKey(2, 1)}));
        QVERIFY(t.readProblems.isEmpty());

        // in the header there is no row to mark: it is a problem of the header's line
        const ImportTable h = *readImportTable(
            book(bookParts("<row r=\"3\"><c r=\"A3\"><f>1</f></c><c r=\"B3\" t=\"inlineStr\"><is><t>б</t></is></c></row>")));
        QCOMPARE(problemLines(h), QList<int>({3}));
        QVERIFY2(h.readProblems[0].second.contains(QStringLiteral("A3")), qPrintable(h.readProblems[0].second));
    }

    // Only the cells present are visited: a cell in the sheet's last column and row, or one
    // stray cell far right of a long table, reads at once with its line as long as it is.
    void farCells()
    {
        QElapsedTimer timer;
        timer.start();
        const ImportTable corner = *readImportTable(
            book(bookParts(rowXml(1, {"a", "b", "c"}) + "<row r=\"1048576\"><c r=\"XFD1048576\"><v>9</v></c></row>")));
        QCOMPARE(corner.lines, QList<int>({1048576}));
        QCOMPARE(corner.rows[0].size(), 16384);
        QCOMPARE(corner.rows[0].last(), QStringLiteral("9"));
        QCOMPARE(corner.rows[0].count(QString()), 16383);

        QByteArray rows = rowXml(1, {"Промплощадка", "Источник", "Код ЗВ"});
        for (int r = 2; r <= 20000; ++r) {
            rows += rowXml(r, {"Цех", "Труба", "301"});
            if (r == 5)
                rows.insert(rows.size() - 6, "<c r=\"XFD5\" t=\"inlineStr\"><is><t>забыто</t></is></c>");
        }
        const ImportTable wide = *readImportTable(book(bookParts(rows)));
        QCOMPARE(wide.rows.size(), 19999);
        QCOMPARE(wide.rows[3].size(), 16384);
        QCOMPARE(wide.rows[3].last(), QStringLiteral("забыто"));
        QCOMPARE(wide.rows[4].size(), 3);
        QVERIFY2(timer.elapsed() < 20000, "the far cells were walked to"); // a guard against a hang, no timing
    }

    // A damaged or foreign package is refused with a message that names what is wrong, at
    // once, and never crashes.
    void damagedWorkbooks()
    {
        const QByteArray one = rowXml(1, {"a"});
        auto withTarget = [&](const QByteArray &target) { return bookParts(one, {}, target); };
        auto withSheet = [&](const QByteArray &sheetData) { return bookParts(sheetData); };
        Parts noWorkbook = bookParts(one);
        noWorkbook.removeIf([](const ZipPart &p) { return p.name.contains(QLatin1String("workbook")); });
        Parts binary = noWorkbook;
        binary << ZipPart{"xl/workbook.bin", "\x83\x01\x00"};
        const Parts openDocument = {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                                    {"content.xml", "<office:document-content/>"}};
        Parts cut = bookParts(rowXml(1, {"a", "b"}));
        partNamed(cut, "xl/worksheets/sheet1.xml")->bytes.chop(30);
        Parts sharedMissing = bookParts("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>5</v></c></row>", sharedXml({"x"}));
        Parts entities = bookParts({});
        partNamed(entities, "xl/worksheets/sheet1.xml")->bytes =
            "<!DOCTYPE w [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
            "<worksheet><sheetData><row><c t=\"inlineStr\"><is><t>&b;&b;&b;</t></is></c></row></sheetData></worksheet>";
        QByteArray manyRows;
        for (int r = 2; r < 40000; ++r)
            manyRows += rowXml(r, {"Цех", "Труба", "301"});
        Parts crc = bookParts(one);
        crc.last().declaredSize = crc.last().bytes.size(); // stored as it is, to be damaged below
        const struct {
            const char *name;
            Parts parts;
            const char *message;
        } cases[] = {
            {"relationship above the root", withTarget("../../sheet1.xml"), "за пределы книги"},
            {"relationship far above the root", withTarget("../../../../../../../../a/b.xml"), "за пределы книги"},
            {"sheet part missing", withTarget("worksheets/sheet9.xml"), "нет листа «Лист1»"},
            {"no workbook", noWorkbook, "не является книгой Excel"},
            {"binary workbook", binary, ".xlsb"},
            {"OpenDocument", openDocument, ".ods"},
            {"row past the sheet",
             withSheet("<row r=\"2147483647\"><c><v>1</v></c></row><row r=\"1\"><c r=\"XFD1\"><v>1</v></c></row>"),
             "2147483647"},
            {"row number not a number", withSheet("<row r=\"x1\"><c><v>1</v></c></row>"), "x1"},
            {"cell past the sheet", withSheet("<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>"), "XFE1"},
            {"cells past the sheet's width",
             withSheet("<row r=\"1\"><c r=\"XFD1\"><v>1</v></c><c><v>2</v></c></row>"), "16\u00A0384"},
            {"shared string missing", sharedMissing, "A1"},
            {"sheet cut short", cut, "повреждена"},
            {"entities declared", entities, "повреждена"},
            {"checksum", crc, "повреждена"},
            {"attribute quote left open", withSheet("<row r=\"1\"><c r=\"A1 t=\"s\"><v>0</v></c></row>" + manyRows),
             "не читается"},
        };
        for (const auto &c : cases) {
            const QString path = book(c.parts);
            if (c.parts.last().declaredSize >= 0) { // a byte of the stored sheet changed after writing
                QFile f(path);
                f.open(QIODevice::ReadWrite);
                QByteArray bytes = f.readAll();
                bytes[bytes.indexOf("<row") + 1] = 'R';
                f.seek(0);
                f.write(bytes);
            }
            QElapsedTimer timer;
            timer.start();
            const QString message = refusal([&] { readImportTable(path); });
            QVERIFY2(message.contains(QString::fromUtf8(c.message)), qPrintable(QStringLiteral("%1: %2").arg(c.name, message)));
            QVERIFY2(timer.elapsed() < 5000, c.name); // a guard against a hang, no timing
            QVERIFY2(!message.contains(dir().path()), "the message names the file, not its folder");
        }

        // a password-protected workbook is an OLE file like an Excel 97-2003 book, and told apart
        QByteArray ole = QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + QByteArray(1000, '\0');
        ole.insert(600, QByteArray(reinterpret_cast<const char *>(u"EncryptedPackage"), 32));
        QVERIFY(refusal([&] { readImportTable(csv(ole)); }).contains(QStringLiteral("паролем")));
    }

    // Memory and time follow what a file holds: a part that says it is larger than a part may
    // be is refused before it is inflated; a cell longer than a cell may be is a problem of
    // its line and reaches the table cut; a table past its limits is refused.
    void workbookLimits()
    {
        Parts declared = bookParts("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>", sharedXml({"a"}));
        partNamed(declared, "xl/sharedStrings.xml")->declaredSize = 1900LL << 20;
        QElapsedTimer timer;
        timer.start();
        QVERIFY(refusal([&] { readImportTable(book(declared)); }).contains(QStringLiteral("больше 1 ГБ")));
        QVERIFY2(timer.elapsed() < 5000, "the part was inflated");

        const QString longText = QString(40000, QChar(u'ж'));
        const ImportTable t = *readImportTable(
            book(bookParts(rowXml(1, {"a", "b"}) + "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>0</v></c></row>"
                               + rowXml(3, {"c", longText}),
                           sharedXml({longText}))));
        QCOMPARE(problemLines(t), QList<int>({2, 3}));
        QVERIFY2(t.readProblems[1].second.contains(QStringLiteral("B3")), qPrintable(t.readProblems[1].second));
        QVERIFY(t.readProblems[1].second.size() < 200);
        QVERIFY(t.rows[0][0].size() <= 32767 && t.rows[1][1].size() <= 32767);
        QVERIFY(t.rows[1][1].startsWith(QStringLiteral("жжж")));

        const QByteArray five = rowXml(1, {"a", "b"}) + rowXml(2, {"1", "2"}) + rowXml(3, {"1", "2"})
                                + rowXml(4, {"1", "2"}) + rowXml(5, {"1", "2"});
        const QString path = book(bookParts(five));
        const struct {
            TableLimits limits;
            const char *message;
        } limits[] = {
            {{.lines = 3}, "больше 3 строк"},
            {{.cells = 9}, "больше 9 ячеек"},
            {{.characters = 9}, "больше 9 символов"},
            {{.partBytes = 200}, "больше 200 байт"},
        };
        for (const auto &l : limits) {
            const QString message = refusal([&] { readImportTable(path, {}, l.limits); });
            QVERIFY2(message.contains(QString::fromUtf8(l.message)), qPrintable(message));
        }
        QCOMPARE(readImportTable(path, {}, {.lines = 4, .cells = 10, .characters = 10})->rows.size(), 4);
    }

    // A memory exhausted while a large table is read is a message, with nothing else escaping:
    // the reading runs in a child process whose address space is held a little above what it
    // has when it starts.
    void memoryExhausted()
    {
#if !defined(Q_OS_LINUX) || defined(__SANITIZE_ADDRESS__)
        QSKIP("The address space is held to a limit on Linux only, and not under AddressSanitizer.");
#else
        QByteArray rows = rowXml(1, {"a", "b", "c", "d", "e"});
        const QByteArray cells = QByteArray("<c><v>12345</v></c>").repeated(5);
        for (int r = 2; r <= 400000; ++r)
            rows += "<row>" + cells + "</row>";
        const QString path = book(bookParts(rows));
        QFile proc(QStringLiteral("/proc/self/status"));
        QVERIFY(proc.open(QIODevice::ReadOnly));
        qint64 kilobytes = 0;
        for (const QByteArray &line : proc.readAll().split('\n'))
            if (line.startsWith("VmSize:"))
                kilobytes = line.mid(7).trimmed().split(' ').value(0).toLongLong();
        QVERIFY(kilobytes > 0);
        const pid_t child = fork();
        if (child == 0) {
            const rlimit limit{rlim_t(kilobytes + 64 * 1024) * 1024, rlim_t(kilobytes + 64 * 1024) * 1024};
            setrlimit(RLIMIT_AS, &limit);
            int code = 3;
            try {
                readImportTable(path);
                code = 1;
            } catch (const DbError &e) {
                code = e.message().startsWith(QStringLiteral("Не хватает памяти")) ? 0 : 2;
            } catch (...) {
            }
            _exit(code);
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0); // 1: read whole, 2: another message, 3: another exception
#endif
    }

    // Cancel reaches every part of the reading: the shared strings of a workbook, and a CSV
    // file; a cancelled reading is a result of its own. The figures told only grow, up to the
    // total.
    void cancelling()
    {
        QStringList many;
        for (int i = 0; i < 100000; ++i)
            many << QStringLiteral("Промплощадка № %1").arg(i);
        const QString path =
            book(bookParts("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>99999</v></c></row>", sharedXml(many)));
        QList<std::pair<qint64, qint64>> told;
        const std::optional<ImportTable> cancelled = readImportTable(path, [&](qint64 done, qint64 total) {
            told.append({done, total});
            return false;
        });
        QVERIFY(!cancelled);
        QCOMPARE(told.size(), 1);
        QVERIFY(told[0].first < told[0].second);
        // a book whose reading was cancelled reads whole the next time
        const XlsxBook same(path);
        struct : XlsxCellSink {
            void cell(XlsxCellRead &) override {}
        } nowhere;
        QVERIFY_THROWS_EXCEPTION(ReadingCancelled, same.readCells(0, nowhere, [](qint64, qint64) { return false; }, {}));
        QCOMPARE(same.sheet(0).cell("A1").text, QStringLiteral("Промплощадка № 99999"));

        QByteArray lines = "Промплощадка;Источник;Код ЗВ\n";
        for (int i = 0; i < 100000; ++i)
            lines += "Цех;Труба;" + QByteArray::number(i) + "\n";
        const QString file = csv(lines);
        told.clear();
        const auto record = [&](qint64 done, qint64 total) {
            if (!told.isEmpty() && (done < told.last().first || total != told.last().second))
                return false;
            told.append({done, total});
            return done <= total;
        };
        QCOMPARE(readImportTable(file, record)->rows.size(), 100000);
        QVERIFY(told.size() >= 2);
        QVERIFY(!readImportTable(file, [](qint64, qint64) { return false; }));
    }

    // CSV files in the encodings users bring: the whole Windows-1251 code page, UTF-8 with a
    // damaged byte (still UTF-8, the byte a problem of its line), Excel's "Unicode text"
    // (UTF-16 with its byte order mark, tabs).
    void csvEncodings()
    {
        const QString signs = QStringLiteral("° ± „“ ” ‘’ … № « » — – Ђ ђ Ў ў Ї ї € ‰ ™ ¤ ¦ § © ®");
        const QByteArray signs1251 = "\xB0 \xB1 \x84\x93 \x94 \x91\x92 \x85 \xB9 \xAB \xBB \x97 \x96 \x80 \x90 \xA1 \xA2 "
                                     "\xAF \xBF \x88 \x89 \x99 \xA4 \xA6 \xA7 \xA9 \xAE";
        const QByteArray header = "Промплощадка;Источник\n";
        auto win = [](const QString &cyrillic) {
            QByteArray b;
            for (QChar c : cyrillic)
                b += c.unicode() < 0x80 ? char(c.unicode()) : char(0xC0 + c.unicode() - 0x410);
            return b;
        };
        const QString tabbed = QStringLiteral("Промплощадка\tИсточник\r\nЦех\tТруба\r\n");
        const struct {
            const char *name;
            QByteArray bytes;
            QStringList row;
            QList<int> problems;
        } cases[] = {
            {"Windows-1251 signs", win(QStringLiteral("Вещество;Знак\nПыль;")) + signs1251 + "\n", {"Пыль", signs}, {}},
            {"Windows-1251 undefined byte", win(QStringLiteral("Вещество;Знак\n\nПыль;x")) + "\x98\n", {"Пыль", "x\uFFFD"}, {3}},
            {"UTF-8 with one bad byte", header + "Цех;Тр\xFFуба\nЦех 2;Труба\n", {"Цех", "Тр\uFFFDуба"}, {2}},
            {"UTF-8 cut inside a character", header + "Цех;Труб\xD0", {"Цех", "Труб\uFFFD"}, {2}},
            {"UTF-8 with an encoded surrogate", header + "Цех;\xED\xA0\x80\n", {"Цех", "\uFFFD\uFFFD\uFFFD"}, {2}},
            {"UTF-16 LE, tabs", utf16(tabbed, false), {"Цех", "Труба"}, {}},
            {"UTF-16 BE, tabs", utf16(tabbed, true), {"Цех", "Труба"}, {}},
            {"UTF-16 with a lone surrogate", utf16(QStringLiteral("а\tб\nв\t") + QChar(0xD800) + QStringLiteral("г\n"), false),
             {"в", "\uFFFDг"}, {2}},
        };
        for (const auto &c : cases) {
            const ImportTable t = readCsvTable(csv(c.bytes));
            QVERIFY2(t.rows.value(0) == c.row, qPrintable(QStringLiteral("%1: %2").arg(c.name, t.rows.value(0).join(u'|'))));
            QVERIFY2(problemLines(t) == c.problems, c.name);
            for (const auto &p : t.readProblems)
                QVERIFY2(p.second.contains(QStringLiteral("0x")), qPrintable(p.second));
        }
        Problems problems;
        QCOMPARE(decodeCsvBytes("аб\nвг\xFF\n\xFE", &problems), QStringLiteral("аб\nвг\uFFFD\n\uFFFD"));
        QCOMPARE(problems.size(), 2);
        QCOMPARE(problems[0].first, 2);
        QCOMPARE(problems[1].first, 3);
    }

    // Lines as the file holds them: each with its line number in the file, its own cells and
    // nothing more; quotes as RFC 4180 has them; a quote left open is a problem of its line
    // with a short excerpt and swallows nothing into a cell; a file cut short is told.
    void csvLines()
    {
        const QByteArray megabyte = QByteArray("x;y\n").repeated(250000);
        const struct {
            const char *name;
            QByteArray bytes;
            QList<QStringList> rows;
            QList<int> lines;
            QList<int> problems;
            bool unterminated;
        } cases[] = {
            {"line numbers", "a;b\n\n\"x\ny\";1\n;\nz;2", {{"x\ny", "1"}, {"z", "2"}}, {3, 6}, {}, true},
            {"line ends", "a;b\r\n1;2\r3;4\r\n\r\n5;6\n", {{"1", "2"}, {"3", "4"}, {"5", "6"}}, {2, 3, 5}, {}, false},
            {"cells as held", "a;b;c\n1;2\n1;2;3;4\n5;6;\n", {{"1", "2"}, {"1", "2", "3", "4"}, {"5", "6", ""}}, {2, 3, 4}, {}, false},
            {"quotes", "a;b\n\"x;\"\"y\"\"\";2\n\"\"\"\";\"\"\nab\"c;\"d\"e\n", {{"x;\"y\"", "2"}, {"\"", ""}, {"ab\"c", "de"}},
             {2, 3, 4}, {}, false},
            {"quote left open", "a;b\nЦех;\"Труба 1\n2;3\n4;5\n", {{"Цех", "Труба 1"}}, {2}, {2}, false},
            {"quote left open before a megabyte", "a;b\n1;2\n\"" + megabyte, {{"1", "2"}, {"x;y"}}, {2, 3}, {3}, false},
        };
        for (const auto &c : cases) {
            const ImportTable t = readCsvTable(csv(c.bytes));
            QVERIFY2(t.rows == c.rows, qPrintable(QStringLiteral("%1: %2").arg(c.name, t.rows.value(0).join(u'|').left(100))));
            QVERIFY2(t.lines == c.lines, c.name);
            QVERIFY2(problemLines(t) == c.problems, c.name);
            QVERIFY2(t.lastLineUnterminated == c.unterminated, c.name);
            for (const auto &p : t.readProblems)
                QVERIFY2(p.second.contains(QStringLiteral("кавычк")) && p.second.size() < 100, qPrintable(p.second));
        }
        const ImportTable tabs = readCsvTable(csv("\n  \n\"a;b\"\tc,d\te\n1\t2\n"));
        QCOMPARE(tabs.separator, QChar(u'\t'));
        QCOMPARE(tabs.header, QStringList({"a;b", "c,d", "e"}));
        QCOMPARE(tabs.lines, QList<int>({4}));
    }

    // The XML of a workbook's part is read in pieces too: a tag, a comment, a CDATA section or
    // a reference cut at any byte reads as in one piece.
    void xmlInPieces()
    {
        const QByteArray xml =
            "<?xml version=\"1.0\"?><!-- a -- comment --><x:w xmlns:x=\"u\"><x:sheetData><row r=\"1\" a='>'>"
            "<c r=\"A1\" t=\"inlineStr\"><is><t>Цех &amp; &#x44F;</t></is></c><!--->--><c r=\"B1\"/>"
            "<c><v><![CDATA[a]]]b]]></v></c><?pi ?><c r=\"C1\" t=\"s\"><v> 1 </v></c></row><e/></x:sheetData></x:w>";
        struct Events final : XmlScanner::Handler {
            QStringList seen;
            QByteArray pending;
            void flush()
            {
                if (!pending.isEmpty())
                    seen << QStringLiteral("text ") + QString::fromUtf8(pending);
                pending.clear();
            }
            void start(QByteArrayView name, QByteArrayView attributes, bool empty) override
            {
                flush();
                seen << QStringLiteral("start %1 [%2]%3").arg(QString::fromUtf8(name), QString::fromUtf8(attributes),
                                                               empty ? QStringLiteral(" empty") : QString());
            }
            void end(QByteArrayView name) override
            {
                flush();
                seen << QStringLiteral("end ") + QString::fromUtf8(name);
            }
            void text(QByteArrayView raw) override { pending += raw; }
        };
        auto scan = [&](int piece) {
            Events events;
            XmlScanner scanner(events);
            for (qsizetype at = 0; at < xml.size(); at += piece)
                scanner.feed(QByteArrayView(xml).sliced(at, qMin<qsizetype>(piece, xml.size() - at)));
            scanner.finish();
            events.flush();
            return events.seen;
        };
        const QStringList whole = scan(int(xml.size()));
        QCOMPARE(whole.count(QStringLiteral("end c")), 3);
        QVERIFY(whole.contains(QStringLiteral("text a]]]b")));
        for (int piece = 1; piece < 12; ++piece)
            QCOMPARE(scan(piece), whole);
    }

    // A file is read in pieces: whatever falls at their edges (a character of several bytes,
    // an undecodable byte, CR LF, a doubled quote, a quote at a piece's end) reads as in one
    // piece, in every encoding.
    void readingInPieces()
    {
        Random rnd(7);
        const QStringList parts = {"a", ";", "\"", "\"\"", "\r", "\n", "\r\n", "Цех №1", "ё", "😀", " ", "x;y", "\t"};
        QString text;
        for (int i = 0; i < 4000; ++i)
            text += parts[pick(rnd, int(parts.size()))];
        auto parse = [&](const QList<QStringView> &pieces) {
            QList<std::pair<int, QStringList>> records;
            CsvParser parser(u';', [&](QStringList &cells, int line) { records.append({line, cells}); });
            for (QStringView piece : pieces)
                parser.feed(piece);
            parser.finish();
            return std::pair{records, parser.problems().sorted()};
        };
        QList<QStringView> pieces;
        for (qsizetype at = 0; at < text.size();) {
            const qsizetype n = qMin<qsizetype>(1 + pick(rnd, 5), text.size() - at);
            pieces << QStringView(text).sliced(at, n);
            at += n;
        }
        QCOMPARE(parse(pieces), parse({text}));

        const QByteArray utf8 = text.toUtf8();
        QByteArray damaged = utf8;
        for (int i = 0; i < 50; ++i)
            damaged.insert(pick(rnd, int(damaged.size())), "\xFF\xC3\xE2\x82\x80"[pick(rnd, 5)]);
        const QByteArray utf16le = QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2) + "\x00\xD8";
        QByteArray utf16be;
        for (qsizetype i = 0; i < utf16le.size(); i += 2)
            utf16be += utf16le.mid(i + 1, 1) + utf16le.mid(i, 1);
        const struct {
            TextEncoding encoding;
            QByteArray bytes;
        } inputs[] = {{TextEncoding::Utf8, utf8},
                      {TextEncoding::Utf8, damaged},
                      {TextEncoding::Utf16LE, utf16le},
                      {TextEncoding::Utf16BE, utf16be},
                      {TextEncoding::Windows1251, damaged}};
        for (const auto &in : inputs) {
            auto decode = [&](int most) { // pieces of at most so many bytes; 0: one piece
                TextDecoder decoder(in.encoding);
                QString out;
                QList<std::pair<qsizetype, QByteArray>> bad;
                QList<TextDecoder::Bad> found;
                for (qsizetype at = 0; at < in.bytes.size();) {
                    const qsizetype n = most ? qMin<qsizetype>(1 + pick(rnd, most), in.bytes.size() - at) : in.bytes.size();
                    const qsizetype before = out.size();
                    QString piece;
                    found.clear();
                    decoder.decode(QByteArrayView(in.bytes).sliced(at, n), piece, found);
                    for (const TextDecoder::Bad &b : found)
                        bad.append({before + b.at, b.bytes});
                    out += piece;
                    at += n;
                }
                found.clear();
                decoder.finish(out, found);
                for (const TextDecoder::Bad &b : found)
                    bad.append({b.at, b.bytes});
                return std::pair{out, bad};
            };
            const auto whole = decode(0);
            QCOMPARE(decode(5), whole);
            if (in.bytes == utf8)
                QCOMPARE(whole.first, text);
        }
    }

    // A CSV file past a limit: a cell or a line too long is a problem of its line, cut; a file
    // too large or a table too long is refused.
    void csvLimits()
    {
        const TableLimits small{.partBytes = 10000, .lines = 3, .cells = 100, .characters = 1000, .cellCharacters = 20,
                                .lineCells = 5};
        const ImportTable t =
            *readCsvTable(csv("a;b\n1;" + QByteArray(50, 'x') + "\n1;2;3;4;5;6;7;8;9\n\"" + QByteArray(30, 'y') + "\";2\n"), {}, small);
        QCOMPARE(problemLines(t), QList<int>({2, 3, 4}));
        for (const QStringList &row : t.rows)
            for (const QString &cell : row)
                QVERIFY(cell.size() <= 20);
        QVERIFY2(t.readProblems[1].second.contains(QStringLiteral("5")), qPrintable(t.readProblems[1].second));

        QVERIFY(refusal([&] { readCsvTable(csv("a;b\n" + QByteArray("1;2\n").repeated(4)), {}, small); })
                    .contains(QStringLiteral("больше 3 строк")));
        QVERIFY(refusal([&] { readCsvTable(csv("a;b\n" + QByteArray(20000, '1')), {}, small); })
                    .contains(QStringLiteral("больше")));
    }

    // Damaged files in a few hundred seeded ways: each one is read or refused with a message,
    // within seconds, and nothing crashes; a larger run is bench/fuzz_tables.
    void damagedFiles()
    {
        QTemporaryDir work;
        const BaseFiles base = baseFiles(QDir(work.path()));
        Random rnd(20240611);
        int read = 0, refused = 0;
        for (int i = 0; i < 300; ++i) {
            QString how;
            const QString path = damagedFile(QDir(work.path()), base, rnd, i, 2 << 20, &how);
            QVERIFY2(!path.isEmpty(), qPrintable(how));
            const Outcome o = readDamaged(path, 5000);
            QVERIFY2(o.kind != Outcome::Fault, qPrintable(QStringLiteral("file %1 (%2): %3").arg(i).arg(how, o.text)));
            (o.kind == Outcome::Read ? read : refused)++;
            QFile::remove(path);
        }
        QVERIFY(read > 0 && refused > 0);
    }
};

QTEST_GUILESS_MAIN(TestTableFiles)
#include "tst_tablefiles.moc"
