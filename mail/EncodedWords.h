#pragma once
// Header texts with RFC 2047 encoded words (=?charset?B?...?= and =?charset?Q?...?=).
#include <QByteArray>
#include <QString>

namespace bl::mail {

// The cost of one decodeHeaderText: the bytes passed over while looking for the marks of encoded
// words ('?', "?=" and blanks). Each of the three searches passes over the text about once, so this
// stays within three times the text's length however the text is made; searching anew from every
// '=' would make it grow with the square of the length.
struct HeaderTextWork {
    qsizetype bytesSearched = 0;
};

// The text of an unfolded header value with its encoded words decoded. Blanks between two adjacent
// encoded words are dropped, and adjacent words of one charset are joined before decoding, so a
// character split across two words (as some clients split UTF-8) comes out whole. Charsets are
// converted by decodeCharset (mail/Charset.h): KOI8-R, windows-1251, UTF-8 and the others; a word
// in an unknown charset, or whose bytes its charset does not allow, stays as it stands. Bytes
// outside encoded words are read as UTF-8 when they are valid UTF-8, otherwise as windows-1251, the
// code page of this program's correspondents. `work`, when given, grows by what the reading cost.
QString decodeHeaderText(const QByteArray& raw, HeaderTextWork* work = nullptr);

}  // namespace bl::mail
