#pragma once
#include <QString>
#include <QtGlobal>

namespace kal {

// One UTF-8 sequence at p with avail bytes there: its length with the code point in *cp; 0
// when the bytes there begin a sequence that does not end before avail; -1 when the first
// byte begins no well-formed sequence (a stray continuation byte, an overlong form, a
// surrogate, past U+10FFFF), so that it alone is undecodable.
inline int utf8Sequence(const uchar *p, qsizetype avail, char32_t *cp)
{
    const uchar c = p[0];
    if (c < 0x80) {
        *cp = c;
        return 1;
    }
    int length = 0;
    uchar low = 0x80, high = 0xBF; // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF)
        length = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0)
            low = 0xA0;
        else if (c == 0xED)
            high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0)
            low = 0x90;
        else if (c == 0xF4)
            high = 0x8F;
    } else
        return -1;
    char32_t v = c & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        if (k >= avail)
            return 0;
        const uchar b = p[k];
        if (k == 1 ? (b < low || b > high) : (b & 0xC0) != 0x80)
            return -1;
        v = (v << 6) | (b & 0x3F);
    }
    *cp = v;
    return length;
}

// A code point appended as one or two UTF-16 units.
inline void appendCodePoint(QString &out, char32_t cp)
{
    if (cp < 0x10000) {
        out += QChar(char16_t(cp));
    } else {
        out += QChar(QChar::highSurrogate(cp));
        out += QChar(QChar::lowSurrogate(cp));
    }
}

} // namespace kal
