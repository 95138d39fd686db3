#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <climits>
#include <functional>
#include <utility>

namespace kal {

// Read problems listed for one file at most; past them a reader only counts.
constexpr int MaxReadProblems = 1000;

// Read problems by line, the first MaxReadProblems of them; the others counted.
class ReadProblems {
public:
    template <class Text>
    void add(int line, Text &&text)
    {
        if (m_list.size() < MaxReadProblems) {
            m_list.append({line, text()});
        } else {
            m_firstMore = m_more == 0 ? line : qMin(m_firstMore, line);
            ++m_more;
        }
    }
    void add(const ReadProblems &other);
    // In the order of their lines, with one more telling how many were left out.
    QList<std::pair<int, QString>> sorted() const;

private:
    QList<std::pair<int, QString>> m_list;
    qint64 m_more = 0;
    int m_firstMore = 0;
};

// RFC 4180 reader with a chosen separator: quoted fields may hold the separator,
// doubled quotes and line breaks. Returns the records; a trailing empty line is skipped.
QList<QStringList> parseCsv(const QString &text, QChar separator = QLatin1Char(';'));

// The same reading fed text piece by piece, for a file read as a stream. Each record goes to
// the handler with the line of the file it begins on (CR LF, CR and LF each end a line), empty
// ones too. A quote opens a quoted field only at the start of a field; text after its closing
// quote is kept.
class CsvParser {
public:
    using Record = std::function<void(QStringList &cells, int line)>;
    // A cell longer than cellCharacters is cut to its start, and a line's cells past lineCells
    // are dropped; either is a problem of its line.
    CsvParser(QChar separator, Record record, int cellCharacters = INT_MAX, int lineCells = INT_MAX);
    void feed(QStringView text);
    // The end of the text: a quote still open is a problem of the line it opened on, and its
    // field keeps only the rest of that line.
    void finish();
    // The line the next character belongs to.
    int line() const { return m_line; }
    const ReadProblems &problems() const { return m_problems; }

private:
    void append(const QChar *text, qsizetype n);
    void endField();
    void endRecord();

    QChar m_separator;
    Record m_record;
    int m_cellCharacters, m_lineCells;
    QStringList m_cells;
    QString m_field;
    bool m_inQuotes = false, m_quotePending = false, m_fieldStarted = false, m_fieldCut = false, m_lineCut = false;
    bool m_afterCR = false, m_quotedCR = false, m_atStart = true;
    int m_line = 1, m_recordLine = 1, m_quoteLine = 0;
    ReadProblems m_problems;
};

// The start of a text longer than a cell takes, as a cell keeps it: a few words and "…".
QString cellStart(const QString &text, int cellCharacters);

// The encodings of text files the program reads.
enum class TextEncoding { Utf8, Utf16LE, Utf16BE, Windows1251 };
QString encodingName(TextEncoding encoding);

// Decodes bytes in pieces (a character may be split between them). Each byte, or UTF-16
// unit, that is no character becomes U+FFFD; where it went in the text and what it was is
// recorded.
class TextDecoder {
public:
    struct Bad {
        qsizetype at; // in the text appended by the call that found it
        QByteArray bytes;
    };
    explicit TextDecoder(TextEncoding encoding);
    void decode(QByteArrayView bytes, QString &out, QList<Bad> &bad);
    void finish(QString &out, QList<Bad> &bad);
    // UTF-8 only: sequences of more than one byte read, and bytes that begin none.
    qint64 sequences = 0, strays = 0;

private:
    void decodeUtf8(QByteArrayView bytes, QString &out, QList<Bad> &bad);
    void decodeUtf16(QByteArrayView bytes, QString &out, QList<Bad> &bad);
    TextEncoding m_encoding;
    QByteArray m_pending; // an unfinished UTF-8 sequence, or an odd byte of UTF-16
    char16_t m_high = 0;  // a UTF-16 high surrogate waiting for its pair
};

// A byte order mark at the start of bytes: its encoding and length (0 when there is none).
int byteOrderMark(QByteArrayView head, TextEncoding *encoding);

// Guesses the encoding of text without a byte order mark, fed in pieces: UTF-8 unless the
// bytes that are no UTF-8 outnumber the characters of more than one byte that are, then
// Windows-1251 (which decodes nearly any byte). Tells whether it met a NUL byte, which text
// does not hold.
class EncodingGuess {
public:
    void feed(QByteArrayView bytes);
    TextEncoding result();
    bool sawNul = false;

private:
    TextDecoder m_utf8{TextEncoding::Utf8};
    QString m_scratch;
    QList<TextDecoder::Bad> m_bad;
    bool m_finished = false;
};

// The text of a read problem naming undecodable bytes, e.g. "байт 0xFF не является символом
// в кодировке UTF-8".
QString undecodableText(const QList<QByteArray> &bytes, TextEncoding encoding);

} // namespace kal
