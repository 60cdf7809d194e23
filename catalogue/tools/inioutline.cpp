#include "inioutline.h"

#include "ansicodec.h"
#include "inigrammar.h"
#include "namefolding.h"
#include "operationerror.h"

#include <QStringDecoder>

#include <algorithm>
#include <limits>
#include <string_view>

namespace {

constexpr int kBlockBits = 12; // line ends are counted for every 4 KiB

std::u16string_view View(QStringView text) {
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size())};
}

// A name as looked up, as the store takes it: each line break (CR LF, CR or LF) a blank, since
// none can stand in a name on disk, then blanks and tabs around it dropped.
QString AskedName(QStringView name) {
    QString blanked;
    blanked.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        if (c == u'\r' && i + 1 < name.size() && name[i + 1] == u'\n')
            ++i; // CR LF is one break
        blanked.append(c == u'\r' || c == u'\n' ? QChar(u' ') : c);
    }
    const std::u16string_view trimmed = IniGrammar::TrimBlanks(View(blanked));
    return QString(reinterpret_cast<const QChar*>(trimmed.data()),
                   static_cast<qsizetype>(trimmed.size()));
}

// Whether the unit at p ends a line: an LF, or a CR that no LF follows (CR LF is one end).
template <class Char> bool EndsLine(std::basic_string_view<Char> text, std::size_t p) {
    return text[p] == Char('\n') ||
           (text[p] == Char('\r') && (p + 1 == text.size() || text[p + 1] != Char('\n')));
}

} // namespace

QString FoldName(QStringView name) {
    return NameFolding::Fold(name, false);
}

TextEncoding CatalogueEncoding(const QByteArray& bytes) {
    // Text that is not UTF-8 throughout, or not enough of it to be sure, is not UTF-8 in any
    // part of it either: the outline is made only when the lines a reader sees may decide.
    const TextEncoding whole = DetectEncoding(bytes);
    if (whole != TextEncoding::Windows1251)
        return whole == TextEncoding::Utf8 ? IniOutline(bytes).Encoding() : whole;
    EncodingGuess guess;
    guess.Feed(bytes);
    return guess.Broken() ? IniOutline(bytes).Encoding() : TextEncoding::Windows1251;
}

template <class Each> void IniOutline::OnText(const Each& each) const {
    if (encoding_ == TextEncoding::Utf16LE)
        each(View(utf16_));
    else
        each(std::string_view(text_, size_));
}

IniOutline::IniOutline(QByteArray bytes, Reading reading) : encoding_(DetectEncoding(bytes)) {
    // Only a mark decides at once; text without one is first split as the programs read it.
    if (encoding_ == TextEncoding::Utf8 ||
        (reading == Reading::AsTheProgramsRead && encoding_ == TextEncoding::Utf8WithBom))
        encoding_ = TextEncoding::Windows1251;
    if (encoding_ == TextEncoding::Utf16LE) {
        utf16_ = DecodeText(bytes, encoding_);
        bytes = QByteArray();
    } else {
        bytes_ = std::move(bytes);
    }
    const qsizetype offset = encoding_ == TextEncoding::Utf8WithBom ? 3 : 0;
    const qsizetype size =
        encoding_ == TextEncoding::Utf16LE ? utf16_.size() : bytes_.size() - offset;
    if (size >= static_cast<qsizetype>(std::numeric_limits<std::uint32_t>::max()))
        throw OperationError(
            QStringLiteral("файл больше 4 ГиБ; такой каталог программа не читает"));
    text_ = bytes_.constData() + offset;
    size_ = static_cast<std::uint32_t>(size);

    const auto count = [&](auto text) {
        endsBefore_.reserve((text.size() >> kBlockBits) + 1);
        std::uint32_t ends = 0;
        for (std::size_t p = 0; p < text.size(); ++p) {
            if ((p & ((std::size_t{1} << kBlockBits) - 1)) == 0)
                endsBefore_.push_back(ends);
            if (EndsLine(text, p))
                ++ends;
        }
    };
    OnText(count);
    IndexSections();
    // The same bytes read as UTF-8 split into the same lines; only names fold otherwise.
    if (reading == Reading::Guessed && encoding_ == TextEncoding::Windows1251 &&
        GuessedEncoding() == TextEncoding::Utf8) {
        encoding_ = TextEncoding::Utf8;
        IndexSections();
    }
}

void IniOutline::IndexSections() {
    // The first copy of each name is found by its folded name, read again from the text. The
    // set has room for every header that differs from the one before it, but no more than a
    // file of distinct names of eight bytes a line could hold: a file of one header repeated
    // needs one place, not millions.
    std::size_t headers = 0;
    QString previous;
    firstHeader_ = size_;
    firstSections_ = OffsetSet();
    ForEachSection([&](const Section& section) {
        if (firstHeader_ == size_)
            firstHeader_ = section.header;
        QString name = SectionName(section);
        if (headers == 0 || name != previous)
            ++headers;
        previous = std::move(name);
    });
    firstSections_.Reserve(std::min<std::size_t>(headers, size_ / 8));
    ForEachSection([&](const Section& section) {
        const QString folded = Fold(SectionName(section));
        firstSections_.FindOrAdd(
            qHash(folded), section.header,
            [&](std::uint32_t header) { return Fold(Name(LineAt(header, 0))) == folded; },
            [&](std::uint32_t header) { return HashOfSection(header); });
    });
}

TextEncoding IniOutline::GuessedEncoding() const {
    if (encoding_ != TextEncoding::Windows1251) {
        return encoding_;
    }
    if (bytes_.startsWith("\xEF\xBB\xBF"))
        return TextEncoding::Utf8WithBom;
    const std::string_view text(text_, size_);
    // Most files are Windows-1251 Cyrillic: the first byte that no UTF-8 sequence holds
    // settles it, when it stands on a line that a reader sees.
    EncodingGuess whole;
    whole.Feed(QByteArrayView(text_, size_));
    if (whole.Result() == TextEncoding::Windows1251) {
        if (!whole.Broken())
            return TextEncoding::Windows1251;
        std::uint32_t start = static_cast<std::uint32_t>(whole.BrokenAt());
        while (start > 0 && !EndsLine(text, start - 1))
            --start;
        if (Seen(LineAt(start, 0)))
            return TextEncoding::Windows1251;
    }
    // Otherwise the lines that a reader sees decide: before every header, and in the first
    // section of each name, all but the second copies of its keys.
    EncodingGuess seen;
    const auto feed = [&](const Line& line) {
        seen.Feed(QByteArrayView(text_ + line.start, line.end - line.start));
    };
    for (Line line = First(); !Past(line) && line.start < firstHeader_; line = After(line))
        feed(line);
    ForEachSection([&](const Section& section) {
        if (seen.Broken() || !Counts(section))
            return;
        feed(Header(section));
        ForEachBodyLineWithFirst(section, [&](const Line& line, const std::optional<Line>& key) {
            if (!key || key->start == line.start)
                feed(line);
        });
    });
    return seen.Result();
}

std::optional<QString> IniOutline::HeaderBehindMark() const {
    constexpr std::string_view kMark = "\xEF\xBB\xBF";
    if (encoding_ != TextEncoding::Windows1251 || !bytes_.startsWith(kMark))
        return std::nullopt;
    const Line first = First();
    const std::string_view text(text_ + kMark.size(), first.end - kMark.size());
    const IniGrammar::LineShape<char> shape = IniGrammar::ShapeOf(text);
    if (shape.kind != IniGrammar::LineKind::Header)
        return std::nullopt;
    // Decoded as Decode decodes a name in that reading, which never starts where the text does.
    QStringDecoder decode(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    const QString name =
        decode(QByteArrayView(shape.name.data(), static_cast<qsizetype>(shape.name.size())));
    return NameFolding::Fold(name, false);
}

bool IniOutline::Seen(const Line& line) const {
    const std::string_view text(text_, size_);
    // The header above the line: lines are walked back one at a time.
    std::optional<Line> header;
    for (std::uint32_t start = line.start;;) {
        const Line above = LineAt(start, 0);
        if (above.kind == Kind::Header) {
            header = above;
            break;
        }
        if (start == 0)
            break;
        std::uint32_t p = start - 1;
        if (text[p] == '\n' && p > 0 && text[p - 1] == '\r')
            --p;
        while (p > 0 && !EndsLine(text, p - 1))
            --p;
        start = p;
    }
    if (!header)
        return true;
    const Section section{header->start, LineNumberAt(header->start)};
    if (!Counts(section))
        return false;
    if (line.kind != Kind::Key)
        return true;
    const std::optional<Line> first = FindKey(section, Name(line));
    return first && first->start == line.start;
}

std::size_t IniOutline::HashOfSection(std::uint32_t header) const {
    return qHash(Fold(Name(LineAt(header, 0))));
}

template <class Char> IniOutline::Line IniOutline::Shape(std::uint32_t start, int number) const {
    std::basic_string_view<Char> text;
    if constexpr (sizeof(Char) == 1)
        text = std::basic_string_view<Char>(text_, size_);
    else
        text = View(utf16_);
    const std::size_t end = IniGrammar::LineEnd(text, start);
    Line line;
    line.number = number;
    line.start = start;
    line.end = static_cast<std::uint32_t>(end);
    line.next = static_cast<std::uint32_t>(IniGrammar::NextLine(text, end));
    const std::basic_string_view<Char> body = text.substr(start, end - start);
    const IniGrammar::LineShape<Char> shape = IniGrammar::ShapeOf(body);
    if (shape.kind == IniGrammar::LineKind::Other)
        return line;
    line.kind = shape.kind == IniGrammar::LineKind::Header ? Kind::Header : Kind::Key;
    line.nameStart = static_cast<std::uint32_t>(shape.name.data() - text.data());
    line.nameEnd = line.nameStart + static_cast<std::uint32_t>(shape.name.size());
    if (line.kind == Kind::Key)
        line.valueStart = start + static_cast<std::uint32_t>(shape.valueStart);
    return line;
}

IniOutline::Line IniOutline::LineAt(std::uint32_t start, int number) const {
    if (start >= size_) {
        Line past;
        past.number = number;
        past.start = past.end = past.next = size_;
        return past;
    }
    return encoding_ == TextEncoding::Utf16LE ? Shape<char16_t>(start, number)
                                              : Shape<char>(start, number);
}

int IniOutline::LineNumberAt(std::uint32_t offset) const {
    // Walks of a section number their lines themselves: a number is looked up for a first
    // copy found again, usually the one looked up last.
    if (lastNumbered_ && lastNumbered_->first == offset)
        return lastNumbered_->second;
    const std::size_t block = offset >> kBlockBits;
    std::uint32_t ends = block < endsBefore_.size() ? endsBefore_[block] : 0;
    const auto count = [&](auto text) {
        for (std::size_t p = block << kBlockBits; p < offset; ++p)
            if (EndsLine(text, p))
                ++ends;
    };
    OnText(count);
    lastNumbered_.emplace(offset, static_cast<int>(ends) + 1);
    return lastNumbered_->second;
}

QString IniOutline::Decode(std::uint32_t from, std::uint32_t to) const {
    if (to <= from)
        return QString(QStringLiteral(""));
    switch (encoding_) {
    case TextEncoding::Windows1251:
        return FromAnsi(QByteArrayView(text_ + from, to - from));
    case TextEncoding::Utf8:
    case TextEncoding::Utf8WithBom: {
        // As the whole text decodes: a mark is dropped only where the text starts.
        QStringDecoder decode(QStringConverter::Utf8,
                              from == 0 ? QStringConverter::Flag::Default
                                        : QStringConverter::Flag::ConvertInitialBom);
        return decode(QByteArrayView(text_ + from, to - from));
    }
    case TextEncoding::Utf16LE:
        return QStringView(utf16_).sliced(from, to - from).toString();
    }
    return {};
}

QString IniOutline::Fold(QStringView name) const {
    return NameFolding::Fold(name, encoding_ == TextEncoding::Utf16LE);
}

std::optional<IniOutline::Section> IniOutline::FindSection(QStringView name) const {
    const QString folded = Fold(AskedName(name));
    const std::optional<std::uint32_t> header = firstSections_.Find(
        qHash(folded), [&](std::uint32_t start) { return Fold(Name(LineAt(start, 0))) == folded; });
    if (!header)
        return std::nullopt;
    return Section{*header, LineNumberAt(*header)};
}

IniOutline::Section IniOutline::FirstOfName(const Section& section) const {
    const QString folded = Fold(SectionName(section));
    const std::optional<std::uint32_t> header = firstSections_.Find(
        qHash(folded), [&](std::uint32_t start) { return Fold(Name(LineAt(start, 0))) == folded; });
    if (!header || *header == section.header)
        return section;
    return Section{*header, LineNumberAt(*header)};
}

bool IniOutline::Counts(const Section& section) const {
    return FirstOfName(section).header == section.header;
}

std::optional<IniOutline::Line> IniOutline::FindKey(const Section& section, QStringView key) const {
    const QString wanted = Fold(AskedName(key));
    for (Line line = After(Header(section)); !Past(line) && line.kind != Kind::Header;
         line = After(line))
        if (line.kind == Kind::Key && Fold(Name(line)) == wanted)
            return line;
    return std::nullopt;
}

QString IniOutline::ValueOf(QStringView section, QStringView key) const {
    const std::optional<Section> found = FindSection(section);
    const std::optional<Line> line = found ? FindKey(*found, key) : std::nullopt;
    return line ? Value(*line) : QString();
}
