#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <vector>

namespace kal {

// A small streaming reader of the XML of a workbook's large parts (a sheet, the shared
// strings): fed the inflated bytes chunk by chunk, it tells its handler of start tags, end
// tags and text, and keeps no more than one unfinished tag between chunks. It takes UTF-8
// only, refuses a document type declaration (entities are the five predefined ones and
// character references), checks that tags are balanced and names match, and skips comments
// and processing instructions. What it refuses is thrown as XmlMalformed.
struct XmlMalformed {
    QString reason; // Russian, e.g. "незакрытый тег"
};

class XmlScanner {
public:
    struct Handler {
        // name: the local name, without a prefix; attributes: the raw text after the name.
        virtual void start(QByteArrayView name, QByteArrayView attributes, bool empty) = 0;
        virtual void end(QByteArrayView name) = 0;
        // Text as written (entities not yet replaced), possibly in pieces; a CDATA section
        // comes escaped, so that every piece is decoded the same way.
        virtual void text(QByteArrayView raw) = 0;

    protected:
        ~Handler() = default;
    };

    explicit XmlScanner(Handler &handler) : m_handler(handler) {}
    void feed(QByteArrayView chunk);
    // The end of the document: throws when it stops inside a tag or an element.
    void finish();
    // Bytes of the document handled so far, the chunk being read included up to where it is.
    qint64 position() const { return m_consumed + m_at; }

    // The longest tag kept between chunks, the longest name and the deepest nesting taken.
    static constexpr qsizetype MaxTag = 1 << 20;
    static constexpr qsizetype MaxName = 1024;
    static constexpr int MaxDepth = 256;

private:
    qsizetype parse(const char *b, qsizetype n);
    qsizetype markup(const char *b, qsizetype i, qsizetype n);
    qsizetype continueComment(const char *b, qsizetype i, qsizetype n);
    qsizetype continueCData(const char *b, qsizetype i, qsizetype n);
    void startTag(const char *b, qsizetype from, qsizetype to);
    void endTag(const char *b, qsizetype from, qsizetype to);

    Handler &m_handler;
    QByteArray m_carry; // an unfinished tag from the last chunk
    enum class State { Text, Comment, CData } m_state = State::Text;
    QByteArray m_stack;             // the open elements' names, one after another
    std::vector<qsizetype> m_starts; // where each begins in m_stack
    int m_depth = 0;
    int m_marks = 0; // '-' or ']' just seen in a comment or CDATA section
    bool m_rootSeen = false, m_rootClosed = false;
    qint64 m_consumed = 0;
    qsizetype m_at = 0;
};

// The value of an attribute by its local name in the raw attribute text of a start tag; empty
// when absent. Throws XmlMalformed for attribute text that is not name="value" pairs.
QByteArrayView xmlAttribute(QByteArrayView attributes, QByteArrayView localName, bool *found = nullptr);

// Appends the text of raw XML character data (UTF-8 with entities and character references;
// line ends made "\n" as XML reads them). False for bytes that are no UTF-8 or a bad reference.
bool appendXmlText(QString &out, QByteArrayView raw);

// Replaces the "_xHHHH_" escapes a workbook writes for characters XML cannot carry.
void unescapeOoxml(QString &text);

} // namespace kal
