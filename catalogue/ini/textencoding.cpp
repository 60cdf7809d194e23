#include "textencoding.h"

#include "ansicodec.h"
#include "inigrammar.h"

#include <QStringDecoder>

namespace {

// The code point of the well-formed UTF-8 sequence starting at bytes[i] and its length, or a
// length of 0 when none starts there.
int Utf8Sequence(QByteArrayView bytes, qsizetype i, char32_t* codePoint) {
    const auto at = [&](qsizetype k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = at(i);
    int length = 0;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > bytes.size())
        return 0;
    for (int k = 1; k < length; ++k) {
        if ((at(i + k) & 0xC0) != 0x80)
            return 0;
        value = value << 6 | (at(i + k) & 0x3F);
    }
    *codePoint = value;
    return length;
}

bool IsCyrillicLetter(char32_t c) {
    return (c >= 0x0410 && c <= 0x044F) || c == 0x0401 || c == 0x0451;
}

// A few sequences of other characters can be Windows-1251 by chance; this many cannot.
constexpr int kSequencesToBeSure = 4;

} // namespace

void EncodingGuess::Feed(QByteArrayView bytes) {
    if (broken_)
        return;
    for (qsizetype i = 0; i < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        char32_t codePoint = 0;
        const int length = Utf8Sequence(bytes, i, &codePoint);
        if (length == 0) {
            broken_ = true;
            brokenAt_ = i;
            return;
        }
        ++sequences_;
        allCyrillic_ = allCyrillic_ && IsCyrillicLetter(codePoint);
        i += length;
    }
}

TextEncoding EncodingGuess::Result() const {
    const bool sure = sequences_ >= kSequencesToBeSure || (sequences_ > 0 && allCyrillic_);
    return !broken_ && sure ? TextEncoding::Utf8 : TextEncoding::Windows1251;
}

TextEncoding DetectEncoding(const QByteArray& bytes) {
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return TextEncoding::Utf8WithBom;
    if (bytes.startsWith("\xFF\xFE"))
        return TextEncoding::Utf16LE;
    EncodingGuess guess;
    guess.Feed(bytes);
    return guess.Result();
}

QString DecodeText(const QByteArray& bytes, TextEncoding encoding) {
    switch (encoding) {
    case TextEncoding::Windows1251:
        return FromAnsi(bytes);
    case TextEncoding::Utf8:
        return QString::fromUtf8(bytes);
    case TextEncoding::Utf8WithBom:
        return QString::fromUtf8(bytes.sliced(3));
    case TextEncoding::Utf16LE: {
        // As the store decodes it: an odd last byte is no character.
        QStringDecoder decoder(QStringDecoder::Utf16LE, QStringDecoder::Flag::ConvertInitialBom);
        return decoder(bytes.sliced(2));
    }
    }
    return {};
}

bool IsUtf16File(QByteArrayView bytes) {
    return bytes.startsWith("\xFF\xFE");
}

QByteArray Utf16FileToUtf8(QByteArrayView bytes) {
    // The mark is dropped here and written again; a second mark behind it is text. An odd last
    // byte is no character, as the store decodes it.
    const QByteArrayView body = bytes.sliced(2);
    QString units(body.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < units.size(); ++i)
        units[i] = QChar(static_cast<char16_t>(static_cast<unsigned char>(body[2 * i]) |
                                               static_cast<unsigned char>(body[2 * i + 1]) << 8));
    std::string held;
    AppendHeldUtf8(units, held);
    return QByteArray(held.data(), static_cast<qsizetype>(held.size()));
}

QByteArray Utf8ToUtf16File(const QByteArray& text) {
    return QByteArray("\xFF\xFE", 2) + Utf16LeBytes(FromHeldUtf8(text));
}

QByteArray Utf16LeBytes(QStringView text) {
    QByteArray bytes;
    bytes.reserve(text.size() * 2);
    for (const QChar unit : text) {
        bytes.append(static_cast<char>(unit.unicode() & 0xFF));
        bytes.append(static_cast<char>(unit.unicode() >> 8));
    }
    return bytes;
}

void AppendHeldUtf8(QStringView text, std::string& out) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i].unicode(), text[i + 1].unicode());
            ++i;
        }
        // A surrogate without its partner takes the three bytes its value would: no other
        // sequence gives them, so it is read back as the unit it was.
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | c >> 6));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | c >> 12));
            out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | c >> 18));
            out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
}

QString FromHeldUtf8(QByteArrayView bytes) {
    QString text;
    text.reserve(bytes.size());
    const auto at = [&](qsizetype k) { return static_cast<unsigned char>(bytes[k]); };
    for (qsizetype i = 0; i < bytes.size();) {
        const unsigned char lead = at(i);
        int length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        char32_t c = length == 1   ? lead
                     : length == 2 ? lead & 0x1F
                     : length == 3 ? lead & 0x0F
                                   : lead & 0x07;
        for (int k = 1; k < length; ++k) {
            if (i + k >= bytes.size() || (at(i + k) & 0xC0) != 0x80) {
                length = 0;
                break;
            }
            c = c << 6 | (at(i + k) & 0x3F);
        }
        // Held text is only ever made by AppendHeldUtf8; a broken sequence can stand only where
        // a value was cut, and reads as the replacement character.
        if (length == 0 || c > 0x10FFFF) {
            text.append(QChar::ReplacementCharacter);
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            text.append(QChar(QChar::highSurrogate(c)));
            text.append(QChar(QChar::lowSurrogate(c)));
        } else {
            text.append(QChar(static_cast<char16_t>(c)));
        }
        i += length;
    }
    return text;
}

void AppendEncoded(QStringView text, HeldEncoding encoding, std::string& out) {
    if (encoding == HeldEncoding::Ansi) {
        AppendAnsi(text, out);
        return;
    }
    AppendHeldUtf8(text, out);
}

QString DecodeValue(std::string_view value, HeldEncoding encoding) {
    constexpr size_t kMax = IniGrammar::kMaxValueLength;
    if (encoding == HeldEncoding::Ansi) {
        value = value.substr(0, kMax);
        return FromAnsi(QByteArrayView(value.data(), static_cast<qsizetype>(value.size())));
    }
    // Enough bytes for 2047 characters of up to three bytes each, and a cut-off one.
    value = value.substr(0, kMax * 3 + 4);
    // A mark at the start of a value is text, and stays.
    const QString text =
        FromHeldUtf8(QByteArrayView(value.data(), static_cast<qsizetype>(value.size())));
    return text.left(static_cast<qsizetype>(kMax));
}
