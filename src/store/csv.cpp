/*
 * Reads delimited text that arrives in pieces. TextDecoder turns byte pieces in UTF-8, UTF-16 or
 * Windows-1251 into text, carries an unfinished sequence from one piece to the next, and records
 * where each undecodable byte landed. CsvParser takes the text pieces and hands each record, with
 * the line it started on, to a callback. Both keep state between calls: feed or decode may be
 * called any number of times, and finish is called once at the end to flush what is pending. Cells
 * or rows over their limits are cut and reported through ReadProblems. EncodingGuess runs the
 * UTF-8 decoder over the bytes to choose between UTF-8 and Windows-1251.
 */
#include "csv.h"
#include "dberror.h"
#include "utf8.h"
#include <QLocale>
#include <QStringDecoder>
#include <algorithm>
#include <array>
#include <cstring>

namespace kal {

// Each problem the other object listed is passed through add(line, text) as if it were new. The
// counts of problems it did not list are summed.
void ReadProblems::add(const ReadProblems &other)
{
    for (const auto &[line, text] : other.m_list)
        add(line, [&] { return text; });
    if (other.m_more) {
        // While this object has no unlisted problems, its m_firstMore carries nothing, so the
        // other's first line is taken as it is.
        m_firstMore = m_more == 0 ? other.m_firstMore : qMin(m_firstMore, other.m_firstMore);
        m_more += other.m_more;
    }
}

QList<std::pair<int, QString>> ReadProblems::sorted() const
{
    QList<std::pair<int, QString>> out = m_list;
    // The stable sort keeps problems on the same line in the order they were reported. The summary
    // of unlisted problems is appended after sorting, so it always comes last.
    std::stable_sort(out.begin(), out.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    if (m_more)
        out.append({m_firstMore, QStringLiteral("и еще ошибок чтения: %1").arg(QLocale(QLocale::Russian).toString(m_more))});
    return out;
}

QString cellStart(const QString &text, int cellCharacters)
{
    // Keeps at most 50 characters, then adds the ellipsis. With cellCharacters 10, that is 9
    // characters plus "…"; with 1000, it is 50 plus "…".
    return text.left(qBound(0, cellCharacters - 1, 50)) + QStringLiteral("…");
}

QList<QStringList> parseCsv(const QString &text, QChar separator)
{
    QList<QStringList> records;
    CsvParser parser(separator, [&records](QStringList &cells, int) {
        // A blank line reaches the callback as one empty cell and is dropped here. "a;b\n\nc"
        // gives [[a,b],[c]].
        if (!(cells.size() == 1 && cells.first().isEmpty()))
            records.append(std::move(cells));
    });
    parser.feed(text);
    parser.finish();
    return records;
}

CsvParser::CsvParser(QChar separator, Record record, int cellCharacters, int lineCells)
    : m_separator(separator), m_record(std::move(record)), m_cellCharacters(cellCharacters), m_lineCells(lineCells)
{
}

void CsvParser::append(const QChar *text, qsizetype n)
{
    // Once a field has been cut, the rest of its characters are ignored until endField.
    if (m_fieldCut)
        return;
    // The field is filled to exactly m_cellCharacters. With a limit of 5 and 3 characters held, a
    // piece of 4 adds only 2.
    if (m_field.size() + n > m_cellCharacters) {
        n = m_cellCharacters - m_field.size();
        m_fieldCut = true;
    }
    m_field.append(text, n);
}

void CsvParser::endField()
{
    // Cells past m_lineCells are dropped and only flagged. The flag is reported once, when the
    // record ends.
    if (m_cells.size() >= m_lineCells) {
        m_lineCut = true;
    } else {
        if (m_fieldCut)
            m_problems.add(m_recordLine, [&] {
                return QStringLiteral("в столбце %1 больше %2 символов: «%3…»")
                    .arg(m_cells.size() + 1)
                    .arg(QLocale(QLocale::Russian).toString(m_cellCharacters))
                    .arg(m_field.left(30));
            });
        // A cut field is stored shortened by cellStart, so the record never holds the oversized
        // text.
        m_cells.append(m_fieldCut ? cellStart(m_field, m_cellCharacters) : m_field);
    }
    m_field.clear();
    // Resetting m_fieldStarted lets a quote open the next field.
    m_fieldStarted = m_fieldCut = false;
}

void CsvParser::endRecord()
{
    endField();
    // The flag covers the whole record, so a row with too many cells gets one report however many
    // cells are extra.
    if (m_lineCut)
        m_problems.add(m_recordLine, [&] {
            return QStringLiteral("в строке больше %1 ячеек, лишние не прочитаны")
                .arg(QLocale(QLocale::Russian).toString(m_lineCells));
        });
    m_lineCut = false;
    // The callback gets the cells by non-const reference and may move them out, as parseCsv does.
    // They are cleared afterwards either way.
    m_record(m_cells, m_recordLine);
    m_cells.clear();
}

void CsvParser::feed(QStringView text)
{
    const QChar *p = text.data();
    const qsizetype n = text.size();
    qsizetype i = 0;
    // A byte-order mark is skipped only at the very start of the first non-empty piece.
    if (m_atStart && n > 0) {
        m_atStart = false;
        if (p[0] == QChar(0xFEFF))
            i = 1;
    }
    const char16_t separator = m_separator.unicode();
    while (i < n) {
        const char16_t c = p[i].unicode();
        // The quote was the last character of the previous piece. Only now can it be told whether
        // it was doubled.
        if (m_quotePending) { // a quote ended the last piece: doubled, or the end of the field?
            m_quotePending = false;
            m_quotedCR = false;
            if (c == u'"') {
                append(p + i, 1);
                ++i;
                continue;
            }
            m_inQuotes = false;
        }
        // A CR ended the previous record, so an LF right after it is skipped. This keeps CRLF as a
        // single break even when it is split across pieces.
        if (m_afterCR) {
            m_afterCR = false;
            if (c == u'\n') {
                ++i;
                continue;
            }
        }
        if (m_inQuotes) {
            qsizetype j = i;
            // Line numbers inside quotes advance on each CR and on each LF that does not follow a
            // CR. m_quotedCR keeps that CR state across pieces.
            for (; j < n && p[j] != u'"'; ++j) {
                // line breaks inside a quoted field count as lines of the file
                const char16_t q = p[j].unicode();
                if (q == u'\r' || (q == u'\n' && !m_quotedCR))
                    ++m_line;
                m_quotedCR = q == u'\r';
            }
            append(p + i, j - i);
            if (j >= n)
                return;
            // A quote at the very end of the piece is left pending, to be decided by the next
            // character.
            if (j + 1 >= n) {
                m_quotePending = true;
                return;
            }
            if (p[j + 1] == u'"') {
                append(p + j, 1);
                i = j + 2;
            } else {
                m_inQuotes = false;
                i = j + 1;
            }
            m_quotedCR = false;
            continue;
        }
        // A quote opens quoted mode only as the first character of a field. Characters after a
        // closing quote, as in "ab"cd, are appended through the plain branch, giving abcd.
        if (c == u'"' && !m_fieldStarted) {
            m_inQuotes = m_fieldStarted = true;
            m_quoteLine = m_line;
            ++i;
        } else if (c == separator) {
            endField();
            ++i;
        } else if (c == u'\r' || c == u'\n') {
            endRecord();
            ++m_line;
            m_recordLine = m_line;
            m_afterCR = c == u'\r';
            ++i;
        } else {
            // Plain characters are copied in one run, up to the next separator or line break.
            qsizetype j = i + 1;
            while (j < n && p[j] != separator && p[j] != u'\r' && p[j] != u'\n')
                ++j;
            append(p + i, j - i);
            m_fieldStarted = true;
            i = j;
        }
    }
}

void CsvParser::finish()
{
    // A quote left pending at the end of the text closes its field.
    if (m_quotePending) {
        m_quotePending = false;
        m_inQuotes = false;
    }
    // When a quote is never closed, the problem is reported at the line where the quote opened.
    // The field keeps only the text before its first line break, and the text after it is lost. An
    // ellipsis shows that more than 30 characters existed or that text was dropped.
    if (m_inQuotes) {
        // The quote swallowed the rest of the file: only the rest of its own line is kept.
        qsizetype end = 0;
        while (end < m_field.size() && m_field[end] != u'\r' && m_field[end] != u'\n')
            ++end;
        const QString start = m_field.left(qMin<qsizetype>(end, 30));
        m_problems.add(m_quoteLine, [&] {
            return QStringLiteral("не закрыта кавычка перед «%1%2»")
                .arg(start, end > 30 || end < m_field.size() ? QStringLiteral("…") : QString());
        });
        m_field.truncate(end);
        m_fieldCut = false;
        m_inQuotes = false;
    }
    // Ends a last record that has no line break after it. When the text ended with a break,
    // nothing is left and no empty record is added.
    if (m_fieldStarted || !m_field.isEmpty() || !m_cells.isEmpty())
        endRecord();
}

QString encodingName(TextEncoding encoding)
{
    // Both UTF-16 byte orders get the same name, and Windows-1251 falls through to the return
    // after the switch.
    switch (encoding) {
    case TextEncoding::Utf8:
        return QStringLiteral("UTF-8");
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE:
        return QStringLiteral("UTF-16");
    case TextEncoding::Windows1251:
        break;
    }
    return QStringLiteral("Windows-1251");
}

namespace {

// The upper half of Windows-1251 as the platform's converter has it; 0 for a byte that is no
// character there.
const std::array<char16_t, 128> &windows1251()
{
    // The table is built once, on first use. Each byte is decoded on its own, with resetState
    // between bytes, so no converter state carries over from one byte to the next.
    static const std::array<char16_t, 128> table = [] {
        std::array<char16_t, 128> t{};
        QStringDecoder decoder("windows-1251");
        if (!decoder.isValid())
            throw DbError(QStringLiteral("Программа собрана без поддержки кодировки Windows-1251: сохраните файл в "
                                         "кодировке UTF-8 и загрузите снова."));
        for (int b = 0x80; b < 0x100; ++b) {
            const char byte = char(b);
            const QString s = decoder.decode(QByteArrayView(&byte, 1));
            decoder.resetState();
            const char16_t u = s.size() == 1 ? s[0].unicode() : 0;
            // an unassigned byte comes out as a C1 control or a replacement character
            t[size_t(b - 0x80)] = (u >= 0x80 && u <= 0x9F) || u == 0xFFFD ? 0 : u;
        }
        return t;
    }();
    return table;
}

} // namespace

TextDecoder::TextDecoder(TextEncoding encoding) : m_encoding(encoding)
{
    // Building the table here makes a missing Windows-1251 converter fail when the decoder is
    // created, not partway through a read.
    if (encoding == TextEncoding::Windows1251)
        windows1251();
}

void TextDecoder::decode(QByteArrayView bytes, QString &out, QList<Bad> &bad)
{
    switch (m_encoding) {
    case TextEncoding::Utf8:
        decodeUtf8(bytes, out, bad);
        return;
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE:
        decodeUtf16(bytes, out, bad);
        return;
    case TextEncoding::Windows1251:
        break;
    }
    const std::array<char16_t, 128> &table = windows1251();
    const qsizetype start = out.size();
    // Every Windows-1251 byte gives exactly one character, so out grows by the byte count and byte
    // i lands at start + i.
    out.resize(start + bytes.size());
    char16_t *o = reinterpret_cast<char16_t *>(out.data()) + start;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const uchar b = uchar(bytes[i]);
        if (b < 0x80) {
            o[i] = b;
        } else if (const char16_t u = table[b - 0x80]) {
            o[i] = u;
        } else {
            o[i] = 0xFFFD;
            // The replacement character takes the byte's place, and the byte is recorded with its
            // position in out.
            bad.append({start + i, QByteArray(1, char(b))});
        }
    }
}

void TextDecoder::decodeUtf8(QByteArrayView bytes, QString &out, QList<Bad> &bad)
{
    const uchar *p = reinterpret_cast<const uchar *>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    // Each stray byte becomes U+FFFD and is counted. EncodingGuess weighs these strays against the
    // complete sequences.
    auto stray = [&](uchar b) {
        bad.append({out.size(), QByteArray(1, char(b))});
        out += QChar(0xFFFD);
        ++strays;
    };
    // A sequence left unfinished by the last piece is completed by taking bytes from this piece
    // one at a time. A result of 0 is handled as still incomplete, and while it stays incomplete
    // the buffer is saved again.
    if (!m_pending.isEmpty()) {
        // finish the sequence the last piece began, a byte at a time
        uchar buffer[4];
        int have = int(m_pending.size());
        std::memcpy(buffer, m_pending.constData(), size_t(have));
        char32_t cp = 0;
        int length = 0;
        while ((length = utf8Sequence(buffer, have, &cp)) == 0 && i < n)
            buffer[have++] = p[i++];
        if (length == 0) {
            m_pending = QByteArray(reinterpret_cast<const char *>(buffer), have);
            return;
        }
        m_pending.clear();
        if (length > 0) {
            appendCodePoint(out, cp);
            ++sequences;
        } else {
            // its first byte begins nothing; the rest are read again as they come
            stray(buffer[0]);
            // The bytes that came from the earlier piece are reported as strays. i is reset so
            // that the bytes taken from this piece are read again. For example, pending E2 82
            // followed by a piece starting 41 reports E2 and 82, then reads 41 as "A".
            for (int k = 1; k < have - int(i); ++k)
                stray(buffer[k]);
            i = 0;
        }
    }
    while (i < n) {
        qsizetype j = i;
        // Bytes below 0x80 mean the same in Latin-1 and UTF-8, so each such run is appended in one
        // step.
        while (j < n && p[j] < 0x80)
            ++j;
        if (j > i) {
            out.append(QLatin1String(reinterpret_cast<const char *>(p + i), j - i));
            i = j;
            continue;
        }
        char32_t cp = 0;
        const int length = utf8Sequence(p + i, n - i, &cp);
        if (length > 0) {
            appendCodePoint(out, cp);
            ++sequences;
            i += length;
        } else if (length == 0) {
            // A sequence that the piece cuts short is kept for the next call.
            m_pending = QByteArray(reinterpret_cast<const char *>(p + i), n - i);
            return;
        } else {
            stray(p[i]);
            ++i;
        }
    }
}

void TextDecoder::decodeUtf16(QByteArrayView bytes, QString &out, QList<Bad> &bad)
{
    const bool big = m_encoding == TextEncoding::Utf16BE;
    // Rebuilds a code unit's two bytes in file order, so a report shows the bytes as they appear
    // in the file.
    auto unitBytes = [big](char16_t u) {
        const char lo = char(u & 0xFF), hi = char(u >> 8);
        return big ? QByteArray(1, hi) + lo : QByteArray(1, lo) + hi;
    };
    auto unit = [&](char16_t u) {
        // A high surrogate waits in m_high for its partner. If the next unit is not a low
        // surrogate, the high one is reported, and the unit is then handled on its own, which may
        // make it the new waiting high surrogate.
        if (m_high) {
            if (QChar::isLowSurrogate(u)) {
                out += QChar(m_high);
                out += QChar(u);
                m_high = 0;
                return;
            }
            bad.append({out.size(), unitBytes(m_high)});
            out += QChar(0xFFFD);
            m_high = 0;
        }
        if (QChar::isHighSurrogate(u)) {
            m_high = u;
        } else if (QChar::isLowSurrogate(u)) {
            bad.append({out.size(), unitBytes(u)});
            out += QChar(0xFFFD);
        } else {
            out += QChar(u);
        }
    };
    qsizetype i = 0;
    // An odd byte left over from the last piece pairs with this piece's first byte. In
    // little-endian order, a pending 0x41 followed by 0x00 gives U+0041.
    if (!m_pending.isEmpty() && !bytes.isEmpty()) {
        const uchar a = uchar(m_pending[0]), b = uchar(bytes[0]);
        unit(big ? char16_t(a << 8 | b) : char16_t(b << 8 | a));
        m_pending.clear();
        i = 1;
    }
    out.reserve(out.size() + (bytes.size() - i) / 2);
    for (; i + 1 < bytes.size(); i += 2) {
        const uchar a = uchar(bytes[i]), b = uchar(bytes[i + 1]);
        unit(big ? char16_t(a << 8 | b) : char16_t(b << 8 | a));
    }
    // An odd byte at the end of the piece waits for the next call.
    if (i < bytes.size())
        m_pending = QByteArray(1, bytes[i]);
}

void TextDecoder::finish(QString &out, QList<Bad> &bad)
{
    if (m_encoding == TextEncoding::Utf8) {
        // At the end of the input, each byte of an unfinished UTF-8 sequence counts as a stray.
        for (char b : std::as_const(m_pending)) {
            bad.append({out.size(), QByteArray(1, b)});
            out += QChar(0xFFFD);
            ++strays;
        }
    } else if (m_high || !m_pending.isEmpty()) {
        // A high surrogate still waiting and an odd byte still pending each become one U+FFFD. The
        // state is then cleared.
        const char16_t high = m_high;
        if (high) {
            const bool big = m_encoding == TextEncoding::Utf16BE;
            bad.append({out.size(), big ? QByteArray(1, char(high >> 8)) + char(high & 0xFF)
                                        : QByteArray(1, char(high & 0xFF)) + char(high >> 8)});
            out += QChar(0xFFFD);
        }
        if (!m_pending.isEmpty()) {
            bad.append({out.size(), m_pending});
            out += QChar(0xFFFD);
        }
    }
    m_pending.clear();
    m_high = 0;
}

int byteOrderMark(QByteArrayView head, TextEncoding *encoding)
{
    // Returns the mark's length and sets the encoding. Without a mark it returns 0 and leaves
    // *encoding as it was.
    if (head.startsWith("\xEF\xBB\xBF")) {
        *encoding = TextEncoding::Utf8;
        return 3;
    }
    if (head.startsWith("\xFF\xFE")) {
        *encoding = TextEncoding::Utf16LE;
        return 2;
    }
    if (head.startsWith("\xFE\xFF")) {
        *encoding = TextEncoding::Utf16BE;
        return 2;
    }
    return 0;
}

void EncodingGuess::feed(QByteArrayView bytes)
{
    // The NUL check stops once any NUL byte has been seen.
    if (!sawNul && std::memchr(bytes.data(), 0, size_t(bytes.size())))
        sawNul = true;
    // The decoded text only serves to count sequences and strays, so it is discarded for each
    // piece.
    m_scratch.clear();
    m_bad.clear();
    m_utf8.decode(bytes, m_scratch, m_bad);
}

TextEncoding EncodingGuess::result()
{
    // Finishing happens only once, so leftover bytes are counted as strays a single time however
    // often result() is called.
    if (!m_finished) {
        m_utf8.finish(m_scratch, m_bad);
        m_finished = true;
    }
    // UTF-8 wins unless strays outnumber complete multi-byte sequences. Pure ASCII has 0 strays
    // and gives UTF-8. Three sequences with two strays give UTF-8, and no sequences with five
    // strays give Windows-1251.
    return m_utf8.strays == 0 || m_utf8.sequences >= m_utf8.strays ? TextEncoding::Utf8 : TextEncoding::Windows1251;
}

QString undecodableText(const QList<QByteArray> &bytes, TextEncoding encoding)
{
    QStringList shown;
    for (const QByteArray &b : bytes) {
        // At most six byte groups are listed, and the rest are summed up by "…".
        if (shown.size() == 6) {
            shown << QStringLiteral("…");
            break;
        }
        QStringList hex;
        for (char c : b)
            hex << QStringLiteral("0x%1").arg(uint(uchar(c)), 2, 16, QLatin1Char('0')).toUpper().replace(QLatin1String("0X"), QLatin1String("0x"));
        shown << hex.join(QLatin1Char(' '));
    }
    // The singular wording is used when exactly one group is given, whatever the number of bytes
    // in it.
    return (bytes.size() == 1 ? QStringLiteral("байт %1 не является символом в кодировке %2")
                              : QStringLiteral("байты %1 не являются символами в кодировке %2"))
        .arg(shown.join(QStringLiteral(", ")), encodingName(encoding));
}

} // namespace kal
