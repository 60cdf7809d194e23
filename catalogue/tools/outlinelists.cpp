#include "outlinelists.h"

#include "cataloguelayout.h"
#include "ininumber.h"

#include <algorithm>

bool HasOuterBlanks(const QString& tag) {
    // Any white space: a form feed or a no-break space at an end hides as well as a blank.
    return !tag.isEmpty() && (tag.front().isSpace() || tag.back().isSpace());
}

std::vector<ItemSectionRef> ItemSectionsOf(const IniOutline& outline) {
    int count = 0;
    if (const std::optional<IniOutline::Section> global = outline.FindSection(kGlobal))
        if (const std::optional<IniOutline::Line> line = outline.FindKey(*global, kCount))
            count = IniNumber::Read(outline.Value(*line)).value_or(0);
    std::vector<ItemSectionRef> items;
    outline.ForEachSection([&](const IniOutline::Section& section) {
        if (const std::optional<int> number = ItemNumberOf(FoldName(outline.SectionName(section))))
            if (outline.Counts(section))
                items.push_back({*number, section, *number <= count});
    });
    std::sort(items.begin(), items.end(),
              [](const auto& a, const auto& b) { return a.number < b.number; });
    return items;
}

CountedList ReadCountedList(const IniOutline& outline,
                            const std::optional<IniOutline::Section>& countSection,
                            const std::optional<IniOutline::Section>& entrySection) {
    CountedList list;
    if (countSection) {
        list.countLine = outline.FindKey(*countSection, kTagCount);
        if (list.countLine) {
            const std::optional<int> number = IniNumber::Read(outline.Value(*list.countLine));
            list.count = number.value_or(0);
            if (!number)
                list.state = CountedList::CountState::NotANumber;
            else
                list.state = list.count < 0 ? CountedList::CountState::Negative
                                            : CountedList::CountState::Valid;
        }
    }
    // The keys of each position, the first of them counting, in position order.
    std::vector<CountedList::Entry> present;
    if (entrySection) {
        // Room for every key at once: a list of a million tags is not grown into twice its
        // size.
        std::size_t keys = 0;
        outline.ForEachBodyLine(*entrySection, [&](const IniOutline::Line& line) {
            keys += line.kind == IniOutline::Kind::Key ? 1 : 0;
        });
        present.reserve(keys);
    }
    if (entrySection)
        outline.ForEachBodyLine(*entrySection, [&](const IniOutline::Line& line) {
            if (line.kind != IniOutline::Kind::Key)
                return;
            if (const std::optional<int> position = TagPositionOf(FoldName(outline.Name(line))))
                present.push_back({*position, line.number, line.start});
        });
    std::stable_sort(present.begin(), present.end(),
                     [](const auto& a, const auto& b) { return a.position < b.position; });
    present.erase(
        std::unique(present.begin(), present.end(),
                    [](const auto& a, const auto& b) { return a.position == b.position; }),
        present.end());
    // In position order, the entries below the count come first and the hidden ones after
    // them: the keys are split where they stand rather than copied.
    const int count = list.state == CountedList::CountState::Valid ? list.count : 0;
    const auto firstHidden =
        std::find_if(present.begin(), present.end(),
                     [count](const CountedList::Entry& entry) { return entry.position >= count; });
    list.hidden.assign(firstHidden, present.end());
    present.erase(firstHidden, present.end());
    int expected = 0;
    for (const CountedList::Entry& entry : present) {
        if (entry.position > expected)
            list.gaps.push_back({expected, entry.position - 1});
        expected = entry.position + 1;
    }
    if (expected < count)
        list.gaps.push_back({expected, count - 1});
    list.entries = std::move(present);
    return list;
}
