#include "textencoding.h"

#include "ansicodec.h"
#include "inigrammar.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace {

// The code point of the well-formed UTF-8 sequence starting at bytes[i] and its length, or a
// length of 0 when none starts there.
int Utf8Sequence(const QByteArray& bytes, qsizetype i, char32_t* codePoint) {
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

TextEncoding DetectEncoding(const QByteArray& bytes) {
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return TextEncoding::Utf8WithBom;
    if (bytes.startsWith("\xFF\xFE"))
        return TextEncoding::Utf16LE;
    int sequences = 0;
    bool allCyrillic = true;
    for (qsizetype i = 0; i < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        char32_t codePoint = 0;
        const int length = Utf8Sequence(bytes, i, &codePoint);
        if (length == 0)
            return TextEncoding::Windows1251;
        ++sequences;
        allCyrillic = allCyrillic && IsCyrillicLetter(codePoint);
        i += length;
    }
    const bool sure = sequences >= kSequencesToBeSure || (sequences > 0 && allCyrillic);
    return sure ? TextEncoding::Utf8 : TextEncoding::Windows1251;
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
    // The mark is dropped here and written again; a second mark behind it is text.
    QStringDecoder decode(QStringConverter::Utf16LE, QStringConverter::Flag::ConvertInitialBom);
    const QString text = decode(bytes.sliced(2));
    return text.toUtf8();
}

QByteArray Utf8ToUtf16File(const QByteArray& text) {
    // QString::fromUtf8 would drop a mark that stands first in the text.
    QStringDecoder decode(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    QStringEncoder encode(QStringConverter::Utf16LE, QStringConverter::Flag::ConvertInitialBom);
    return QByteArray("\xFF\xFE", 2) + QByteArray(encode(QString(decode(text))));
}

void AppendEncoded(QStringView text, HeldEncoding encoding, std::string& out) {
    if (encoding == HeldEncoding::Ansi) {
        AppendAnsi(text, out);
        return;
    }
    const QByteArray bytes = text.toUtf8();
    out.append(bytes.constData(), static_cast<size_t>(bytes.size()));
}

QString DecodeValue(std::string_view value, HeldEncoding encoding) {
    constexpr size_t kMax = IniGrammar::kMaxValueLength;
    if (encoding == HeldEncoding::Ansi) {
        value = value.substr(0, kMax);
        return FromAnsi(QByteArrayView(value.data(), static_cast<qsizetype>(value.size())));
    }
    // Enough bytes for 2047 characters of up to three bytes each, and a cut-off one.
    value = value.substr(0, kMax * 3 + 4);
    // A mark at the start of a value is text: QString::fromUtf8 would drop it.
    QStringDecoder decode(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    const QString text = decode(QByteArrayView(value.data(), static_cast<qsizetype>(value.size())));
    return text.left(static_cast<qsizetype>(kMax));
}
