/*
 * A push XML scanner: feed takes a document in chunks of any size, parse walks text and markup,
 * and the handler's start, end and text get local names, the raw attribute text and raw text
 * bytes. A construct cut by a chunk's end is kept in m_carry and completed from the next chunk,
 * while comments and CDATA sections run on across chunks through m_state and m_marks. Nesting is
 * checked against m_stack, which holds the open names back to back with their offsets in m_starts,
 * along with one root, no text outside it, no "<!" declarations and limits on tag length, name
 * length and depth; any breach throws XmlMalformed. finish must follow the last chunk, and
 * xmlAttribute, appendXmlText and unescapeOoxml decode what the handler was given.
 */
#include "xmlscan.h"
#include "utf8.h"
#include <cstring>

namespace kal {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

[[noreturn]] void malformed(const char *reason) { throw XmlMalformed{QString::fromUtf8(reason)}; }

// Drops a namespace prefix, so "x:sheetData" and "sheetData" both give "sheetData"; handlers
// therefore match elements regardless of prefix.
QByteArrayView localName(QByteArrayView name)
{
    const qsizetype colon = name.lastIndexOf(':');
    return colon < 0 ? name : name.sliced(colon + 1);
}

// Searches only [from, n) and returns null when that range is empty, so memchr is never given a
// negative length.
const char *find(const char *b, qsizetype from, qsizetype n, char c)
{
    return from < n ? static_cast<const char *>(std::memchr(b + from, c, size_t(n - from))) : nullptr;
}

} // namespace

void XmlScanner::feed(QByteArrayView chunk)
{
    const char *data = chunk.data();
    const qsizetype n = chunk.size();
    qsizetype p = 0;
    // A tag cut by the last chunk is finished first: usually it ends at the next '>'; when it
    // does not (a '>' inside a quoted value), the rest of the chunk is taken, so that no tag
    // is looked through more than twice a chunk.
    for (bool first = true; !m_carry.isEmpty() && p < n; first = false) {
        // Only the first pass looks for '>'; a later pass means the '>' was quoted, so the whole
        // rest of the chunk is appended and parse decides.
        const char *gt = first ? find(data, p, n, '>') : nullptr;
        const qsizetype upto = gt ? gt - data + 1 : n;
        m_carry.append(data + p, upto - p);
        p = upto;
        if (m_carry.size() > MaxTag)
            malformed("слишком длинный тег");
        // parse consumes whole constructs only; what it leaves stays in m_carry for the next pass
        // or chunk.
        const qsizetype used = parse(m_carry.constData(), m_carry.size());
        m_carry.remove(0, used);
    }
    if (p < n) {
        const qsizetype used = parse(data + p, n - p);
        // The unfinished construct at the chunk's end is copied, since the chunk's bytes are not
        // kept after feed returns.
        if (used < n - p) {
            if (n - p - used > MaxTag)
                malformed("слишком длинный тег");
            m_carry = QByteArray(data + p + used, n - p - used);
        }
    }
    // m_at is an offset into the buffer being parsed, so it is reset once that buffer is gone.
    m_consumed += n;
    m_at = 0;
}

void XmlScanner::finish()
{
    // Ending inside a comment or CDATA, with a cut tag carried, or with elements still open all
    // count as a cut-off document.
    if (m_state != State::Text || !m_carry.isEmpty() || m_depth != 0)
        malformed("документ оборван");
    if (!m_rootSeen)
        malformed("документ пуст");
}

// Returns how many bytes were used: all of them, or up to the '<' of a construct that does not end
// before n. A run of text may reach the handler in several pieces when it spans chunks.
qsizetype XmlScanner::parse(const char *b, qsizetype n)
{
    qsizetype i = 0;
    while (i < n) {
        m_at = i;
        if (m_state == State::Comment) {
            i = continueComment(b, i, n);
            continue;
        }
        if (m_state == State::CData) {
            i = continueCData(b, i, n);
            continue;
        }
        const char *lt = find(b, i, n, '<');
        const qsizetype j = lt ? lt - b : n;
        if (j > i) {
            if (m_depth > 0)
                m_handler.text(QByteArrayView(b + i, j - i));
            else
                for (qsizetype k = i; k < j; ++k)
                    if (!isSpace(b[k]))
                        malformed("текст вне корневого элемента");
        }
        if (!lt)
            return n;
        const qsizetype k = markup(b, j, n);
        if (k < 0)
            return j;
        i = k;
    }
    return n;
}

// The construct that starts with the '<' at i: the index past it, or -1 when it does not end
// before n.
qsizetype XmlScanner::markup(const char *b, qsizetype i, qsizetype n)
{
    // A '<' as the last byte cannot be classified yet, so it waits for more data.
    if (i + 1 >= n)
        return -1;
    const char second = b[i + 1];
    if (second == '/') {
        const char *gt = find(b, i + 2, n, '>');
        if (!gt)
            return -1;
        endTag(b, i + 2, gt - b);
        return gt - b + 1;
    }
    if (second == '?') {
        // The q - b >= i + 3 test keeps the '?' of "<?" itself from closing it: in "<?>" the '>'
        // is at i + 2 and is skipped.
        for (const char *q = find(b, i + 2, n, '>'); q; q = find(b, q - b + 1, n, '>'))
            if (q[-1] == '?' && q - b >= i + 3)
                return q - b + 1;
        return -1;
    }
    if (second == '!') {
        static constexpr char comment[] = "<!--", cdata[] = "<![CDATA[";
        const qsizetype have = n - i;
        // Comparing only the bytes available lets a prefix such as "<!-" at a chunk's end wait for
        // more instead of being rejected.
        if (std::memcmp(b + i, comment, size_t(qMin<qsizetype>(have, 4))) == 0) {
            if (have < 4)
                return -1;
            m_state = State::Comment;
            m_marks = 0;
            return continueComment(b, i + 4, n);
        }
        if (std::memcmp(b + i, cdata, size_t(qMin<qsizetype>(have, 9))) == 0) {
            if (have < 9)
                return -1;
            if (m_depth == 0)
                malformed("текст вне корневого элемента");
            m_state = State::CData;
            m_marks = 0;
            return continueCData(b, i + 9, n);
        }
        malformed("объявление типа документа не допускается");
    }
    // A start tag: its end is the first '>' outside quoted attribute values.
    qsizetype q = i + 1;
    for (;;) {
        while (q < n && b[q] != '>' && b[q] != '"' && b[q] != '\'')
            ++q;
        if (q >= n)
            return -1;
        if (b[q] == '>')
            break;
        const char *close = find(b, q + 1, n, b[q]);
        if (!close)
            return -1;
        q = close - b + 1;
    }
    startTag(b, i + 1, q);
    return q + 1;
}

// m_marks counts consecutive '-' and survives between chunks, so a "--" split across two chunks
// still ends the comment. It starts at zero after "<!--", so "<!-->" does not close.
qsizetype XmlScanner::continueComment(const char *b, qsizetype i, qsizetype n)
{
    for (qsizetype q = i; q < n; ++q) {
        const char c = b[q];
        if (c == '>' && m_marks >= 2) {
            m_state = State::Text;
            return q + 1;
        }
        m_marks = c == '-' ? m_marks + 1 : 0;
    }
    return n;
}

// CDATA text goes to the handler escaped, so that it reads like any other text. Closing
// brackets are held back until it is known whether they end the section.
qsizetype XmlScanner::continueCData(const char *b, qsizetype i, qsizetype n)
{
    // Each call sends at most one piece; any trailing ']' still in m_marks at the chunk's end are
    // emitted by the next call, or dropped as the "]]" of the closing "]]>".
    QByteArray piece;
    auto brackets = [&](int count) {
        for (int k = 0; k < count; ++k)
            piece += ']';
    };
    qsizetype q = i;
    for (; q < n; ++q) {
        const char c = b[q];
        if (c == ']') {
            ++m_marks;
            continue;
        }
        if (c == '>' && m_marks >= 2) {
            // Of the held brackets, the last two belong to "]]>": "]]]>" gives one ']' to the
            // text.
            brackets(m_marks - 2);
            m_marks = 0;
            m_state = State::Text;
            ++q;
            break;
        }
        brackets(m_marks);
        m_marks = 0;
        // '&' and '<' are escaped so that appendXmlText later turns them back into themselves
        // instead of reading them as references.
        if (c == '&')
            piece += "&amp;";
        else if (c == '<')
            piece += "&lt;";
        else
            piece += c;
    }
    if (!piece.isEmpty())
        m_handler.text(piece);
    return q;
}

// [from, to) lies between '<' and '>'; the attribute text after the name goes to the handler
// unparsed.
void XmlScanner::startTag(const char *b, qsizetype from, qsizetype to)
{
    bool empty = false;
    if (to > from && b[to - 1] == '/') {
        empty = true;
        --to;
    }
    qsizetype nameEnd = from;
    while (nameEnd < to && !isSpace(b[nameEnd]))
        ++nameEnd;
    if (nameEnd == from)
        malformed("тег без имени");
    if (nameEnd - from > MaxName)
        malformed("слишком длинное имя тега");
    // Once the root has closed, any further start tag is rejected.
    if (m_rootClosed)
        malformed("второй корневой элемент");
    const QByteArrayView name(b + from, nameEnd - from);
    if (!empty) {
        if (m_depth >= MaxDepth)
            malformed("слишком глубокая вложенность элементов");
        // An empty element is never pushed, so it needs no end tag. When it is at depth 0 it is
        // the whole root and closes it.
        m_starts.push_back(m_stack.size());
        m_stack.append(name.data(), name.size());
        ++m_depth;
    }
    m_rootSeen = true;
    if (empty && m_depth == 0)
        m_rootClosed = true;
    m_handler.start(localName(name), QByteArrayView(b + nameEnd, to - nameEnd), empty);
}

void XmlScanner::endTag(const char *b, qsizetype from, qsizetype to)
{
    while (to > from && isSpace(b[to - 1]))
        --to;
    const QByteArrayView name(b + from, to - from);
    if (m_depth == 0)
        malformed("лишний закрывающий тег");
    const qsizetype start = m_starts.back();
    // The full qualified name is compared, prefix included, with the innermost open name.
    if (QByteArrayView(m_stack.constData() + start, m_stack.size() - start) != name)
        malformed("закрывающий тег не соответствует открывающему");
    m_stack.truncate(start);
    m_starts.pop_back();
    if (--m_depth == 0)
        m_rootClosed = true;
    m_handler.end(localName(name));
}

// Returns the raw value of the first attribute whose local name is wanted, with references
// undecoded, or an empty view with *found false. xmlns declarations are skipped. Only the
// attributes before a match are checked for syntax.
QByteArrayView xmlAttribute(QByteArrayView a, QByteArrayView wanted, bool *found)
{
    if (found)
        *found = false;
    const qsizetype n = a.size();
    qsizetype i = 0;
    for (;;) {
        while (i < n && isSpace(a[i]))
            ++i;
        if (i >= n)
            return {};
        const qsizetype nameStart = i;
        while (i < n && !isSpace(a[i]) && a[i] != '=')
            ++i;
        const QByteArrayView name = a.sliced(nameStart, i - nameStart);
        while (i < n && isSpace(a[i]))
            ++i;
        if (i >= n || a[i] != '=' || name.isEmpty())
            malformed("неверный атрибут");
        ++i;
        while (i < n && isSpace(a[i]))
            ++i;
        if (i >= n || (a[i] != '"' && a[i] != '\''))
            malformed("неверный атрибут");
        const char quote = a[i++];
        const qsizetype close = a.indexOf(quote, i);
        if (close < 0)
            malformed("неверный атрибут");
        const QByteArrayView value = a.sliced(i, close - i);
        i = close + 1;
        if (name == "xmlns" || name.startsWith("xmlns:"))
            continue;
        if (localName(name) == wanted) {
            if (found)
                *found = true;
            return value;
        }
    }
}

namespace {

// An entity or character reference at raw[i] == '&': its end past ';', or -1.
qsizetype reference(QByteArrayView raw, qsizetype i, QString &out)
{
    // A reference must end within 16 bytes of '&'; anything else, including an unknown name, makes
    // the text invalid.
    const qsizetype semi = raw.indexOf(';', i + 1);
    if (semi < 0 || semi - i > 16)
        return -1;
    const QByteArrayView name = raw.sliced(i + 1, semi - i - 1);
    if (name == "lt")
        out += QLatin1Char('<');
    else if (name == "gt")
        out += QLatin1Char('>');
    else if (name == "amp")
        out += QLatin1Char('&');
    else if (name == "quot")
        out += QLatin1Char('"');
    else if (name == "apos")
        out += QLatin1Char('\'');
    else if (name.size() >= 2 && name[0] == '#') {
        // Only a lowercase 'x' marks hex: "&#x41;" and "&#65;" both give 'A'.
        const bool hex = name[1] == 'x';
        const QByteArrayView digits = name.sliced(hex ? 2 : 1);
        if (digits.isEmpty())
            return -1;
        char32_t v = 0;
        for (char d : digits) {
            int digit = -1;
            if (d >= '0' && d <= '9')
                digit = d - '0';
            else if (hex && d >= 'a' && d <= 'f')
                digit = d - 'a' + 10;
            else if (hex && d >= 'A' && d <= 'F')
                digit = d - 'A' + 10;
            if (digit < 0)
                return -1;
            v = v * (hex ? 16 : 10) + char32_t(digit);
            // Checked after each digit, so a long digit string cannot overflow v.
            if (v > 0x10FFFF)
                return -1;
        }
        // Rejects code points that are not allowed in XML text: zero, surrogate halves, U+FFFE and
        // U+FFFF.
        if (v == 0 || (v >= 0xD800 && v <= 0xDFFF) || v == 0xFFFE || v == 0xFFFF)
            return -1;
        appendCodePoint(out, v);
    } else
        return -1;
    return semi + 1;
}

} // namespace

// Decodes raw text bytes into out, with references resolved, UTF-8 checked and CR or CRLF turned
// into LF. On false, out may already hold the part decoded before the fault.
bool appendXmlText(QString &out, QByteArrayView raw)
{
    const qsizetype n = raw.size();
    const uchar *p = reinterpret_cast<const uchar *>(raw.data());
    qsizetype plain = 0; // ASCII without '&' or CR: copied as it is
    // A leading run of plain ASCII is appended at once as Latin-1, which gives the same characters
    // for bytes below 0x80.
    while (plain < n && p[plain] < 0x80 && p[plain] != '&' && p[plain] != '\r')
        ++plain;
    out.append(QLatin1StringView(raw.data(), plain));
    for (qsizetype i = plain; i < n;) {
        const uchar c = p[i];
        if (c == '&') {
            i = reference(raw, i, out);
            if (i < 0)
                return false;
        } else if (c == '\r') {
            out += QLatin1Char('\n');
            i += (i + 1 < n && p[i + 1] == '\n') ? 2 : 1;
        } else if (c < 0x80) {
            out += QLatin1Char(char(c));
            ++i;
        } else {
            char32_t cp = 0;
            const int length = utf8Sequence(p + i, n - i, &cp);
            if (length <= 0)
                return false;
            appendCodePoint(out, cp);
            i += length;
        }
    }
    return true;
}

// Replaces each seven-character "_xHHHH_" with the UTF-16 unit it names, so "a_x0041_b" becomes
// "aAb"; a malformed sequence is kept as it stands, and the search resumes two characters on.
void unescapeOoxml(QString &text)
{
    qsizetype i = text.indexOf(QLatin1String("_x"));
    if (i < 0)
        return;
    auto hexDigit = [](QChar c) {
        const char16_t u = c.unicode();
        return u >= '0' && u <= '9' ? u - '0' : u >= 'a' && u <= 'f' ? u - 'a' + 10 : u >= 'A' && u <= 'F' ? u - 'A' + 10 : -1;
    };
    QString out;
    out.reserve(text.size());
    qsizetype copied = 0;
    // A match needs seven characters, so an "_x" within six of the end ends the loop.
    for (; i >= 0 && i + 7 <= text.size(); i = text.indexOf(QLatin1String("_x"), i)) {
        int v = 0;
        bool ok = text[i + 6] == QLatin1Char('_');
        for (qsizetype k = i + 2; ok && k < i + 6; ++k) {
            const int d = hexDigit(text[k]);
            ok = d >= 0;
            v = v * 16 + d;
        }
        if (!ok) {
            i += 2;
            continue;
        }
        out.append(QStringView(text).sliced(copied, i - copied));
        out += QChar(char16_t(v));
        i += 7;
        copied = i;
    }
    // Nothing was replaced, so the text stays as it is and out is discarded.
    if (copied == 0)
        return;
    out.append(QStringView(text).sliced(copied));
    text = out;
}

} // namespace kal
