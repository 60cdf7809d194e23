#include "ansicodec.h"

#include <array>

namespace {

// Code points of the bytes 0x80-0xBF; 0xC0-0xFF are U+0410-U+044F in order. 0x98 is
// undefined in Windows-1251 and maps to U+0098, as the Windows conversion maps it.
constexpr std::array<char16_t, 64> kHighHalf = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F, // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, // B8
};

char16_t DecodeByte(unsigned char byte) {
    if (byte < 0x80)
        return byte;
    if (byte >= 0xC0)
        return static_cast<char16_t>(0x0410 + (byte - 0xC0));
    return kHighHalf[byte - 0x80];
}

// Reverse of DecodeByte for the characters above ASCII, built once.
struct EncodeTable {
    std::array<unsigned char, 0x10000> bytes{};
    EncodeTable() {
        for (int byte = 0x80; byte <= 0xFF; ++byte)
            bytes[DecodeByte(static_cast<unsigned char>(byte))] = static_cast<unsigned char>(byte);
    }
};

} // namespace

QString FromAnsi(QByteArrayView bytes) {
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char byte : bytes)
        *out++ = QChar(DecodeByte(static_cast<unsigned char>(byte)));
    return text;
}

namespace {

template <typename Bytes> void EncodeInto(QStringView text, Bytes& bytes) {
    static const EncodeTable table;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (unit < 0x80) {
            bytes.push_back(static_cast<char>(unit));
            continue;
        }
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() &&
            QChar::isLowSurrogate(text[i + 1].unicode()))
            ++i; // one "?" for the whole code point
        const unsigned char byte = table.bytes[unit];
        bytes.push_back(byte != 0 ? static_cast<char>(byte) : '?');
    }
}

} // namespace

QByteArray ToAnsi(QStringView text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    EncodeInto(text, bytes);
    return bytes;
}

void AppendAnsi(QStringView text, std::string& out) {
    out.reserve(out.size() + static_cast<size_t>(text.size()));
    EncodeInto(text, out);
}
