#include "inioutline.h"

#include "ansicodec.h"

#include <QStringDecoder>

#include <cstdint>

namespace {

constexpr qsizetype kMaxValueLength = 2047;

bool IsBlank(QChar c) {
    return c == u' ' || c == u'\t';
}

QStringView TrimBlanks(QStringView text) {
    while (!text.isEmpty() && IsBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && IsBlank(text.back()))
        text.chop(1);
    return text;
}

// Length of the UTF-8 sequence starting at bytes[i], or 0 when it is not a well-formed one.
int Utf8SequenceLength(const QByteArray& bytes, qsizetype i) {
    const auto at = [&](qsizetype k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = at(i);
    int length = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    else
        return 0;
    if (i + length > bytes.size())
        return 0;
    for (int k = 1; k < length; ++k)
        if ((at(i + k) & 0xC0) != 0x80)
            return 0;
    return length;
}

} // namespace

TextEncoding DetectEncoding(const QByteArray& bytes) {
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return TextEncoding::Utf8WithBom;
    if (bytes.startsWith("\xFF\xFE"))
        return TextEncoding::Utf16LE;
    bool multiByte = false;
    for (qsizetype i = 0; i < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const int length = Utf8SequenceLength(bytes, i);
        if (length == 0)
            return TextEncoding::Windows1251;
        multiByte = true;
        i += length;
    }
    return multiByte ? TextEncoding::Utf8 : TextEncoding::Windows1251;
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
        // Only the one mark is dropped, as the store drops it; a second one is text.
        QStringDecoder decoder(QStringDecoder::Utf16LE,
                               QStringDecoder::Flag::Stateless |
                                   QStringDecoder::Flag::ConvertInitialBom);
        return decoder(bytes.sliced(2));
    }
    }
    return {};
}

QString FoldName(QStringView name) {
    QString folded;
    folded.reserve(name.size());
    for (const QChar c : name) {
        if (c.unicode() < 0x80) {
            folded.append(c.toLower());
            continue;
        }
        const QString lower = QString(c).toCaseFolded();
        const bool bothInCodePage =
            ToAnsi(QStringView(&c, 1)) != "?" && lower.size() == 1 && ToAnsi(lower) != "?";
        folded.append(bothInCodePage ? lower[0] : c);
    }
    return folded;
}

IniOutline::IniOutline(const QByteArray& bytes)
    : encoding_(DetectEncoding(bytes)), text_(DecodeText(bytes, encoding_)) {
    const QStringView text(text_);
    qsizetype pos = 0;
    while (pos < text.size()) {
        qsizetype end = pos;
        while (end < text.size() && text[end] != u'\r' && text[end] != u'\n')
            ++end;
        Line line;
        line.number = static_cast<int>(lines_.size()) + 1;
        line.start = pos;
        line.length = end - pos;
        pos = end;
        if (pos < text.size() && text[pos] == u'\r')
            ++pos;
        if (pos < text.size() && text[pos] == u'\n' && (pos == end || text[pos - 1] == u'\r'))
            ++pos;

        const QStringView trimmed = TrimBlanks(Text(line));
        const int index = static_cast<int>(lines_.size());
        if (trimmed.startsWith(u'[')) {
            line.kind = Kind::Header;
            if (!sections_.empty())
                sections_.back().endLine = index;
            const QStringView rest = trimmed.sliced(1);
            const qsizetype close = rest.indexOf(u']');
            Section section;
            section.name = TrimBlanks(close < 0 ? rest : rest.first(close)).toString();
            section.headerLine = index;
            section.firstBodyLine = index + 1;
            const auto [it, inserted] =
                sectionIndex_.try_emplace(FoldName(section.name), int(sections_.size()));
            section.duplicate = !inserted;
            sections_.push_back(std::move(section));
        } else if (const qsizetype equals = Text(line).indexOf(u'=');
                   equals >= 0 && !trimmed.startsWith(u';')) {
            line.kind = Kind::Key;
            line.valueStart = equals + 1;
        }
        lines_.push_back(line);
    }
    if (!sections_.empty())
        sections_.back().endLine = static_cast<int>(lines_.size());
    keyIndex_.resize(sections_.size());
}

QStringView IniOutline::Text(const Line& line) const {
    return QStringView(text_).sliced(line.start, line.length);
}

QStringView IniOutline::KeyName(const Line& line) const {
    return TrimBlanks(Text(line).first(line.valueStart - 1));
}

QStringView IniOutline::Value(const Line& line) const {
    return Text(line).sliced(line.valueStart);
}

int IniOutline::FindSection(QStringView name) const {
    const auto it = sectionIndex_.find(FoldName(name));
    return it == sectionIndex_.end() ? -1 : it->second;
}

int IniOutline::FindKey(int section, QStringView key) const {
    auto& index = keyIndex_[static_cast<size_t>(section)];
    const Section& found = sections_[static_cast<size_t>(section)];
    if (index.empty())
        for (int i = found.endLine - 1; i >= found.firstBodyLine; --i)
            if (lines_[static_cast<size_t>(i)].kind == Kind::Key)
                index[FoldName(KeyName(lines_[static_cast<size_t>(i)]))] = i;
    const auto it = index.find(FoldName(key));
    return it == index.end() ? -1 : it->second;
}

QString IniOutline::ValueOf(QStringView section, QStringView key) const {
    const int found = FindSection(section);
    const int line = found < 0 ? -1 : FindKey(found, key);
    return line < 0 ? QString() : Value(lines_[static_cast<size_t>(line)]).toString();
}

bool ParseStoreInteger(QStringView text, int& value) {
    text = text.first(std::min(text.size(), kMaxValueLength));
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && IsBlank(text[i]))
        ++i;
    if (i == n)
        return false;
    int base = 10;
    bool negative = false;
    if (text[i] == u'$' || text[i] == u'x' || text[i] == u'X') {
        base = 16;
        ++i;
    } else if (text[i] == u'0' && i + 1 < n && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    } else if (text[i] == u'+' || text[i] == u'-') {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == n)
        return false;
    std::uint64_t magnitude = 0;
    const std::uint64_t limit = base == 16 ? 0xFFFFFFFFu : (negative ? 2147483648u : 2147483647u);
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        int digit = -1;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        if (digit < 0)
            return false;
        magnitude =
            magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        if (magnitude > limit)
            return false;
    }
    if (base == 16)
        value = static_cast<int>(static_cast<std::uint32_t>(magnitude));
    else
        value = static_cast<int>(negative ? -static_cast<std::int64_t>(magnitude)
                                          : static_cast<std::int64_t>(magnitude));
    return true;
}
