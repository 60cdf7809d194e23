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

// The decoded text, without a byte-order mark; of a UTF-16LE file only the first mark is
// dropped, as the store drops it (a second one is text).
QString DecodeText(const QByteArray& bytes, TextEncoding encoding);

// How the store holds a file's text in memory: Windows-1251 bytes as in the file, or UTF-8
// for a file in UTF-16LE, whose characters Windows-1251 cannot all hold.
enum class HeldEncoding { Ansi, Utf8 };

bool IsUtf16File(QByteArrayView bytes);
// A UTF-16LE file's text (mark dropped) as UTF-8, and back to a file behind its mark.
QByteArray Utf16FileToUtf8(QByteArrayView bytes);
QByteArray Utf8ToUtf16File(const QByteArray& text);

// Text encoded as held, appended to out. In Windows-1251 a character it cannot hold becomes "?".
void AppendEncoded(QStringView text, HeldEncoding encoding, std::string& out);

// A value as a read gives it: decoded, cut to IniGrammar::kMaxValueLength characters.
QString DecodeValue(std::string_view value, HeldEncoding encoding);
