#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <string>
#include <string_view>

// The encodings of an INI file's text. The files are Windows-1251, as the Windows ANSI
// functions write them under a Russian system locale; Notepad's "Unicode" files are UTF-16LE
// behind the mark FF FE; a text editor may also have saved one again as UTF-8.

// How the text of a file stands: the encodings a reader may meet.
enum class TextEncoding { Windows1251, Utf8, Utf8WithBom, Utf16LE };

// Guesses the encoding: a byte-order mark decides. Otherwise the text is UTF-8 only when every
// byte above ASCII belongs to a well-formed UTF-8 sequence and the sequences are enough to be
// sure: at least four of them, or all of them Cyrillic letters. Windows-1251 Cyrillic is almost
// never well-formed UTF-8, but a capital letter before a sign can be ("Ж№", C6 B9, is U+01B9):
// a file whose only text above ASCII is such a pair is Windows-1251. Anything else is
// Windows-1251, as the store reads it.
TextEncoding DetectEncoding(const QByteArray& bytes);

// The same guess made of a text given in pieces (the lines of a file that count, say), none
// behind a mark: each piece fed is looked at as DetectEncoding looks at a whole text, a
// sequence never taken to run from one piece into the next.
class EncodingGuess {
public:
    void Feed(QByteArrayView bytes);
    TextEncoding Result() const; // Utf8 or Windows1251
    // Whether a byte that belongs to no well-formed UTF-8 sequence was fed, and where it stood in
    // the piece that held it: the guess can no longer be UTF-8.
    bool Broken() const { return broken_; }
    qsizetype BrokenAt() const { return brokenAt_; }

private:
    int sequences_ = 0;
    bool allCyrillic_ = true;
    bool broken_ = false;
    qsizetype brokenAt_ = 0;
};

// The decoded text, without a byte-order mark; of a UTF-16LE file only the first mark is
// dropped, as the store drops it (a second one is text).
QString DecodeText(const QByteArray& bytes, TextEncoding encoding);

// How the store holds a file's text in memory: Windows-1251 bytes as in the file, or UTF-8
// for a file in UTF-16LE, whose characters Windows-1251 cannot all hold.
enum class HeldEncoding { Ansi, Utf8 };

bool IsUtf16File(QByteArrayView bytes);
// A UTF-16LE file's text (mark dropped) as UTF-8, and back to a file behind its mark. Every
// 16-bit unit comes back as it stood, a surrogate without its partner too (see AppendHeldUtf8).
QByteArray Utf16FileToUtf8(QByteArrayView bytes);
QByteArray Utf8ToUtf16File(const QByteArray& text);
// Text as a UTF-16LE file holds it, without the mark: unit for unit.
QByteArray Utf16LeBytes(QStringView text);

// UTF-16 text as the store holds it in UTF-8: a surrogate without its partner, which UTF-8
// has no form for, takes the three bytes its value would, so that a file written back holds
// every unit it held. FromHeldUtf8 reads them back unit for unit.
void AppendHeldUtf8(QStringView text, std::string& out);
QString FromHeldUtf8(QByteArrayView bytes);

// Text encoded as held, appended to out. In Windows-1251 a character it cannot hold becomes "?".
void AppendEncoded(QStringView text, HeldEncoding encoding, std::string& out);

// A value as a read gives it: decoded, cut to IniGrammar::kMaxValueLength characters.
QString DecodeValue(std::string_view value, HeldEncoding encoding);
