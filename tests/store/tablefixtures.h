/*
 * Builds small spreadsheet and CSV files for the reading tests and deliberately damages them.
 * writeZip and readZip move between archive files and lists of named parts, and bookParts,
 * sheetXml, sharedXml and rowXml build the parts of a one-sheet workbook by hand. The damage
 * functions change bytes, XML text, package parts or CSV text, each writing into how what it did;
 * every choice comes from one std::mt19937 passed by reference, so the same seed gives the same
 * sequence of files. baseFiles makes the sound originals once, damagedFile writes one damaged copy
 * of them, and readDamaged reads it back under a time limit, sorting the outcome into read,
 * refused or fault with tableFault checking the read table.
 */
#pragma once
// Small table files made on the spot: workbooks written part by part (so that a part can be
// anything, damaged ones included), CSV files, and the seeded damage done to them by the
// reading tests and by bench/fuzz_tables.
#include "store/dberror.h"
#include "store/tablefile.h"
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <new>
#include <random>
#include <utility>
#include <xlsxwriter.h>

namespace kal::fixtures {

// One entry of a zip archive. declaredSize >= 0 writes the entry stored, as it is, with that
// uncompressed size in its headers whatever it holds.
struct ZipPart {
    // Entry name inside the archive, written as UTF-8.
    QString name;
    QByteArray bytes;
    // The default -1 writes the entry deflated with its true size; see writeZip for the stored
    // path.
    qint64 declaredSize = -1;
};
using Parts = QList<ZipPart>;

// Bitwise CRC-32 as zip headers hold it, needed because stored entries are closed with a CRC
// supplied by the caller.
inline quint32 crc32Of(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char ch : bytes) {
        crc ^= uchar(ch);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Returns false when the archive cannot be created or any entry fails; after the first failure,
// the && chain skips the remaining calls for every later entry.
inline bool writeZip(const QString &path, const Parts &parts)
{
    zipFile z = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    if (!z)
        return false;
    bool ok = true;
    for (const ZipPart &p : parts) {
        zip_fileinfo info{};
        const QByteArray name = p.name.toUtf8();
        if (p.declaredSize < 0) {
            // Deflated at the default level; the last argument asks for zip64 headers.
            ok = ok && zipOpenNewFileInZip64(z, name.constData(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                             Z_DEFAULT_COMPRESSION, 1) == ZIP_OK;
            ok = ok && zipWriteInFileInZip(z, p.bytes.constData(), unsigned(p.bytes.size())) == ZIP_OK;
            ok = ok && zipCloseFileInZip(z) == ZIP_OK;
        } else {
            // Method 0 and raw set to 1: the bytes go in as given, and the close below writes the
            // declared size and CRC, so a 100-byte entry can claim 1 << 40 bytes.
            ok = ok && zipOpenNewFileInZip2_64(z, name.constData(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 1, 1)
                           == ZIP_OK;
            ok = ok && zipWriteInFileInZip(z, p.bytes.constData(), unsigned(p.bytes.size())) == ZIP_OK;
            ok = ok && zipCloseFileInZipRaw64(z, ZPOS64_T(p.declaredSize), crc32Of(p.bytes)) == ZIP_OK;
        }
    }
    // The archive is closed even after a failed entry, so the file handle is released.
    return zipClose(z, nullptr) == ZIP_OK && ok;
}

// The entries of a zip archive, for a workbook written by a library to be damaged part by part.
inline Parts readZip(const QString &path)
{
    Parts parts;
    // An archive that cannot be opened gives an empty list.
    unzFile z = unzOpen64(QFile::encodeName(path).constData());
    if (!z)
        return parts;
    for (int r = unzGoToFirstFile(z); r == UNZ_OK; r = unzGoToNextFile(z)) {
        char name[512];
        unz_file_info64 info{};
        // Reading stops at the first entry whose header or data cannot be opened, keeping the
        // entries read before it.
        if (unzGetCurrentFileInfo64(z, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK
            || unzOpenCurrentFile(z) != UNZ_OK)
            break;
        QByteArray bytes;
        char buffer[65536];
        // A read error partway through an entry leaves its bytes read so far in the part.
        for (int n; (n = unzReadCurrentFile(z, buffer, sizeof buffer)) > 0;)
            bytes.append(buffer, n);
        unzCloseCurrentFile(z);
        // declaredSize stays -1, so writing the parts back deflates each entry normally.
        parts << ZipPart{QString::fromUtf8(name), bytes};
    }
    unzClose(z);
    return parts;
}

// The dimension is always A1, whatever the rows hold; after is placed after sheetData inside the
// worksheet.
inline QByteArray sheetXml(const QByteArray &sheetData, const QByteArray &after = {})
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
           "<dimension ref=\"A1\"/><sheetData>"
           + sheetData + "</sheetData>" + after + "</worksheet>";
}

inline QByteArray sharedXml(const QStringList &items)
{
    // count and uniqueCount both equal the number of items.
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                     "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\""
                     + QByteArray::number(items.size()) + "\" uniqueCount=\"" + QByteArray::number(items.size()) + "\">";
    for (const QString &s : items)
        xml += "<si><t xml:space=\"preserve\">" + s.toHtmlEscaped().toUtf8() + "</t></si>";
    return xml + "</sst>";
}

// A workbook of one sheet "Лист1": the sheet's <sheetData> content, and shared strings when
// given (the part itself, so that it can be anything).
inline Parts bookParts(const QByteArray &sheetData, const QByteArray &shared = {},
                       const QByteArray &sheetTarget = "worksheets/sheet1.xml")
{
    // Prefix of the relationship types, shared by the three relationships below.
    const QByteArray rels = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    Parts parts;
    parts << ZipPart{"[Content_Types].xml",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
                     "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                     "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                     "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>"};
    parts << ZipPart{"_rels/.rels", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
                                    "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                                    "<Relationship Id=\"rId1\" Type=\"" + rels + "/officeDocument\" Target=\"xl/workbook.xml\"/>"
                                    "</Relationships>"};
    parts << ZipPart{"xl/workbook.xml",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook "
                     "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"" + rels + "\">"
                     "<sheets><sheet name=\"Лист1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"};
    QByteArray wbRels = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
                        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                        "<Relationship Id=\"rId1\" Type=\"" + rels + "/worksheet\" Target=\"" + sheetTarget + "\"/>";
    // A null shared array adds no relationship and no part; a non-null empty one, such as
    // QByteArray(""), adds both, with an empty part.
    if (!shared.isNull())
        wbRels += "<Relationship Id=\"rId2\" Type=\"" + rels + "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
    parts << ZipPart{"xl/_rels/workbook.xml.rels", wbRels + "</Relationships>"};
    // The sheet is always stored as xl/worksheets/sheet1.xml, so another sheetTarget points at a
    // part that does not exist.
    parts << ZipPart{"xl/worksheets/sheet1.xml", sheetXml(sheetData)};
    if (!shared.isNull())
        parts << ZipPart{"xl/sharedStrings.xml", shared};
    return parts;
}

// First part with that name, or nullptr; the pointer is valid only until the list is changed.
inline ZipPart *partNamed(Parts &parts, const QString &name)
{
    for (ZipPart &p : parts)
        if (p.name == name)
            return &p;
    return nullptr;
}

// Empty string when the file cannot be opened or fewer bytes than given were written.
inline QString writeFile(const QDir &dir, const QString &name, const QByteArray &bytes)
{
    QFile f(dir.filePath(name));
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return {};
    return f.fileName();
}

// The path of the written archive, or an empty string when writeZip failed.
inline QString writeBook(const QDir &dir, const QString &name, const Parts &parts)
{
    const QString path = dir.filePath(name);
    return writeZip(path, parts) ? path : QString();
}

// A sheet row of inline strings and numbers: text cells are inline, a cell that reads as a
// number is a number.
inline QByteArray rowXml(int row, const QStringList &cells)
{
    QByteArray xml = "<row r=\"" + QByteArray::number(row) + "\">";
    for (int c = 0; c < cells.size(); ++c) {
        // Empty cells write nothing but still take their column, so the next cell keeps its
        // letter.
        if (cells[c].isEmpty())
            continue;
        // A single letter from 'A' + c: the third cell (c = 2) of row 4 gets the reference C4.
        const QByteArray ref = QByteArray(1, char('A' + c)) + QByteArray::number(row);
        bool number = false;
        // Only whether the text reads as a number matters; the number's value is not used, and the
        // text is written unchanged.
        cells[c].toDouble(&number);
        if (number)
            xml += "<c r=\"" + ref + "\"><v>" + cells[c].toUtf8() + "</v></c>";
        else
            xml += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + cells[c].toHtmlEscaped().toUtf8() + "</t></is></c>";
    }
    return xml + "</row>";
}

// ---- Damage ----------------------------------------------------------------------------

using Random = std::mt19937;

// A number from 0 to n - 1; 0 when there is nothing to choose from (damage done before may
// have left a part empty).
inline int pick(Random &rnd, int n) { return n <= 1 ? 0 : int(std::uniform_int_distribution<int>(0, n - 1)(rnd)); }

// Damage to the bytes of any file.
inline QByteArray damageBytes(QByteArray b, Random &rnd, QString *how)
{
    // An empty input comes back unchanged and how is left as the caller had it.
    if (b.isEmpty())
        return b;
    // One position is chosen before the kind, and the cases that use it share it.
    const int at = pick(rnd, int(b.size()));
    switch (pick(rnd, 6)) {
    case 0:
        *how = QStringLiteral("cut at %1").arg(at);
        b.truncate(at);
        break;
    case 1: {
        // One to eight flips, each on a freshly chosen byte and bit; a byte may be flipped back.
        const int flips = 1 + pick(rnd, 8);
        *how = QStringLiteral("%1 bits flipped").arg(flips);
        for (int k = 0; k < flips; ++k)
            b[pick(rnd, int(b.size()))] ^= char(1 << pick(rnd, 8));
        break;
    }
    case 2: {
        QByteArray junk;
        // One to sixteen random bytes.
        for (int k = 1 + pick(rnd, 16); k > 0; --k)
            junk += char(pick(rnd, 256));
        *how = QStringLiteral("%1 bytes inserted at %2").arg(junk.size()).arg(at);
        b.insert(at, junk);
        break;
    }
    case 3:
        *how = QStringLiteral("bytes removed at %1").arg(at);
        // Up to 64 bytes from at; fewer remain to remove near the end.
        b.remove(at, 1 + pick(rnd, 64));
        break;
    case 4:
        *how = QStringLiteral("bytes overwritten at %1").arg(at);
        // The bound is drawn again on every pass, interleaved with the byte draws, so the
        // overwritten run ends at the first pass whose draw is below k - at.
        for (int k = at; k < b.size() && k < at + 1 + pick(rnd, 32); ++k)
            b[k] = char(pick(rnd, 256));
        break;
    default:
        *how = QStringLiteral("range repeated at %1").arg(at);
        // A slice of up to 256 bytes from at, repeated 1 to 50 times, is inserted at at: 10 bytes
        // repeated 50 times add 500 bytes.
        b.insert(at, b.mid(at, 1 + pick(rnd, 256)).repeated(1 + pick(rnd, 50)));
        break;
    }
    return b;
}

// Damage to the text of an XML part, the kind a careless writer or a hostile file brings.
inline QByteArray damageXml(QByteArray x, Random &rnd, QString *how, qint64 bigBytes)
{
    // Collects every occurrence, overlapping ones too since the search resumes one byte later, and
    // replaces one of them chosen at random; with no occurrence x is unchanged.
    auto replaceOne = [&](const QByteArray &what, const QByteArray &with) {
        QList<qsizetype> at;
        for (qsizetype i = x.indexOf(what); i >= 0; i = x.indexOf(what, i + 1))
            at << i;
        if (!at.isEmpty())
            x.replace(at[pick(rnd, int(at.size()))], what.size(), with);
    };
    static const char *const farRefs[] = {"XFD1048576", "XFE1", "A0", "A1048577", "A2147483648", "ZZZZ1", "1A", "", "A-1"};
    static const char *const rowNumbers[] = {"2147483647", "0", "-1", "1048577", "99999999999", "x", "1048576"};
    switch (pick(rnd, 12)) {
    case 0:
        *how = QStringLiteral("far cell reference");
        // The rest of the original reference becomes the value of a new q attribute, keeping the
        // tag well formed: r="A5" becomes r="XFE1" q="5".
        replaceOne("r=\"A", "r=\"" + QByteArray(farRefs[pick(rnd, 9)]) + "\" q=\"");
        break;
    case 1:
        *how = QStringLiteral("row number");
        // The same trick for row numbers: the old number becomes the value of q.
        replaceOne("<row r=\"", "<row r=\"" + QByteArray(rowNumbers[pick(rnd, 7)]) + "\" q=\"");
        break;
    case 2:
        *how = QStringLiteral("XML cut");
        x.truncate(pick(rnd, int(x.size())));
        break;
    case 3: {
        static const char *const junk[] = {"<", ">", "&", "&foo;", "&#0;", "&#xD800;", "\xFF", "\xC3", "<![CDATA[",
                                           "]]>", "<!--", "<!DOCTYPE x [<!ENTITY a \"aaaaaaaaaa\">]>", "</c>", "<c>",
                                           "\"", "<v>", "<f>1</f>", "<is><t>", "\0"};
        // The "\0" entry yields an empty array, since the constructor stops at the first NUL; the
        // insert below puts a single zero byte in its place.
        const QByteArray j = QByteArray(junk[pick(rnd, 19)]);
        *how = QStringLiteral("inserted %1").arg(QString::fromLatin1(j.toHex()));
        x.insert(pick(rnd, int(x.size())), j.isEmpty() ? QByteArray(1, '\0') : j);
        break;
    }
    case 4:
        *how = QStringLiteral("deep nesting");
        // Every "<sheetData>" gets 300 to 3299 unclosed <row> tags after it.
        x.replace("<sheetData>", "<sheetData>" + QByteArray("<row>").repeated(300 + pick(rnd, 3000)));
        break;
    case 5:
        *how = QStringLiteral("huge cell");
        // One value is prefixed with bigBytes sevens, making one very long number.
        replaceOne("<v>", "<v>" + QByteArray(bigBytes, '7'));
        break;
    case 6:
        *how = QStringLiteral("padding");
        x.insert(x.lastIndexOf('<'), QByteArray(bigBytes, ' '));
        break;
    case 7:
        *how = QStringLiteral("rows repeated");
        // The span from the first "<row" to the end of the last "</row>" (6 bytes) is copied after
        // itself; the copy count is capped at bigBytes / span + 1, so a 500-byte span with
        // bigBytes 10000 is repeated at most 21 times.
        if (const qsizetype a = x.indexOf("<row"), z = x.lastIndexOf("</row>"); a >= 0 && z > a)
            x.insert(z + 6, x.mid(a, z + 6 - a).repeated(qMin<qsizetype>(1 + pick(rnd, 2000), bigBytes / (z + 6 - a) + 1)));
        break;
    case 8:
        *how = QStringLiteral("shared string index");
        // One value 0 becomes an out-of-range index, and one inline-string cell is retyped as a
        // shared-string cell.
        replaceOne("<v>0</v>", pick(rnd, 2) ? "<v>99999</v>" : "<v>-1</v>");
        replaceOne("t=\"inlineStr\"", "t=\"s\"");
        break;
    case 9:
        *how = QStringLiteral("value removed");
        // One value becomes a formula followed by an unknown element; the closing tag is renamed
        // to match in the next line.
        replaceOne("<v>", "<f>A1</f><x>");
        replaceOne("</v>", "</x>");
        break;
    case 10:
        *how = QStringLiteral("many cells without reference");
        // 16380 to 16389 cells without a reference are inserted before one cell of column A.
        replaceOne("<c r=\"A", "<c>" + QByteArray("<v>1</v></c><c>").repeated(16380 + pick(rnd, 10)) + "</c><c r=\"A");
        break;
    default:
        *how = QStringLiteral("tag renamed");
        // One row's closing tag gets a different name, leaving its <row> unclosed.
        replaceOne("</row>", "</rov>");
        break;
    }
    return x;
}

// Damage to the relationships and the workbook: where the parts are.
inline void damagePackage(Parts &parts, Random &rnd, QString *how)
{
    // Looked up before any change; the case that removes a part does not use these pointers
    // afterwards.
    ZipPart *rels = partNamed(parts, QStringLiteral("xl/_rels/workbook.xml.rels"));
    ZipPart *book = partNamed(parts, QStringLiteral("xl/workbook.xml"));
    static const char *const targets[] = {"../../sheet1.xml", "../../../../../../x.xml", "/xl/worksheets/sheet1.xml",
                                          "", "worksheets/", "worksheets/sheet9.xml", "..", "%2E%2E/%2E%2E/a.xml",
                                          "sharedStrings.xml", "http://example.com/sheet.xml", "worksheets/../../../a"};
    switch (pick(rnd, 6)) {
    case 0:
        *how = QStringLiteral("sheet target");
        // A book without the relationships part (or without the sheet target text) is left as it
        // was, though how still names the damage.
        if (rels)
            rels->bytes.replace("worksheets/sheet1.xml", targets[pick(rnd, 11)]);
        break;
    case 1:
        *how = QStringLiteral("part removed");
        // Any part may go, the workbook and content types included.
        parts.removeAt(pick(rnd, int(parts.size())));
        break;
    case 2:
        *how = QStringLiteral("sheet relationship id");
        if (book)
            book->bytes.replace("r:id=\"rId1\"", pick(rnd, 2) ? "r:id=\"rId7\"" : "");
        break;
    case 3:
        *how = QStringLiteral("declared size");
        if (!parts.isEmpty()) {
            ZipPart &p = parts[pick(rnd, int(parts.size()))];
            static const qint64 sizes[] = {0, 1, 3LL << 30, 1LL << 40, 100};
            // Makes writeZip store the part raw with this size in its headers instead of its real
            // one.
            p.declaredSize = sizes[pick(rnd, 5)];
        }
        break;
    case 4:
        *how = QStringLiteral("no sheets");
        if (book)
            book->bytes.replace("<sheet ", "<notasheet ");
        break;
    default:
        *how = QStringLiteral("shared strings target");
        if (rels)
            rels->bytes.replace("Target=\"sharedStrings.xml\"", QByteArray("Target=\"") + targets[pick(rnd, 11)] + "\"");
        break;
    }
}

// Damage to the text of a CSV file: its encoding, quotes and line lengths.
inline QByteArray damageCsv(QByteArray b, Random &rnd, QString *how, qint64 bigBytes)
{
    // Position 0 for an empty file, so every case can still insert.
    const int at = b.isEmpty() ? 0 : pick(rnd, int(b.size()));
    switch (pick(rnd, 7)) {
    case 0: {
        static const char *const bad[] = {"\xFF", "\xC3", "\x98", "\xE2\x82", "\xF4\x90\x80\x80", "\xED\xA0\x80"};
        *how = QStringLiteral("bad byte");
        b.insert(at, bad[pick(rnd, 6)]);
        break;
    }
    case 1:
        *how = QStringLiteral("quote");
        b.insert(at, '"');
        break;
    case 2:
        *how = QStringLiteral("UTF-16");
        // A UTF-16 byte order mark followed by the text's UTF-16 code units as they lie in memory.
        b = QByteArray("\xFF\xFE", 2) + QByteArray(reinterpret_cast<const char *>(QString::fromUtf8(b).utf16()),
                                                     QString::fromUtf8(b).size() * 2);
        // Half the time one byte is dropped, leaving an odd length that cannot be whole code
        // units.
        if (pick(rnd, 2))
            b.chop(1);
        break;
    case 3:
        *how = QStringLiteral("long line");
        b.insert(at, QByteArray(bigBytes, 'x'));
        break;
    case 4:
        *how = QStringLiteral("many separators");
        // 20000 to 39999 separators in one line.
        b.insert(at, QByteArray(20000 + pick(rnd, 20000), ';'));
        break;
    case 5:
        *how = QStringLiteral("line breaks");
        // A mix of CR and LF breaks, repeated 1 to 1000 times.
        b.insert(at, QByteArray("\r\r\n\n\r").repeated(1 + pick(rnd, 1000)));
        break;
    default:
        *how = QStringLiteral("NUL");
        // One to four NUL bytes.
        b.insert(at, QByteArray(1 + pick(rnd, 4), '\0'));
        break;
    }
    return b;
}

// ---- A run of damaged files ------------------------------------------------------------

// The sound files the damage starts from: workbooks as Excel-like writers make them (shared
// strings, inline strings, formulas, a hand-written one with rich text) and CSV files in the
// encodings a user brings.
struct BaseFiles {
    // Workbooks as lists of parts, for damage to XML and package.
    QList<Parts> books;
    // The same workbooks as zipped bytes, at the same indexes as books, for damage to raw bytes.
    QList<QByteArray> bookBytes;
    // CSV texts: UTF-8, UTF-8 with a byte order mark, tab-separated, and single-byte.
    QList<QByteArray> csv;
};

inline BaseFiles baseFiles(const QDir &dir)
{
    BaseFiles base;
    const char *titles[] = {"Промплощадка", "Источник", "Код ЗВ", "Выброс всего", "Квартал"};
    // Two workbooks: written by libxlsxwriter with constant memory off, then on.
    for (int constantMemory = 0; constantMemory < 2; ++constantMemory) {
        const QByteArray path = dir.filePath(QStringLiteral("base%1.xlsx").arg(constantMemory)).toUtf8();
        lxw_workbook_options options{};
        options.constant_memory = constantMemory ? LXW_TRUE : LXW_FALSE;
        lxw_workbook *wb = workbook_new_opt(path.constData(), &options);
        lxw_worksheet *ws = workbook_add_worksheet(wb, "Выбросы");
        for (int c = 0; c < 5; ++c)
            worksheet_write_string(ws, 0, lxw_col_t(c), titles[c], nullptr);
        for (int r = 1; r <= 20; ++r) {
            // Even rows carry a quote, an ampersand and angle brackets, which the writer has to
            // escape.
            worksheet_write_string(ws, lxw_row_t(r), 0, r % 2 ? "Цех №1" : "Цех \"Север\" & <к>", nullptr);
            worksheet_write_string(ws, lxw_row_t(r), 1, "Труба", nullptr);
            worksheet_write_number(ws, lxw_row_t(r), 2, 301, nullptr);
            // Rows 5, 10, 15 and 20 get a formula with the cached value 602; the others get r *
            // 0.125.
            if (r % 5)
                worksheet_write_number(ws, lxw_row_t(r), 3, r * 0.125, nullptr);
            else
                worksheet_write_formula_num(ws, lxw_row_t(r), 3, "=C2*2", nullptr, 602);
            // Quarters 1 to 4: row 1 gets 2, row 3 gets 4, row 4 gets 1.
            worksheet_write_number(ws, lxw_row_t(r), 4, 1 + r % 4, nullptr);
        }
        workbook_close(wb);
        // The written file is read back into parts, so it can be damaged part by part like the
        // hand-written one.
        base.books << readZip(QString::fromUtf8(path));
    }
    // Hand-written book: the header row, then rows 2 to 12 whose A and B cells point at shared
    // strings 0 and 1.
    QByteArray rows = rowXml(1, {"Промплощадка", "Источник", "Код ЗВ", "Выброс всего"});
    for (int r = 2; r <= 12; ++r)
        rows += "<row r=\"" + QByteArray::number(r) + "\"><c r=\"A" + QByteArray::number(r)
                + "\" t=\"s\"><v>0</v></c><c r=\"B" + QByteArray::number(r) + "\" t=\"s\"><v>1</v></c><c r=\"C"
                + QByteArray::number(r) + "\"><v>330</v></c><c r=\"D" + QByteArray::number(r) + "\"><f>C"
                + QByteArray::number(r) + "/1000</f>" + (r % 3 ? "<v>0.33</v>" : "") + "</c></row>";
    // The shared strings use rich-text runs and a phonetic run, which plain string parts do not.
    base.books << bookParts(rows, "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                                  "<si><r><t>Цех </t></r><r><t>&#8470;2</t></r><rPh><t>x</t></rPh></si>"
                                  "<si><t>Труба_x000D_</t></si></sst>");
    for (const Parts &book : base.books) {
        const QString path = dir.filePath(QStringLiteral("base.zip"));
        // Removed first so that each book starts a new archive in the same file.
        QFile::remove(path);
        writeZip(path, book);
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        base.bookBytes << f.readAll();
    }
    QByteArray csv = "Промплощадка;Источник;Код ЗВ;Выброс всего\n";
    for (int r = 0; r < 20; ++r)
        csv += "Цех №" + QByteArray::number(r % 3) + ";\"Труба \"\"" + QByteArray::number(r) + "\"\"\";0301;"
               + QByteArray::number(r) + ",5\r\n";
    // Plain UTF-8, with a UTF-8 byte order mark, and with tabs instead of semicolons.
    base.csv << csv << "\xEF\xBB\xBF" + csv << QByteArray(csv).replace(';', '\t');
    QByteArray cp1251;
    // Each character maps to one byte: ASCII stays as it is, 'А' (0x410) becomes 0xC0 and 'я'
    // (0x44F) becomes 0xFF, and any other character, such as №, becomes 0xB9.
    for (const QChar c : QString::fromUtf8(csv)) // Cyrillic letters and ASCII only
        cp1251 += c.unicode() < 0x80 ? char(c.unicode())
                  : c.unicode() >= 0x410 && c.unicode() <= 0x44F ? char(0xC0 + c.unicode() - 0x410)
                                                                 : char(0xB9);
    base.csv << cp1251;
    return base;
}

// One damaged file written into dir: a workbook damaged in its bytes, its XML or its
// package, or a CSV file damaged in its bytes or text.
inline QString damagedFile(const QDir &dir, const BaseFiles &base, Random &rnd, int index, qint64 bigBytes, QString *how)
{
    // Kinds 0 to 2 damage workbook bytes, 3, 4, 5 and 8 workbook XML, 6 the package, and 7 and 9 a
    // CSV file: 30, 40, 10 and 20 in a hundred.
    const int kind = pick(rnd, 10);
    if (kind < 3) {
        const int b = pick(rnd, int(base.bookBytes.size()));
        const QByteArray bytes = damageBytes(base.bookBytes[b], rnd, how);
        *how = QStringLiteral("book %1: %2").arg(b).arg(*how);
        return writeFile(dir, QStringLiteral("f%1.xlsx").arg(index), bytes);
    }
    if (kind < 9 && kind != 6 && kind != 7) {
        const int b = pick(rnd, int(base.books.size()));
        Parts parts = base.books[b];
        // The sheet is chosen three times in four, the shared strings otherwise.
        ZipPart *part = partNamed(parts, pick(rnd, 4) ? QStringLiteral("xl/worksheets/sheet1.xml")
                                                      : QStringLiteral("xl/sharedStrings.xml"));
        // Falls back to the sheet when the chosen book has no shared strings part.
        if (!part)
            part = partNamed(parts, QStringLiteral("xl/worksheets/sheet1.xml"));
        part->bytes = damageXml(part->bytes, rnd, how, bigBytes);
        // One time in three a second XML damage is applied to the same part, and its description
        // is appended.
        if (pick(rnd, 3) == 0) {
            QString more;
            part->bytes = damageXml(part->bytes, rnd, &more, bigBytes);
            *how += QStringLiteral(", ") + more;
        }
        *how = QStringLiteral("book %1, %2: %3").arg(b).arg(part->name, *how);
        return writeBook(dir, QStringLiteral("f%1.xlsx").arg(index), parts);
    }
    if (kind == 6) {
        const int b = pick(rnd, int(base.books.size()));
        Parts parts = base.books[b];
        damagePackage(parts, rnd, how);
        *how = QStringLiteral("book %1: %2").arg(b).arg(*how);
        return writeBook(dir, QStringLiteral("f%1.xlsx").arg(index), parts);
    }
    const int c = pick(rnd, int(base.csv.size()));
    // Half the CSV cases damage the text, the other half the raw bytes.
    QByteArray bytes = pick(rnd, 2) ? damageCsv(base.csv[c], rnd, how, bigBytes) : damageBytes(base.csv[c], rnd, how);
    *how = QStringLiteral("CSV %1: %2").arg(c).arg(*how);
    // Named by index, so files of one run do not overwrite each other.
    return writeFile(dir, QStringLiteral("f%1.csv").arg(index), bytes);
}

// What reading a file came to: read (with what is wrong with the table, if anything), refused
// with a message, or a fault (an exception other than DbError, a cancelled reading).
struct Outcome {
    // Starts as Fault, so every path that does not set the kind, such as an escaped exception,
    // stays a fault.
    enum { Read, Refused, Fault } kind = Fault;
    QString text;
    // Milliseconds the reading took, from start to end of readDamaged.
    qint64 ms = 0;
};

// Empty when the table keeps every rule below, otherwise the message for the first rule broken.
inline QString tableFault(const ImportTable &t, const TableLimits &limits)
{
    if (t.rows.size() != t.lines.size())
        return QStringLiteral("rows and line numbers differ in count");
    // Line numbers must rise strictly: 3, 5, 9 passes; 3, 3 fails.
    for (int i = 1; i < t.lines.size(); ++i)
        if (t.lines[i] <= t.lines[i - 1])
            return QStringLiteral("line numbers out of order");
    if (t.rows.size() > limits.lines)
        return QStringLiteral("more lines than the limit");
    for (const QStringList &row : t.rows)
        for (const QString &cell : row)
            if (cell.size() > limits.cellCharacters)
                return QStringLiteral("a cell longer than the limit");
    for (quint64 key : t.withoutValue)
        if (int(key >> 32) >= t.rows.size() || int(quint32(key)) >= t.rows[int(key >> 32)].size())
            return QStringLiteral("a cell without value outside the table");
    for (const auto &[line, text] : t.readProblems)
        if (line < 1 || text.isEmpty())
            return QStringLiteral("a read problem without line or text");
    return {};
}

inline Outcome readDamaged(const QString &path, qint64 hangMs, const TableLimits &limits = {})
{
    Outcome o;
    QElapsedTimer timer;
    timer.start();
    bool late = false;
    try {
        const std::optional<ImportTable> t = readImportTable(
            path, [&](qint64, qint64) { return !(late = timer.elapsed() > hangMs); }, limits);
        if (!t) {
            // A cancel caused by the time limit is told apart from any other cancel in the text.
            o.text = late ? QStringLiteral("still reading after %1 ms").arg(hangMs) : QStringLiteral("cancelled");
        } else {
            o.text = tableFault(*t, limits);
            // A table that breaks one of tableFault's rules counts as a fault, not as a read.
            o.kind = o.text.isEmpty() ? Outcome::Read : Outcome::Fault;
        }
    } catch (const DbError &e) {
        o.kind = Outcome::Refused;
        o.text = e.message();
        // A refusal must carry a message; an empty one is counted as a fault.
        if (o.text.isEmpty())
            o.kind = Outcome::Fault;
    } catch (const std::bad_alloc &) {
        // Caught before std::exception, from which std::bad_alloc derives.
        o.text = QStringLiteral("std::bad_alloc escaped");
    } catch (const std::exception &e) {
        o.text = QStringLiteral("exception: %1").arg(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        o.text = QStringLiteral("unknown exception");
    }
    o.ms = timer.elapsed();
    // Even a read or a refusal is a fault when it took longer than hangMs.
    if (o.kind != Outcome::Fault && o.ms > hangMs) {
        o.kind = Outcome::Fault;
        o.text = QStringLiteral("took %1 ms").arg(o.ms);
    }
    return o;
}

} // namespace kal::fixtures
