#include "cataloguecheck.h"

#include "cataloguelayout.h"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_set>

namespace {

QString Range(const QString& prefix, std::pair<int, int> range) {
    if (range.first == range.second)
        return prefix + QString::number(range.first);
    return prefix + QString::number(range.first) + QStringLiteral("–") + prefix +
           QString::number(range.second);
}

class Checker {
public:
    // Rules: every broken rule. Hidden: what no window lists. Unpublishable: what members
    // would miss of what the file holds: the encoding, counts that are no number, and what
    // the counts hide.
    enum class Findings { Rules, Hidden, Unpublishable };

    explicit Checker(const IniOutline& outline) : outline_(outline) {}

    std::vector<CatalogueProblem> Run(Findings findings) {
        findings_ = findings;
        if (findings != Findings::Hidden)
            CheckEncoding();
        if (findings == Findings::Rules)
            CheckDuplicates();
        if (findings == Findings::Unpublishable)
            CheckIsCatalogue();
        const std::vector<ItemSectionRef> items = ItemSectionsOf(outline_);
        CheckItemCount(items);
        const std::unordered_set<QString> globalTags = CheckGlobalTags();
        for (const ItemSectionRef& item : items)
            if (item.listed)
                CheckItem(item, globalTags);
        std::stable_sort(problems_.begin(), problems_.end(),
                         [](const auto& a, const auto& b) { return a.line < b.line; });
        return std::move(problems_);
    }

private:
    int LineNumber(int lineIndex) const {
        return lineIndex < 0 ? 0 : outline_.Lines()[static_cast<size_t>(lineIndex)].number;
    }
    QString SectionName(int section) const {
        return outline_.Sections()[static_cast<size_t>(section)].name;
    }
    void Report(int lineIndex, const QString& section, const QString& key, const QString& text) {
        if (findings_ == Findings::Rules)
            problems_.push_back({LineNumber(lineIndex), section, key, text});
    }
    // A broken rule that also leaves members with less than the file holds.
    void ReportUnreadable(int lineIndex, const QString& section, const QString& key,
                          const QString& text) {
        if (findings_ != Findings::Hidden)
            problems_.push_back({LineNumber(lineIndex), section, key, text});
    }
    void ReportHidden(int lineIndex, const QString& section, const QString& key,
                      const QString& text) {
        if (findings_ != Findings::Rules)
            problems_.push_back({LineNumber(lineIndex), section, key, text});
    }
    QString ValueAt(int lineIndex) const {
        return outline_.Value(outline_.Lines()[size_t(lineIndex)]).toString();
    }

    void CheckEncoding() {
        // The programs read a file behind the UTF-16LE mark as UTF-16LE and keep it so; UTF-8
        // they would take for Windows-1251.
        switch (outline_.Encoding()) {
        case TextEncoding::Windows1251:
        case TextEncoding::Utf16LE:
            return;
        case TextEncoding::Utf8:
        case TextEncoding::Utf8WithBom:
            ReportUnreadable(
                -1, {}, {},
                QStringLiteral("файл сохранён в UTF-8, а каталог читается в Windows-1251"));
            return;
        }
    }

    // A file with neither the catalogue's own section nor an item section is some other file:
    // published, it would leave members an empty list.
    void CheckIsCatalogue() {
        const auto& sections = outline_.Sections();
        const bool catalogue = std::any_of(sections.begin(), sections.end(), [](const auto& s) {
            const QString name = FoldName(s.name);
            return name == kGlobal || ItemNumberOf(name).has_value();
        });
        if (!catalogue)
            problems_.push_back({0,
                                 {},
                                 {},
                                 QStringLiteral("это не каталог: нет ни раздела [global], ни "
                                                "разделов предметов")});
    }

    void CheckDuplicates() {
        const auto& sections = outline_.Sections();
        const auto& lines = outline_.Lines();
        for (size_t s = 0; s < sections.size(); ++s) {
            const IniOutline::Section& section = sections[s];
            if (section.duplicate) {
                const int first = outline_.FindSection(section.name);
                Report(section.headerLine, section.name, {},
                       QStringLiteral("раздел повторяется, читается только первый (строка %1)")
                           .arg(LineNumber(sections[static_cast<size_t>(first)].headerLine)));
                continue;
            }
            const std::vector<int> firstKeys = outline_.FirstKeyLines(static_cast<int>(s));
            for (int i = section.firstBodyLine; i < section.endLine; ++i) {
                const IniOutline::Line& line = lines[static_cast<size_t>(i)];
                if (line.kind != IniOutline::Kind::Key)
                    continue;
                const int first = firstKeys[static_cast<size_t>(i - section.firstBodyLine)];
                if (first != i)
                    Report(i, section.name, outline_.KeyName(line).toString(),
                           QStringLiteral("ключ повторяется, читается только первый (строка %1)")
                               .arg(LineNumber(first)));
            }
        }
    }

    void CheckItemCount(const std::vector<ItemSectionRef>& items) {
        const int global = outline_.FindSection(kGlobal);
        const int countLine = global < 0 ? -1 : outline_.FindKey(global, kCount);
        int count = 0;
        if (countLine >= 0) {
            const QStringView value = outline_.Value(outline_.Lines()[size_t(countLine)]);
            if (!ParseStoreInteger(value, count)) {
                ReportUnreadable(countLine, kGlobal, kCount,
                                 QStringLiteral("число предметов «%1» не число").arg(value));
                count = 0;
            } else if (count < 0) {
                Report(countLine, kGlobal, kCount,
                       QStringLiteral("число предметов %1 меньше нуля").arg(count));
            }
        } else if (!items.empty()) {
            Report(-1, kGlobal, kCount, QStringLiteral("нет числа предметов"));
        }
        // Gaps between the item sections below the count, as ranges: a corrupt count may
        // claim billions of items.
        int expected = 1;
        for (const ItemSectionRef& item : items) {
            if (!item.listed)
                break;
            if (item.number > expected)
                ReportGap(countLine, count, {expected, item.number - 1});
            expected = item.number + 1;
        }
        if (expected <= count)
            ReportGap(countLine, count, {expected, count});
        for (const ItemSectionRef& item : items)
            if (!item.listed)
                ReportHiddenItem(item, std::max(count, 0));
    }

    void ReportHiddenItem(const ItemSectionRef& item, int count) {
        const int name = outline_.FindKey(item.section, kName);
        const int quantity = outline_.FindKey(item.section, kCount);
        QStringList tags;
        const CountedList list = ReadCountedList(outline_, item.section, item.section);
        for (const auto& entry : list.entries)
            tags.append(QStringLiteral("«%1»").arg(entry.value));
        QString holds = QStringLiteral("скрыт предмет «%1», количество «%2»")
                            .arg(name < 0 ? QStringLiteral("0") : ValueAt(name),
                                 quantity < 0 ? QStringLiteral("0") : ValueAt(quantity));
        if (!tags.isEmpty())
            holds += QStringLiteral(", теги ") + tags.join(QStringLiteral(", "));
        ReportHidden(outline_.Sections()[size_t(item.section)].headerLine,
                     SectionName(item.section), {},
                     holds + QStringLiteral(": за пределами числа предметов %1").arg(count));
    }

    void ReportGap(int countLine, int count, std::pair<int, int> gap) {
        Report(countLine, kGlobal, kCount,
               QStringLiteral("число предметов %1, но нет %2 %3")
                   .arg(count)
                   .arg(gap.first == gap.second ? QStringLiteral("раздела")
                                                : QStringLiteral("разделов"))
                   .arg(Range(kItemPrefix, gap)));
    }

    void CheckCount(const CountedList& list, const QString& countSection,
                    const QString& entrySection) {
        switch (list.state) {
        case CountedList::CountState::Missing:
            if (!list.hidden.empty())
                Report(list.hidden.front().line, countSection, kTagCount,
                       QStringLiteral("нет числа тегов, а теги в [%1] есть").arg(entrySection));
            return;
        case CountedList::CountState::NotANumber:
            ReportUnreadable(list.countLine, countSection, kTagCount,
                             QStringLiteral("число тегов «%1» не число")
                                 .arg(outline_.Value(outline_.Lines()[size_t(list.countLine)])));
            return;
        case CountedList::CountState::Negative:
            Report(list.countLine, countSection, kTagCount,
                   QStringLiteral("число тегов %1 меньше нуля").arg(list.count));
            return;
        case CountedList::CountState::Valid:
            for (const auto& gap : list.gaps)
                Report(list.countLine, countSection, kTagCount,
                       QStringLiteral("число тегов %1, но в [%2] нет %3 %4")
                           .arg(list.count)
                           .arg(entrySection)
                           .arg(gap.first == gap.second ? QStringLiteral("ключа")
                                                        : QStringLiteral("ключей"))
                           .arg(Range(kTagPrefix, gap)));
            return;
        }
    }

    void ReportHiddenTags(const CountedList& list, const QString& entrySection) {
        const int count = list.state == CountedList::CountState::Valid ? list.count : 0;
        for (const auto& entry : list.hidden)
            ReportHidden(entry.line, entrySection, TagKey(entry.position),
                         QStringLiteral("скрыт тег «%1»: за пределами числа тегов %2")
                             .arg(entry.value)
                             .arg(count));
    }

    std::unordered_set<QString> CheckGlobalTags() {
        const CountedList list =
            ReadCountedList(outline_, outline_.FindSection(kGlobal), outline_.FindSection(kTags));
        CheckCount(list, kGlobal, kTags);
        ReportHiddenTags(list, kTags);
        std::unordered_set<QString> tags;
        if (list.state != CountedList::CountState::Valid)
            return tags;
        for (const auto& entry : list.entries) {
            tags.insert(entry.value);
            if (entry.value.isEmpty())
                Report(entry.line, kTags, TagKey(entry.position),
                       QStringLiteral("пустой тег, в отборе он пустая строка"));
        }
        return tags;
    }

    void CheckItem(const ItemSectionRef& item, const std::unordered_set<QString>& globalTags) {
        const QString name = SectionName(item.section);
        const QString number = QString::number(item.number);
        const int numLine = outline_.FindKey(item.section, kNumber);
        if (numLine < 0)
            Report(outline_.Sections()[size_t(item.section)].headerLine, name, kNumber,
                   QStringLiteral("нет номера предмета (должен быть %1)").arg(number));
        else if (const QStringView value = outline_.Value(outline_.Lines()[size_t(numLine)]);
                 value != number)
            Report(
                numLine, name, kNumber,
                QStringLiteral("номер «%1» не совпадает с номером раздела %2").arg(value, number));

        const CountedList list = ReadCountedList(outline_, item.section, item.section);
        CheckCount(list, name, name);
        ReportHiddenTags(list, name);
        for (const auto& entry : list.entries) {
            if (globalTags.contains(entry.value))
                continue;
            if (HasOuterBlanks(entry.value))
                ReportHidden(entry.line, name, TagKey(entry.position),
                             QStringLiteral("тега «%1» с пробелами по краям нет в общем списке "
                                            "[tags]; repair его не добавляет")
                                 .arg(entry.value));
            else
                ReportHidden(
                    entry.line, name, TagKey(entry.position),
                    QStringLiteral("тега «%1» нет в общем списке [tags]").arg(entry.value));
        }
    }

    const IniOutline& outline_;
    Findings findings_ = Findings::Rules;
    std::vector<CatalogueProblem> problems_;
};

} // namespace

bool HasOuterBlanks(const QString& tag) {
    // Any white space: a form feed or a no-break space at an end hides as well as a blank.
    return !tag.isEmpty() && (tag.front().isSpace() || tag.back().isSpace());
}

std::vector<ItemSectionRef> ItemSectionsOf(const IniOutline& outline) {
    int count = 0;
    if (const int global = outline.FindSection(kGlobal); global >= 0)
        if (const int line = outline.FindKey(global, kCount); line >= 0)
            if (!ParseStoreInteger(outline.Value(outline.Lines()[size_t(line)]), count))
                count = 0;
    std::vector<ItemSectionRef> items;
    const auto& sections = outline.Sections();
    for (size_t s = 0; s < sections.size(); ++s) {
        if (sections[s].duplicate)
            continue;
        if (const std::optional<int> number = ItemNumberOf(FoldName(sections[s].name)))
            items.push_back({*number, static_cast<int>(s), *number <= count});
    }
    std::sort(items.begin(), items.end(),
              [](const auto& a, const auto& b) { return a.number < b.number; });
    return items;
}

CountedList ReadCountedList(const IniOutline& outline, int countSection, int entrySection) {
    CountedList list;
    const auto& lines = outline.Lines();
    if (countSection >= 0) {
        list.countLine = outline.FindKey(countSection, kTagCount);
        if (list.countLine >= 0) {
            const QStringView value = outline.Value(lines[size_t(list.countLine)]);
            if (!ParseStoreInteger(value, list.count))
                list.state = CountedList::CountState::NotANumber;
            else
                list.state = list.count < 0 ? CountedList::CountState::Negative
                                            : CountedList::CountState::Valid;
        }
    }
    std::map<int, int> present; // position -> line of the key that counts
    if (entrySection >= 0) {
        const IniOutline::Section& section = outline.Sections()[size_t(entrySection)];
        for (int i = section.firstBodyLine; i < section.endLine; ++i) {
            const IniOutline::Line& line = lines[size_t(i)];
            if (line.kind != IniOutline::Kind::Key)
                continue;
            if (const std::optional<int> position = TagPositionOf(FoldName(outline.KeyName(line))))
                present.try_emplace(*position, i);
        }
    }
    const int count = list.state == CountedList::CountState::Valid ? list.count : 0;
    int expected = 0;
    for (const auto& [position, line] : present) {
        CountedList::Entry entry{position, line, outline.Value(lines[size_t(line)]).toString()};
        if (position >= count) {
            list.hidden.push_back(std::move(entry));
            continue;
        }
        if (position > expected)
            list.gaps.push_back({expected, position - 1});
        list.entries.push_back(std::move(entry));
        expected = position + 1;
    }
    if (expected < count)
        list.gaps.push_back({expected, count - 1});
    return list;
}

QString FormatProblem(const CatalogueProblem& problem) {
    QString text;
    if (problem.line > 0)
        text += QStringLiteral("строка %1: ").arg(problem.line);
    if (!problem.section.isEmpty())
        text += QLatin1Char('[') + problem.section + QLatin1Char(']');
    if (!problem.key.isEmpty())
        text += QLatin1Char(' ') + problem.key;
    if (!problem.section.isEmpty())
        text += QStringLiteral(": ");
    return text + problem.text;
}

std::vector<CatalogueProblem> CheckCatalogue(const IniOutline& outline) {
    return Checker(outline).Run(Checker::Findings::Rules);
}

std::vector<CatalogueProblem> FindHidden(const IniOutline& outline) {
    return Checker(outline).Run(Checker::Findings::Hidden);
}

std::vector<CatalogueProblem> FindUnpublishable(const IniOutline& outline) {
    return Checker(outline).Run(Checker::Findings::Unpublishable);
}
