/*
 * Writes a report as an xlsx workbook through libxlsxwriter, drawn on the blank's grid of narrow
 * columns. Book owns the workbook and caches one format for each distinct Style. Sheet wraps a
 * worksheet, writes text and numbers into merged ranges given by 1-based rows and 0-based columns,
 * and estimates row heights from the text it places; fitRows then applies those heights. Each page
 * function builds a Table from a Layout, writes the header and the lines, and calls fitRows.
 * writeReportWorkbook writes everything to a ".part" file and replaces the target only after the
 * workbook closes without error.
 */
#include "workbook.h"
#include "reportdata.h"
#include "sections/core/comparison.h"
#include "sections/core/formmodel.h"
#include "store/dberror.h"
#include "store/numericrule.h"
#include "store/replacefile.h"
#include <QFile>
#include <QHash>
#include <QMap>
#include <cmath>
#include <xlsxwriter.h>

namespace kal {

namespace {

// The blank is drawn on a grid of narrow columns; each form column is a merged range.
constexpr int ColumnPixels = 6;
// 160 columns of 6 pixels each; columnIndex("FD") = 6·26 + 4 − 1 = 159, the last of them.
constexpr int SheetColumns = 160; // A … FD
// These two constants drive place's estimate of wrapped lines. 10.5 points is one line of 8-point
// text, scaled by the style's size.
constexpr double CharPixels = 5.1; // an average letter of the 8-point font
constexpr double LinePoints = 10.5;

// Reads the letters as base 26 with A = 1 and subtracts one for a 0-based index: "A" gives 0 and
// "AY" gives 26 + 25 − 1 = 50. It expects uppercase Latin letters only.
int columnIndex(const char *letters)
{
    int c = 0;
    for (const char *p = letters; *p; ++p)
        c = c * 26 + (*p - 'A' + 1);
    return c - 1;
}

enum Align { Left, Center, Right };

struct Style {
    double size = 8;
    bool bold = false;
    bool border = false;    // a cell of a table
    bool underline = false; // a line to write on: the bottom border only
    Align align = Left;
    bool top = false;       // vertical alignment at the top (otherwise centred)
    bool italic = false;
    QString number;         // number format
    quint32 fill = 0;       // background colour (0xRRGGBB), none when 0
    quint32 color = 0;      // font colour, black when 0

    // Every field goes into the key, so two styles share a cached format only when all fields are
    // equal. A field added to Style must also be added here, or styles that differ only in that
    // field would get the same format.
    QString key() const
    {
        return QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9|%10")
            .arg(size)
            .arg(bold)
            .arg(border)
            .arg(underline)
            .arg(int(align))
            .arg(top)
            .arg(italic)
            .arg(number)
            .arg(fill)
            .arg(color);
    }
};

Style tableText(Align a = Left)
{
    Style s;
    s.border = true;
    s.align = a;
    return s;
}

class Book {
public:
    // workbook_new returns null when the file cannot be created, and ok() reports this to the
    // caller.
    explicit Book(const QString &file)
    {
        QuietStandardError quiet;
        m_book = workbook_new(QFile::encodeName(file).constData());
    }
    ~Book()
    {
        // close() sets m_book to null, so a workbook already closed is not closed a second time
        // here.
        if (m_book) {
            QuietStandardError quiet;
            workbook_close(m_book); // only on a failure before close(): the file is removed anyway
        }
    }
    bool ok() const { return m_book != nullptr; }
    lxw_error close()
    {
        QuietStandardError quiet; // the library's English lines; the caller says it in Russian
        const lxw_error e = workbook_close(m_book);
        m_book = nullptr;
        return e;
    }
    lxw_worksheet *sheet(const QString &name) { return workbook_add_worksheet(m_book, name.toUtf8().constData()); }

    // Formats are created once per key and then reused. The workbook owns them; the hash keeps
    // only the pointers.
    lxw_format *format(const Style &s)
    {
        const QString key = s.key();
        if (lxw_format *f = m_formats.value(key))
            return f;
        lxw_format *f = workbook_add_format(m_book);
        format_set_font_name(f, "Arial");
        format_set_font_size(f, s.size);
        if (s.bold)
            format_set_bold(f);
        if (s.italic)
            format_set_italic(f);
        // Every format wraps text, which the height estimate in place relies on.
        format_set_text_wrap(f);
        // The same call sets the horizontal alignment and then, separately, the vertical one.
        format_set_align(f, s.align == Left ? LXW_ALIGN_LEFT : s.align == Center ? LXW_ALIGN_CENTER : LXW_ALIGN_RIGHT);
        format_set_align(f, s.top ? LXW_ALIGN_VERTICAL_TOP : LXW_ALIGN_VERTICAL_CENTER);
        if (s.border)
            format_set_border(f, LXW_BORDER_THIN);
        // The indent applies only to bordered, left-aligned text, matching the 9 pixels that place
        // subtracts for it.
        if (s.border && s.align == Left)
            format_set_indent(f, 1); // text off the cell's left line
        if (s.underline)
            format_set_bottom(f, LXW_BORDER_THIN);
        if (!s.number.isEmpty())
            format_set_num_format(f, s.number.toUtf8().constData());
        if (s.fill)
            format_set_bg_color(f, s.fill);
        if (s.color)
            format_set_font_color(f, s.color);
        m_formats.insert(key, f);
        return f;
    }

private:
    lxw_workbook *m_book = nullptr;
    QHash<QString, lxw_format *> m_formats;
};

// A sheet of the blank: rows and columns numbered as the blank names them (rows from 1).
class Sheet {
public:
    // All columns get the same narrow width. The page is landscape A4, fitted one page wide and
    // any number of pages tall.
    Sheet(Book &book, const QString &name, int columns = SheetColumns) : m_book(book), m_ws(book.sheet(name)), m_columns(columns)
    {
        worksheet_set_column_pixels(m_ws, 0, lxw_col_t(columns - 1), ColumnPixels, nullptr);
        worksheet_set_landscape(m_ws);
        worksheet_set_paper(m_ws, 9); // A4
        worksheet_set_margins(m_ws, 0.4, 0.4, 0.5, 0.5);
        worksheet_fit_to_pages(m_ws, 1, 0);
        worksheet_center_horizontally(m_ws);
        worksheet_gridlines(m_ws, LXW_HIDE_ALL_GRIDLINES);
    }

    // Sets the print area from row 1 to the last row written, across every column of the sheet. It
    // runs when the Sheet goes out of scope, so each page function keeps its Sheet local and
    // returns before the workbook is closed.
    ~Sheet() { worksheet_print_area(m_ws, 0, 0, lxw_row_t(qMax(m_lastRow, 1) - 1), lxw_col_t(m_columns - 1)); }

    // Text over columns c1 … c2 (0-based) and rows r1 … r2.
    void text(int r1, int c1, int c2, const QString &t, const Style &s, int r2 = 0)
    {
        // An r2 that is missing or smaller than r1 means a single row.
        r2 = qMax(r1, r2);
        // The height need and the last row are recorded before the write, so every cell written
        // counts.
        place(r1, r2, c1, c2, t, s);
        lxw_format *f = m_book.format(s);
        const QByteArray bytes = t.toUtf8();
        // A single cell is written directly; any larger range is merged, with the text in its
        // top-left cell.
        if (r1 == r2 && c1 == c2)
            worksheet_write_string(m_ws, lxw_row_t(r1 - 1), lxw_col_t(c1), bytes.constData(), f);
        else
            worksheet_merge_range(m_ws, lxw_row_t(r1 - 1), lxw_col_t(c1), lxw_row_t(r2 - 1), lxw_col_t(c2), bytes.constData(), f);
    }

    // A figure as a number; decimals 0 for a count, and more than asked for a figure that
    // is not zero and would print as zero.
    void number(int r1, int c1, int c2, double value, int decimals, Style s, int r2 = 0)
    {
        // No cell of the blank is ever INF or NaN: a spreadsheet refuses the file.
        if (!std::isfinite(value))
            throw DbError(QStringLiteral("Отчет не сохранен: в форме есть значение, которое не является конечным числом. "
                                         "Проверьте форму кнопкой «Проверить форму»."));
        const double v = roundFigure(value); // no binary leftover reaches the blank
        // Counts stay at 0 decimals. Other figures go through shownDecimals, which per the
        // method's comment may go beyond the asked decimals for a nonzero figure that would
        // otherwise print as zero.
        const int shown = decimals == 0 ? 0 : shownDecimals(v, decimals);
        // Group separators as the grids show them ("2 500,250" in a Russian spreadsheet).
        s.number = shown == 0 ? QStringLiteral("#,##0") : QStringLiteral("#,##0.") + QString(shown, QLatin1Char('0'));
        s.align = Right;
        // The bordered range is written first with empty text and the number then overwrites its
        // top-left cell. In the reverse order the merge would blank out the number.
        text(r1, c1, c2, QString(), s, r2);
        worksheet_write_number(m_ws, lxw_row_t(r1 - 1), lxw_col_t(c1), v, m_book.format(s));
    }

    // The height a row needs is the largest its cells ask for.
    void fitRows() const
    {
        // Only rows that had text placed in them get a height set; all others keep the sheet's
        // default.
        for (auto it = m_heights.cbegin(); it != m_heights.cend(); ++it)
            worksheet_set_row(m_ws, lxw_row_t(it.key() - 1), it.value(), nullptr);
    }

    // A row that is touched never drops below 12 points, whatever its text needs.
    void atLeast(int row, double points) { m_heights[row] = qMax(m_heights.value(row, 12.0), points); }
    int lastRow() const { return m_lastRow; }

private:
    void place(int r1, int r2, int c1, int c2, const QString &t, const Style &s)
    {
        m_lastRow = qMax(m_lastRow, r2);
        // The usable width is the range's pixels minus 4 for padding, and minus 9 more for an
        // indented cell.
        const double width = (c2 - c1 + 1) * ColumnPixels - 4 - (s.border && s.align == Left ? 9 : 0);
        const double charWidth = CharPixels * s.size / 8.0 * (s.bold ? 1.1 : 1.0);
        int lines = 0;
        for (const QString &part : t.split(QLatin1Char('\n'))) {
            // Words wrap whole: a line holds less than its width in letters.
            const double letters = part.size() * charWidth / width;
            // For example, 46 letters in 8-point type over 20 columns: width 116, ratio 46·5.1/116
            // ≈ 2.02, raised by a fifth to 2.43, giving 3 lines. That needs 3·10.5 + 3 = 34.5
            // points.
            lines += qMax(1, int(std::ceil(letters > 1 ? letters * 1.2 : letters)));
        }
        const double need = lines * LinePoints * s.size / 8.0 + 3;
        // A merged range over several rows spreads the need evenly across them.
        const double each = need / (r2 - r1 + 1);
        for (int r = r1; r <= r2; ++r)
            atLeast(r, each);
    }

    Book &m_book;
    lxw_worksheet *m_ws;
    int m_columns;
    int m_lastRow = 0;
    QMap<int, double> m_heights;
};

// Where the form's columns stand on a sheet of the blank: each column's label ("А", "1") and
// the letters of the sheet column it starts at, in the blank's order. A column the layout
// leaves out is not printed (the 2016 blank has no norms in section 1).
using Layout = QList<std::pair<const char *, const char *>>;

// A table of the form on a sheet: its columns (titles, labels), where each stands, and the
// width of the last column.
struct Table {
    QList<FormField> fields;
    // Starts are in layout order, and each form column runs up to the cell before the next start.
    QList<int> starts; // 0-based first column of each form column
    int lastSpan = 19;
    int labelRow = 0;

    int first(int i) const { return starts[i]; }
    // The last column runs lastSpan cells from its start. In section 2 that is "BW" = 74, spanning
    // columns 74–113 with a span of 40.
    int last(int i) const { return i + 1 < starts.size() ? starts[i + 1] - 1 : starts[i] + lastSpan - 1; }
    int right() const { return last(int(starts.size()) - 1); }
};

Table makeTable(int section, const Layout &layout, int labelRow, int lastSpan = 19)
{
    Table t;
    // The outer loop is over the layout, so the columns follow the blank's order. Fields the
    // layout does not name are never printed.
    for (const auto &[label, letters] : layout)
        for (const FormField &f : sectionFields(section))
            if (f.label() == QString::fromUtf8(label)) {
                t.fields << f;
                t.starts << columnIndex(letters);
            }
    t.labelRow = labelRow;
    t.lastSpan = lastSpan;
    return t;
}

// The column titles above the label row, level by level: a title shared by neighbouring
// columns is one merged cell; a column's last title reaches down to the labels.
void writeHeader(Sheet &s, Book &, const Table &t)
{
    QList<QStringList> levels;
    int depth = 1;
    for (const FormField &f : t.fields) {
        // A title is its levels joined by "|"; the last part is the label, which is printed in the
        // label row.
        QStringList l = f.title.split(QLatin1Char('|'));
        l.removeLast(); // the label
        levels << l;
        depth = qMax(depth, int(l.size()));
    }
    // The header takes depth rows directly above the label row.
    const int top = t.labelRow - depth;
    Style head = tableText(Center);
    for (int j = 0; j < depth; ++j) {
        for (int i = 0; i < t.fields.size();) {
            const QStringList &l = levels[i];
            if (j >= l.size()) {
                ++i;
                continue;
            }
            // A column's own last title is stretched down to the row just above the labels, so
            // shorter titles fill the gap.
            if (j == l.size() - 1) {
                s.text(top + j, t.first(i), t.last(i), l[j].trimmed(), head, t.labelRow - 1);
                ++i;
                continue;
            }
            int k = i + 1;
            // Neighbours that share every title through level j and go deeper than it are covered
            // by one merged cell at level j.
            while (k < t.fields.size() && levels[k].size() > j + 1 && levels[k].mid(0, j + 1) == l.mid(0, j + 1))
                ++k;
            s.text(top + j, t.first(i), t.last(k - 1), l[j].trimmed(), head);
            i = k;
        }
    }
    for (int i = 0; i < t.fields.size(); ++i)
        s.text(t.labelRow, t.first(i), t.last(i), t.fields[i].title.section(QLatin1Char('|'), -1).trimmed(), head);
}

// One line of a table: its number, code and texts where the form has them, its figures by
// form column; a cell that does not apply and an empty one stay blank, as does the number of
// a line without one (0).
void writeLine(Sheet &s, const Table &t, int r1, int r2, const FormLine &l)
{
    for (int i = 0; i < t.fields.size(); ++i) {
        const FormField &f = t.fields[i];
        switch (f.kind) {
        case FormKind::Row:
            // Line number 0 prints as an empty cell.
            s.text(r1, t.first(i), t.last(i), l.row > 0 ? QString::number(l.row) : QString(), tableText(Center), r2);
            break;
        case FormKind::Code:
            s.text(r1, t.first(i), t.last(i), l.code, tableText(Center), r2);
            break;
        case FormKind::Text:
            s.text(r1, t.first(i), t.last(i), l.texts.value(f.field), tableText(Left), r2);
            break;
        default: {
            // Cells are read by the field's column number. A cell that is not a figure still gets
            // an empty bordered cell, so the grid stays unbroken.
            const FormCell c = l.cell(f.number());
            if (c.isFigure())
                s.number(r1, t.first(i), t.last(i), c.value, f.decimals(), tableText(Right), r2);
            else
                s.text(r1, t.first(i), t.last(i), QString(), tableText(), r2);
            break;
        }
        }
    }
}

// An empty line of a table carrying its number alone.
FormLine numberedLine(int row)
{
    FormLine l;
    l.row = row;
    return l;
}

QString code4(const QString &code)
{
    bool ok = false;
    const int n = code.toInt(&ok);
    // A numeric code shorter than four characters is zero-padded: "304" becomes "0304". Negative
    // codes, non-numeric codes and codes of four characters or more are kept as they are.
    return ok && n >= 0 && code.size() < 4 ? QStringLiteral("%1").arg(n, 4, 10, QLatin1Char('0')) : code;
}

// ------------------------------------------------------------------ title pages

void titleBoxes(Sheet &s, int &row, int edition)
{
    // row is a reference: it moves on by 2, 2 and 3 rows as the boxes are drawn, and the caller's
    // counter follows.
    Style box;
    box.border = true;
    box.align = Center;
    box.bold = true;
    // The approval note appears only in editions from 2018, placed one row above the first box.
    if (edition >= 2018) {
        Style approved;
        approved.size = 8;
        approved.align = Right;
        s.text(row - 1, 110, SheetColumns - 1, QStringLiteral("УТВЕРЖДЕНА\nприказом Росстата\nот 08.11.2018 № 661"),
               approved);
    }
    s.text(row, 20, 139, QStringLiteral("ФЕДЕРАЛЬНОЕ СТАТИСТИЧЕСКОЕ НАБЛЮДЕНИЕ"), box);
    row += 2;
    s.text(row, 20, 139, QStringLiteral("КОНФИДЕНЦИАЛЬНОСТЬ ГАРАНТИРУЕТСЯ ПОЛУЧАТЕЛЕМ ИНФОРМАЦИИ"), box);
    row += 2;
    Style note = box;
    note.bold = false;
    const QString liability =
        edition >= 2018
            ? QStringLiteral("Нарушение порядка предоставления первичных статистических данных, или несвоевременное "
                             "предоставление этих данных, либо предоставление недостоверных первичных статистических "
                             "данных влечет ответственность, установленную статьей 13.19 Кодекса Российской Федерации об "
                             "административных правонарушениях от 30.12.2001 № 195-ФЗ, а также статьей 3 Закона "
                             "Российской Федерации от 13.05.1992 № 2761-1 «Об ответственности за нарушение порядка "
                             "представления государственной статистической отчетности»")
            : QStringLiteral("Нарушение порядка представления статистической информации, а равно представление "
                             "недостоверной статистической информации влечет ответственность, установленную статьей 13.19 "
                             "Кодекса Российской Федерации об административных правонарушениях от 30.12.2001 № 195-ФЗ, а "
                             "также статьей 3 Закона Российской Федерации от 13.05.92 № 2761-1 «Об ответственности за "
                             "нарушение порядка представления государственной статистической отчетности»");
    // The liability text spans two rows, and then a blank row separates it from the last box.
    s.text(row, 20, 139, liability, note, row + 1);
    row += 3;
    s.text(row, 20, 139, QStringLiteral("ВОЗМОЖНО ПРЕДОСТАВЛЕНИЕ В ЭЛЕКТРОННОМ ВИДЕ"), box);
}

void titleOfReport(Sheet &s, int row, const QString &period, int year)
{
    Style big;
    big.size = 11;
    big.bold = true;
    big.align = Center;
    s.text(row, 0, SheetColumns - 1, QStringLiteral("СВЕДЕНИЯ ОБ ОХРАНЕ АТМОСФЕРНОГО ВОЗДУХА"), big);
    Style plain;
    plain.size = 10;
    plain.align = Right;
    s.text(row + 1, 50, 79, period, plain);
    Style yearStyle = plain;
    yearStyle.align = Center;
    yearStyle.underline = true;
    yearStyle.bold = true;
    // The year is printed as two digits: 2019 gives "19" and 2005 gives "05".
    s.text(row + 1, 80, 84, QString::number(year % 100).rightJustified(2, QLatin1Char('0')), yearStyle);
    plain.align = Left;
    s.text(row + 1, 85, 89, QStringLiteral(" г."), plain);
}

void whoReports(Sheet &s, int row, bool urgent, int edition)
{
    Style head = tableText(Center);
    Style cell = tableText(Left);
    cell.top = true;
    const QString who = QStringLiteral(
        "юридические лица (кроме субъектов малого предпринимательства), индивидуальные предприниматели, "
        "осуществляющие хозяйственную и (или) иную деятельность с использованием объектов, оказывающих негативное "
        "воздействие на окружающую среду:\n")
        + (edition >= 2018 ? QStringLiteral("  - территориальному органу Росприроднадзора по месту постановки на "
                                            "государственный учет объекта, оказывающего негативное воздействие на "
                                            "окружающую среду")
                           : QStringLiteral("  - территориальному органу Росстата в субъекте Российской Федерации по "
                                            "установленному им адресу"));
    // The urgent blank has two columns, who reports and the form, with no deadline column. The
    // annual blank adds "Сроки представления" between them.
    if (urgent) {
        s.text(row, 0, 119, QStringLiteral("Представляют:"), head);
        s.text(row + 1, 0, 119, who, cell, row + 6);
        s.text(row, 120, SheetColumns - 1, QStringLiteral("Форма № 2-ТП-воздух (срочная)"), head);
        Style c = tableText(Center);
        s.text(row + 1, 120, SheetColumns - 1, QStringLiteral("Полугодовая"), c, row + 6);
        return;
    }
    s.text(row, 0, 103, QStringLiteral("Представляют:"), head);
    s.text(row + 1, 0, 103, who, cell, row + 6);
    s.text(row, 104, 130, QStringLiteral("Сроки представления"), head);
    s.text(row + 1, 104, 130, QStringLiteral("22 января\nпосле отчетного периода"), tableText(Center), row + 6);
    s.text(row, 131, SheetColumns - 1, QStringLiteral("Форма № 2-ТП (воздух)"), head);
    s.text(row + 1, 131, SheetColumns - 1, QStringLiteral("Годовая"), tableText(Center), row + 6);
}

// The label covers columns 0 to labelEnd, and the value is underlined from the next column to the
// sheet's right edge.
void requisiteLine(Sheet &s, int row, int labelEnd, const QString &label, const QString &value)
{
    Style l;
    l.size = 9;
    l.bold = true;
    s.text(row, 0, labelEnd, label, l);
    Style v;
    v.size = 9;
    v.underline = true;
    s.text(row, labelEnd + 1, SheetColumns - 1, value, v);
}

// A "Код" row above the labels, then the label row, then the values. Only the form's ОКУД code and
// the ОКПО are filled; the three other boxes stay empty.
void codeTable(Sheet &s, int labelRow, const QString &okud, const QString &okpo)
{
    Style head = tableText(Center);
    s.text(labelRow - 1, 0, 21, QString(), head);
    s.text(labelRow - 1, 22, SheetColumns - 1, QStringLiteral("Код"), head);
    s.text(labelRow, 0, 21, QStringLiteral("Код формы по ОКУД"), head);
    s.text(labelRow, 22, 53, QStringLiteral("отчитывающейся организации по ОКПО"), head);
    s.text(labelRow, 54, 89, QString(), head);
    s.text(labelRow, 90, 124, QString(), head);
    s.text(labelRow, 125, SheetColumns - 1, QString(), head);
    Style value = tableText(Center);
    value.size = 9;
    s.text(labelRow + 1, 0, 21, okud, value);
    s.text(labelRow + 1, 22, 53, okpo, value);
    s.text(labelRow + 1, 54, 89, QString(), value);
    s.text(labelRow + 1, 90, 124, QString(), value);
    s.text(labelRow + 1, 125, SheetColumns - 1, QString(), value);
}

void siteLines(Sheet &s, int row, const ReportData &d)
{
    // Printed only for the report of a single site, which has a site name.
    if (d.siteName.isEmpty())
        return;
    requisiteLine(s, row, 54, QStringLiteral("Объект, оказывающий негативное воздействие на окружающую среду"), d.siteName);
    requisiteLine(s, row + 1, 54, QStringLiteral("Адрес объекта"), d.siteAddress);
}

// Fixed row positions, which differ between the urgent and the annual blank. fitRows is called
// last, once every cell has been placed.
void titlePage(Book &b, const ReportData &d, bool urgent, int edition)
{
    Sheet s(b, QStringLiteral("стр.1"));
    int row = 2;
    titleBoxes(s, row, edition);
    if (urgent) {
        titleOfReport(s, 11, QStringLiteral("за 1 полугодие 20"), d.year);
        whoReports(s, 15, true, edition);
        requisiteLine(s, 25, 33, QStringLiteral("Наименование отчитывающейся организации"), d.orgName);
        requisiteLine(s, 27, 15, QStringLiteral("Почтовый адрес"), d.address);
        siteLines(s, 28, d);
        codeTable(s, 31, QStringLiteral("0609011"), d.okpo);
    } else {
        titleOfReport(s, 12, QStringLiteral("за 20"), d.year);
        whoReports(s, 17, false, edition);
        requisiteLine(s, 29, 33, QStringLiteral("Наименование отчитывающейся организации"), d.orgName);
        requisiteLine(s, 31, 15, QStringLiteral("Почтовый адрес"), d.address);
        siteLines(s, 33, d);
        codeTable(s, 37, QStringLiteral("0609012"), d.okpo);
    }
    s.fitRows();
}

// ------------------------------------------------------------------ sections

void sectionCaption(Sheet &s, int row, const QString &caption, int right, const QString &unit = {})
{
    Style c;
    c.size = 9;
    c.bold = true;
    c.align = Center;
    s.text(row, 0, right, caption, c);
    if (!unit.isEmpty()) {
        Style u;
        u.align = Right;
        s.text(row + 1, 0, right, unit, u);
    }
}

void section1Sheet(Book &b, const ReportData &d, int edition)
{
    // Editions before 2016 add columns 8 and 9. "FX" = 179 plus a span of 19 ends at column 197,
    // so that sheet gets 198 columns instead of 160.
    Layout layout = {{"А", "A"}, {"1", "I"}, {"Б", "X"}, {"2", "AY"}, {"3", "BR"}, {"4", "CI"}, {"5", "DB"}, {"6", "DU"}, {"7", "EL"}};
    if (edition < 2016)
        layout << std::pair{"8", "FE"} << std::pair{"9", "FX"};
    Table t = makeTable(1, layout, 8);
    Sheet s(b, QStringLiteral("стр.2"), qMax(SheetColumns, t.right() + 1));
    sectionCaption(s, 2, sectionTitle(1), t.right(), QStringLiteral("Код по ОКЕИ: тонна — 168"));
    writeHeader(s, b, t);
    // Rows 102 and 104 print their name over two lines of the blank.
    const QMap<int, std::pair<int, int>> rows = {{101, {9, 9}},   {102, {10, 11}}, {103, {12, 12}},
                                                 {104, {13, 14}}, {105, {15, 15}}, {106, {16, 16}},
                                                 {107, {17, 17}}, {108, {18, 18}}, {109, {19, 19}}};
    int extra = 20;
    for (FormLine l : d.form.table(1).lines) {
        // Lines with other numbers take the rows from 20 downward, one each, in the order they
        // come.
        const auto [r1, r2] = rows.value(l.row, std::pair{extra, extra});
        if (!rows.contains(l.row))
            ++extra;
        // From the 2016 edition on, row 106 prints the code "0012"; other rows print their code
        // padded to four digits.
        l.code = l.row == 106 && edition >= 2016 ? QStringLiteral("0012") : code4(l.code);
        // A name over two lines of the blank ("В том числе:" / "твердые"): its first line
        // alone on the first, the row itself on the second.
        QString name = shownRowName(l.name());
        // The first part of the name goes alone on the upper blank line, and the rest goes on the
        // lower line together with the row's figures.
        if (r2 > r1 && name.contains(QLatin1Char('\n'))) {
            FormLine head;
            head.texts.insert(QStringLiteral("M_NAME"), name.section(QLatin1Char('\n'), 0, 0));
            writeLine(s, t, r1, r1, head);
            name = name.section(QLatin1Char('\n'), 1);
        }
        l.texts.insert(QStringLiteral("M_NAME"), name);
        writeLine(s, t, r2, r2, l);
    }
    s.fitRows();
}

void section2Sheet(Book &b, const ReportData &d)
{
    Sheet s(b, QStringLiteral("стр.3"));
    Table t = makeTable(2, {{"А", "A"}, {"1", "N"}, {"Б", "AH"}, {"2", "BW"}}, 6, 40);
    sectionCaption(s, 2, sectionTitle(2), t.right(), QStringLiteral("Код по ОКЕИ: тонна — 168"));
    writeHeader(s, b, t);
    // These three codes print a fixed name in place of the stored one.
    static const QHash<QString, QString> printed = {{QStringLiteral("0703"), QStringLiteral("Бенз/а/пирен")},
                                                    {QStringLiteral("0322"), QStringLiteral("Серная кислота (по молекуле H2SO4)")},
                                                    {QStringLiteral("0410"), QStringLiteral("Метан")}};
    const QList<FormLine> &lines = d.form.table(2).lines;
    // At least 20 lines are printed. Missing ones are empty and numbered from 201 + i, so with 3
    // stored lines they run from 204 to 220.
    const int count = qMax(20, int(lines.size()));
    for (int i = 0; i < count; ++i) {
        FormLine l = i < lines.size() ? lines[i] : numberedLine(201 + i);
        l.code = code4(l.code);
        if (printed.contains(l.code))
            l.texts.insert(QStringLiteral("M_NAME"), printed.value(l.code));
        writeLine(s, t, 7 + i, 7 + i, l);
    }
    s.fitRows();
}

void sections3and4Sheet(Book &b, const ReportData &d)
{
    Sheet s(b, QStringLiteral("стр.4"));
    Table t3 = makeTable(3, {{"А", "A"}, {"Б", "J"}, {"1", "BC"}, {"2", "CA"}, {"3", "CX"}, {"4", "DY"}}, 7);
    sectionCaption(s, 2, sectionTitle(3), t3.right());
    writeHeader(s, b, t3);
    const QList<FormLine> &lines3 = d.form.table(3).lines;
    for (int i = 0; i < lines3.size(); ++i)
        writeLine(s, t3, 8 + i, 8 + i, lines3[i]);
    Table t4 = makeTable(
        4, {{"А", "A"}, {"Б", "J"}, {"В", "AI"}, {"1", "BB"}, {"2", "BU"}, {"3", "CO"}, {"4", "DE"}, {"5", "DU"}, {"6", "EK"}},
        20);
    sectionCaption(s, 13, sectionTitle(4), t4.right());
    writeHeader(s, b, t4);
    const QList<FormLine> &lines4 = d.form.table(4).lines;
    // Section 4 prints at least 5 lines, the empty ones numbered from 401 + i.
    const int count = qMax(5, int(lines4.size()));
    for (int i = 0; i < count; ++i)
        writeLine(s, t4, 21 + i, 21 + i, i < lines4.size() ? lines4[i] : numberedLine(401 + i));
    s.fitRows();
}

void signatureBlock(Sheet &s, int top, const ReportData &d)
{
    Style text;
    text.top = true;
    s.text(top, 0, 54,
           QStringLiteral("Должностное лицо, ответственное за предоставление статистической информации (лицо, "
                          "уполномоченное предоставлять статистическую информацию от имени юридического лица)"),
           text, top + 3);
    Style line;
    line.underline = true;
    line.align = Center;
    Style label;
    label.size = 7;
    label.align = Center;
    // "BE", "CK" and "DQ" give columns 56, 88 and 120. Each line stops 3 columns short of the next
    // one's start, leaving a gap between them.
    const int bf = columnIndex("BE"), ck = columnIndex("CK"), dq = columnIndex("DQ");
    // A line to write on with its label under it.
    auto field = [&](int row, int c1, int c2, const QString &value, const char *caption) {
        s.text(row, c1, c2, value, line);
        s.text(row + 1, c1, c2, QString::fromUtf8(caption), label);
    };
    field(top + 1, bf, ck - 3, d.post, "(должность)");
    field(top + 1, ck, dq - 3, d.compiler, "(Ф.И.О.)");
    field(top + 1, dq, SheetColumns - 1, QString(), "(подпись)");
    field(top + 4, bf, ck - 3, d.phone, "(номер контактного телефона)");
    field(top + 4, dq, SheetColumns - 1,
          d.documentDate.isValid() ? d.documentDate.toString(QStringLiteral("dd.MM.yyyy")) : QString(),
          "(дата составления документа)");
    // On the second signature line, the e-mail label and its value take the place between the
    // phone and the date.
    s.text(top + 4, ck, ck + 7, QStringLiteral("E-mail:"), Style());
    s.text(top + 4, ck + 8, dq - 3, d.email, line);
}

void section5Sheet(Book &b, const ReportData &d)
{
    Sheet s(b, QStringLiteral("стр.5"));
    Table t = makeTable(5, {{"А", "A"}, {"1", "J"}, {"2", "AG"}, {"3", "CP"}, {"4", "DU"}}, 7, 34);
    sectionCaption(s, 2, sectionTitle(5), t.right(), QStringLiteral("Код по ОКЕИ: тонна — 168"));
    writeHeader(s, b, t);
    const QList<FormLine> &lines = d.form.table(5).lines;
    for (int i = 0; i < lines.size(); ++i) {
        FormLine l = lines[i];
        l.code = code4(l.code);
        writeLine(s, t, 8 + i, 8 + i, l);
    }
    signatureBlock(s, 25, d);
    s.fitRows();
}

void expressSheet(Book &b, const ReportData &d)
{
    Sheet s(b, QStringLiteral("стр.2"));
    Table t = makeTable(0, {{"А", "A"}, {"Б", "BB"}, {"1", "BL"}}, 3, 60);
    Style c;
    c.size = 9;
    c.bold = true;
    c.align = Center;
    s.text(1, 0, t.right(), QStringLiteral("Выбросы загрязняющих веществ в атмосферный воздух"), c);
    writeHeader(s, b, t);
    const QList<FormLine> &lines = d.form.table(0).lines;
    for (int i = 0; i < lines.size(); ++i) {
        FormLine l = lines[i];
        // The trimmed name goes into the field the table's text column reads.
        l.texts.insert(QStringLiteral("ROW_NAME"), l.name().trimmed());
        writeLine(s, t, 4 + i, 4 + i, l);
    }
    signatureBlock(s, 9, d);
    s.fitRows();
}

// "Сравнение с <year>": every figure of the form that is not 0 in one of the two years, with the
// difference and the change in per cent; changes beyond the threshold on a coloured ground.
void comparisonSheet(Book &b, const ReportData &d)
{
    // Uses a plain worksheet and not a Sheet, so rows here are 0-based. The columns have their own
    // widths, and there is no print area or height estimate.
    const FormComparison cmp = reportComparison(d);
    lxw_worksheet *ws = b.sheet(QStringLiteral("Сравнение с %1").arg(cmp.otherYear));
    worksheet_set_landscape(ws);
    worksheet_set_paper(ws, 9); // A4
    worksheet_set_margins(ws, 0.4, 0.4, 0.5, 0.5);
    worksheet_fit_to_pages(ws, 1, 0);
    const double widths[] = {9, 8, 8, 50, 7, 14, 14, 14, 12, 12};
    for (int c = 0; c < 10; ++c)
        worksheet_set_column(ws, lxw_col_t(c), lxw_col_t(c), widths[c], nullptr);
    auto text = [&](int row, int c1, int c2, const QString &t, const Style &s) {
        const QByteArray bytes = t.toUtf8();
        if (c1 == c2)
            worksheet_write_string(ws, lxw_row_t(row), lxw_col_t(c1), bytes.constData(), b.format(s));
        else
            worksheet_merge_range(ws, lxw_row_t(row), lxw_col_t(c1), lxw_row_t(row), lxw_col_t(c2), bytes.constData(), b.format(s));
    };
    Style title;
    title.size = 11;
    title.bold = true;
    text(0, 0, 9, QStringLiteral("Сравнение формы № 2-ТП (воздух) за %1 год с формой за %2 год").arg(cmp.year).arg(cmp.otherYear),
         title);
    int row = 1;
    // When the two forms were computed under different rules, a notice row is inserted and the
    // rest moves down one row.
    if (cmp.rulesDiffer()) {
        Style warning;
        warning.bold = true;
        warning.color = 0x9C2A00;
        text(row, 0, 9, cmp.rulesNotice(), warning);
        worksheet_set_row(ws, lxw_row_t(row), 36, nullptr);
        ++row;
    }
    Style note;
    note.italic = true;
    text(row, 0, 9,
         QStringLiteral("Выделены изменения больше %1 % (цифры меньше последнего знака, показанного формой, не выделяются). "
                        "Разница — %2 год минус %3 год.")
             .arg(figureText(cmp.threshold, 0))
             .arg(cmp.year)
             .arg(cmp.otherYear),
         note);
    worksheet_set_row(ws, lxw_row_t(row), 24, nullptr);
    row += 2;
    const int header = row;
    Style head = tableText(Center);
    head.bold = true;
    const QStringList titles = {QStringLiteral("Раздел"),      QStringLiteral("Строка"),        QStringLiteral("Код"),
                                QStringLiteral("Наименование"), QStringLiteral("Графа"),         QString::number(cmp.year),
                                QString::number(cmp.otherYear), QStringLiteral("Разница"),      QStringLiteral("Изменение, %"),
                                QStringLiteral("Примечание")};
    for (int c = 0; c < titles.size(); ++c)
        text(header, c, c, titles[c], head);
    worksheet_set_row(ws, lxw_row_t(header), 28, nullptr);
    for (const CellChange &c : cmp.cells) {
        ++row;
        // Every cell of a row beyond the threshold gets the same fill.
        const quint32 fill = c.beyond ? 0xFCE4C4 : 0;
        Style plain = tableText(Left);
        plain.fill = fill;
        Style centre = tableText(Center);
        centre.fill = fill;
        text(row, 0, 0, c.table == 0 ? QStringLiteral("срочная") : QString::number(c.table), centre);
        text(row, 1, 1, QString::number(c.row), centre);
        text(row, 2, 2, c.code, centre);
        text(row, 3, 3, c.name, plain);
        text(row, 4, 4, QString::number(c.column), centre);
        auto number = [&](int column, const std::optional<double> &v, int decimals, bool sign) {
            Style s = tableText(Right);
            s.fill = fill;
            // A missing value still gets an empty bordered cell in the row's fill.
            if (!v) {
                text(row, column, column, QString(), s);
                return;
            }
            const double value = roundFigure(*v);
            const int shown = decimals == 0 ? 0 : shownDecimals(value, decimals);
            const QString body = shown == 0 ? QStringLiteral("#,##0") : QStringLiteral("#,##0.") + QString(shown, QLatin1Char('0'));
            // A three-part format for positive, negative and zero values: above zero gets "+",
            // below zero "-", and zero no sign.
            s.number = sign ? QStringLiteral("+%1;-%1;%1").arg(body) : body;
            worksheet_write_number(ws, lxw_row_t(row), lxw_col_t(column), value, b.format(s));
        };
        auto figure = [](const FormCell &cell) { return cell.isFigure() ? std::optional<double>(cell.value) : std::nullopt; };
        number(5, figure(c.mine), c.decimals, false);
        number(6, figure(c.theirs), c.decimals, false);
        number(7, c.difference, c.decimals, true);
        number(8, c.percent, 1, true);
        text(row, 9, 9, c.kindText(), centre);
    }
    // The rows through the header stay in view while scrolling.
    worksheet_freeze_panes(ws, lxw_row_t(header + 1), 0);
    // The autofilter is added only when at least one data row follows the header.
    if (row > header)
        worksheet_autofilter(ws, lxw_row_t(header), 0, lxw_row_t(row), 9);
}

} // namespace

QList<int> formEditions(bool urgent)
{
    return urgent ? QList<int>{2014, 2015, 2016} : QList<int>{2014, 2015, 2016, 2018};
}

QString editionName(int edition)
{
    return edition == 2018 ? QStringLiteral("2018 (приказ Росстата № 661)") : QString::number(edition);
}

// Annual reports from 2018 take the 2018 edition; every other case, urgent ones included, takes
// 2016. For example, an annual report for 2017 uses 2016.
int defaultEdition(int year, bool urgent) { return !urgent && year >= 2018 ? 2018 : 2016; }

void writeReportWorkbook(const ReportData &data, const ReportOptions &options, const QString &path)
{
    const QString temporary = path + QStringLiteral(".part");
    // A ".part" file left over from an earlier attempt is removed first, so that workbook_new
    // starts fresh.
    QFile::remove(temporary);
    lxw_error closed = LXW_NO_ERROR;
    try {
        // The Book lives inside the try, so during unwinding its destructor closes the file before
        // the catch removes it.
        Book book(temporary);
        if (!book.ok())
            throw DbError(QStringLiteral("Не удалось создать файл «%1»: папка недоступна для записи.").arg(path));
        titlePage(book, data, options.urgent, options.edition);
        if (options.urgent) {
            expressSheet(book, data);
        } else {
            section1Sheet(book, data, options.edition);
            section2Sheet(book, data);
            sections3and4Sheet(book, data);
            section5Sheet(book, data);
            // The comparison sheet is written only when the options ask for it and the data carry
            // a compared form.
            if (options.comparison && data.compared)
                comparisonSheet(book, data);
        }
        closed = book.close();
    } catch (...) {
        QFile::remove(temporary);
        throw;
    }
    // A failed close is reported with its own message after the temporary file is removed, and the
    // target is left untouched.
    if (closed != LXW_NO_ERROR) {
        QFile::remove(temporary);
        throw DbError(QStringLiteral("Не удалось записать файл «%1»: папка недоступна для записи или диск заполнен.")
                          .arg(path));
    }
    // The target is touched only here, after the workbook has closed without error.
    replaceFileWith(temporary, path);
}

} // namespace kal
