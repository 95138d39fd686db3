// The readers of table files, apart from the import: CSV files in the encodings users bring,
// their lines, limits and cancelling.
#include "store/dberror.h"
#include "store/tablefile.h"
#include "tablefixtures.h"
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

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
    QString csv(const QByteArray &bytes) { return writeFile(dir(), QStringLiteral("c%1.csv").arg(++m_files), bytes); }

private slots:
    // Cancel reaches a CSV file's reading; a cancelled reading is a result of its own. The
    // figures told only grow, up to the total.
    void cancelling()
    {
        QList<std::pair<qint64, qint64>> told;
        QByteArray lines = "Промплощадка;Источник;Код ЗВ\n";
        for (int i = 0; i < 100000; ++i)
            lines += "Цех;Труба;" + QByteArray::number(i) + "\n";
        const QString file = csv(lines);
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
};

QTEST_GUILESS_MAIN(TestTableFiles)
#include "tst_tablefiles.moc"
