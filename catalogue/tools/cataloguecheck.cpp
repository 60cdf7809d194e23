/*
 * Checks an outlined catalogue file and gives what it finds as CatalogueProblem values, which
 * FormatProblem turns into text. The functions at the end each run a Checker with one Findings
 * value, and the report methods use that value to keep or drop a finding. A run goes from the item
 * count to the global tags and then to each listed item, gathering findings that are sorted by
 * line before they are given. Repeated sections and keys come from a separate walk and are merged
 * in on the way out. Tag values are read from the outline when needed, so it must outlive the
 * checker.
 */
#include "cataloguecheck.h"

#include "cataloguelayout.h"
#include "ininumber.h"

#include <QStringList>

#include <algorithm>
#include <optional>

namespace {

// Both ends are inclusive: with the prefix "p", {3, 3} gives "p3" and {3, 5} gives "p3–p5".
QString Range(const QString& prefix, std::pair<int, int> range) {
    if (range.first == range.second)
        return prefix + QString::number(range.first);
    return prefix + QString::number(range.first) + QStringLiteral("–") + prefix +
           QString::number(range.second);
}

// Holds the state of one run: the checks call the report methods without regard to the mode, and
// these sort each finding into problems_ or hidden_ or drop it.
class Checker {
public:
    // Rules: every broken rule. Hidden: what no window lists. Unpublishable: what members
    // would miss of what the file holds: the encoding, counts that are no number, and what
    // the counts hide. RulesAndHidden: the first two in one walk, what is hidden kept aside.
    enum class Findings { Rules, Hidden, Unpublishable, RulesAndHidden };
    using Found = std::function<void(const CatalogueProblem&)>;

    explicit Checker(const IniOutline& outline) : outline_(outline) {}

    // Gives every finding in line order. Those of sections and keys standing twice are made
    // as the file is walked and go between the others, which are gathered and sorted: they
    // are a few per item or tag at most.
    void Run(Findings findings, const Found& found) {
        // Set before any check, since Rules() and the report methods read it.
        findings_ = findings;
        if (findings != Findings::Hidden)
            CheckEncoding();
        if (findings == Findings::Unpublishable)
            CheckIsCatalogue();
        // The item sections are found once and serve both the count check and the walk over the
        // items. Only listed ones are checked one by one; the others are reported whole by
        // CheckItemCount.
        const std::vector<ItemSectionRef> items = ItemSectionsOf(outline_);
        CheckItemCount(items);
        {
            // The set must be complete before the first item is checked against it. The inner
            // block frees it before the sorting starts.
            const TagSet globalTags = CheckGlobalTags();
            for (const ItemSectionRef& item : items)
                if (item.listed)
                    CheckItem(item, globalTags);
        }
        // Only lines are compared, so the stable sorts leave findings of one line in the order the
        // checks made them, such as several gaps reported on one count line.
        const auto byLine = [](const auto& a, const auto& b) { return a.line < b.line; };
        std::stable_sort(problems_.begin(), problems_.end(), byLine);
        std::stable_sort(hidden_.begin(), hidden_.end(), byLine);
        // A second copy was found before what the sort puts on its line: it goes first.
        std::size_t given = 0;
        if (Rules())
            CheckDuplicates([&](const CatalogueProblem& duplicate) {
                for (; given < problems_.size() && problems_[given].line < duplicate.line; ++given)
                    found(problems_[given]);
                found(duplicate);
            });
        // Gives what stands at or after the last duplicate's line, or everything when no
        // duplicates were looked for.
        for (; given < problems_.size(); ++given)
            found(problems_[given]);
        // hidden_ is left as it is, for Hidden() to move out after the run.
        problems_.clear();
    }

    // What RulesAndHidden found hidden, in line order.
    std::vector<CatalogueProblem> Hidden() && { return std::move(hidden_); }

private:
    // The global tags, by the entries' lines: their values are read again from the text.
    class TagSet {
    public:
        // Takes the list's entries; Add then adds each of them by its index.
        TagSet(const IniOutline& outline, std::vector<CountedList::Entry> entries)
            : outline_(outline), entries_(std::move(entries)) {
            set_.Reserve(entries_.size());
        }
        void Add(std::uint32_t index) {
            const QString value = entries_[index].Value(outline_);
            // The set stores only the entry's index. Equal hashes don't settle a match, so the
            // texts are compared, and the hash of a held entry is worked out again from its text.
            // A value listed twice is therefore looked up as one.
            set_.FindOrAdd(
                qHash(value), index,
                [&](std::uint32_t held) { return entries_[held].Value(outline_) == value; },
                [&](std::uint32_t held) { return qHash(entries_[held].Value(outline_)); });
        }
        bool Contains(const QString& value) const {
            return set_
                .Find(qHash(value),
                      [&](std::uint32_t held) { return entries_[held].Value(outline_) == value; })
                .has_value();
        }

    private:
        const IniOutline& outline_;
        // The indexes in set_ point into this vector, so it must keep its order and size once Add
        // has been called.
        std::vector<CountedList::Entry> entries_;
        OffsetSet set_;
    };

    QString SectionName(const IniOutline::Section& section) const {
        return outline_.SectionName(section);
    }
    // True in both modes that give broken rules. It guards the duplicates walk and other work that
    // would be thrown away in the remaining modes.
    bool Rules() const {
        return findings_ == Findings::Rules || findings_ == Findings::RulesAndHidden;
    }
    void Report(int line, const QString& section, const QString& key, const QString& text) {
        if (Rules())
            problems_.push_back({line, section, key, text});
    }
    // A broken rule that also leaves members with less than the file holds.
    void ReportUnreadable(int line, const QString& section, const QString& key,
                          const QString& text) {
        // Unlike Report, this also keeps the finding for Unpublishable, where an unreadable count
        // matters as much as hidden entries do.
        if (findings_ != Findings::Hidden)
            problems_.push_back({line, section, key, text});
    }
    // Hidden findings get their own list only in RulesAndHidden, so that the caller can tell them
    // from broken rules. In Hidden and Unpublishable they go to problems_ with the rest.
    void ReportHidden(int line, const QString& section, const QString& key, const QString& text) {
        if (findings_ == Findings::RulesAndHidden)
            hidden_.push_back({line, section, key, text});
        else if (findings_ != Findings::Rules)
            problems_.push_back({line, section, key, text});
    }
    static int NumberOf(const std::optional<IniOutline::Line>& line) {
        return line ? line->number : 0;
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
                0, {}, {},
                QStringLiteral("файл сохранён в UTF-8, а каталог читается в Windows-1251"));
            return;
        }
    }

    // A file with neither the catalogue's own section nor an item section is some other file:
    // published, it would leave members an empty list.
    void CheckIsCatalogue() {
        bool catalogue = false;
        outline_.ForEachSection([&](const IniOutline::Section& section) {
            // The walk itself goes on to the last section; this only spares the name lookup once a
            // match has been found.
            if (catalogue)
                return;
            const QString name = FoldName(SectionName(section));
            catalogue = name == kGlobal || ItemNumberOf(name).has_value();
        });
        // Pushed directly, past the report methods, because Run makes this check for Unpublishable
        // alone.
        if (!catalogue)
            problems_.push_back({0,
                                 {},
                                 {},
                                 QStringLiteral("это не каталог: нет ни раздела [global], ни "
                                                "разделов предметов")});
    }

    // Found must be called in ascending line order, because Run merges these findings as they
    // come. Walking sections and their lines in file order provides that.
    void CheckDuplicates(const Found& found) {
        outline_.ForEachSection([&](const IniOutline::Section& section) {
            const QString name = SectionName(section);
            const IniOutline::Section first = outline_.FirstOfName(section);
            if (first.header != section.header) {
                found({section.headerLine,
                       name,
                       {},
                       QStringLiteral("раздел повторяется, читается только первый (строка %1)")
                           .arg(first.headerLine)});
                // The keys of a repeated section are not compared: the whole section goes unread,
                // so the one finding covers them.
                return;
            }
            outline_.ForEachBodyLineWithFirst(
                section,
                [&](const IniOutline::Line& line, const std::optional<IniOutline::Line>& key) {
                    // The first line of a key gets itself as key and passes; a later one has a
                    // different start. Lines without a key come with none and are skipped.
                    if (key && key->start != line.start)
                        found({line.number, name, outline_.Name(line),
                               QStringLiteral("ключ повторяется, читается только первый (строка "
                                              "%1)")
                                   .arg(key->number)});
                });
        });
    }

    void CheckItemCount(const std::vector<ItemSectionRef>& items) {
        const std::optional<IniOutline::Section> global = outline_.FindSection(kGlobal);
        std::optional<IniOutline::Line> countLine;
        if (global)
            countLine = outline_.FindKey(*global, kCount);
        // Stays 0 when the count is missing or is no number, so no gap is reported after the last
        // listed section.
        int count = 0;
        if (countLine) {
            const QString value = outline_.Value(*countLine);
            const std::optional<int> number = IniNumber::Read(value);
            count = number.value_or(0);
            if (!number) {
                ReportUnreadable(countLine->number, kGlobal, kCount,
                                 QStringLiteral("число предметов «%1» не число").arg(value));
            } else if (count < 0) {
                Report(countLine->number, kGlobal, kCount,
                       QStringLiteral("число предметов %1 меньше нуля").arg(count));
            }
        } else if (!items.empty()) {
            // A file with neither a count nor item sections breaks no rule here.
            Report(0, kGlobal, kCount, QStringLiteral("нет числа предметов"));
        }
        // Gaps between the item sections below the count, as ranges: a corrupt count may
        // claim billions of items.
        int expected = 1;
        // The early break relies on listed sections coming first, in ascending number. With
        // sections 1, 2 and 5 listed and a count of 7, expected is 3 at section 5, giving the gap
        // 3 to 4; it then becomes 6, and the check after the loop gives 6 to 7.
        for (const ItemSectionRef& item : items) {
            if (!item.listed)
                break;
            if (item.number > expected)
                ReportGap(NumberOf(countLine), count, {expected, item.number - 1});
            expected = item.number + 1;
        }
        if (expected <= count)
            ReportGap(NumberOf(countLine), count, {expected, count});
        // A negative count is shown as 0 in these findings.
        for (const ItemSectionRef& item : items)
            if (!item.listed)
                ReportHiddenItem(item, std::max(count, 0));
    }

    void ReportHiddenItem(const ItemSectionRef& item, int count) {
        // ReportHidden would drop the finding in this mode anyway; leaving early saves reading the
        // item's name, quantity and tags.
        if (findings_ == Findings::Rules)
            return;
        const std::optional<IniOutline::Line> name = outline_.FindKey(item.section, kName);
        const std::optional<IniOutline::Line> quantity = outline_.FindKey(item.section, kCount);
        QStringList tags;
        const CountedList list = ReadCountedList(outline_, item.section, item.section);
        for (const auto& entry : list.entries)
            tags.append(QStringLiteral("«%1»").arg(entry.Value(outline_)));
        // Both values go into one arg call, so a name that itself contains "%2" is not taken for a
        // placeholder.
        QString holds = QStringLiteral("скрыт предмет «%1», количество «%2»")
                            .arg(name ? outline_.Value(*name) : QStringLiteral("0"),
                                 quantity ? outline_.Value(*quantity) : QStringLiteral("0"));
        if (!tags.isEmpty())
            holds += QStringLiteral(", теги ") + tags.join(QStringLiteral(", "));
        // Here arg works on the literal alone, before it is joined to holds, so percent signs in
        // the item's name or tags stay as they are.
        ReportHidden(item.section.headerLine, SectionName(item.section), {},
                     holds + QStringLiteral(": за пределами числа предметов %1").arg(count));
    }

    // One finding covers a whole range, placed on the line of the count that claims the sections.
    void ReportGap(int countLine, int count, std::pair<int, int> gap) {
        Report(countLine, kGlobal, kCount,
               QStringLiteral("число предметов %1, но нет %2 %3")
                   .arg(count)
                   .arg(gap.first == gap.second ? QStringLiteral("раздела")
                                                : QStringLiteral("разделов"))
                   .arg(Range(kItemPrefix, gap)));
    }

    // The two section names differ for the global list, whose count stands in kGlobal and whose
    // entries stand in kTags; an item passes its own name for both. Every state but Missing reads
    // countLine, so ReadCountedList must have set it there.
    void CheckCount(const CountedList& list, const QString& countSection,
                    const QString& entrySection) {
        switch (list.state) {
        case CountedList::CountState::Missing:
            // With no count line to point at, the finding goes on the first hidden tag's line. A
            // list with neither count nor tags is not a broken rule.
            if (!list.hidden.empty())
                Report(list.hidden.front().line, countSection, kTagCount,
                       QStringLiteral("нет числа тегов, а теги в [%1] есть").arg(entrySection));
            return;
        case CountedList::CountState::NotANumber:
            ReportUnreadable(
                list.countLine->number, countSection, kTagCount,
                QStringLiteral("число тегов «%1» не число").arg(outline_.Value(*list.countLine)));
            return;
        case CountedList::CountState::Negative:
            Report(list.countLine->number, countSection, kTagCount,
                   QStringLiteral("число тегов %1 меньше нуля").arg(list.count));
            return;
        case CountedList::CountState::Valid:
            for (const auto& gap : list.gaps)
                Report(list.countLine->number, countSection, kTagCount,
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
        if (findings_ == Findings::Rules)
            return;
        // A count that is missing, negative or no number lists nothing, so the message gives it as
        // 0: a count of -3 reads as 0 here.
        const int count = list.state == CountedList::CountState::Valid ? list.count : 0;
        for (const auto& entry : list.hidden)
            ReportHidden(entry.line, entrySection, TagKey(entry.position),
                         QStringLiteral("скрыт тег «%1»: за пределами числа тегов %2")
                             .arg(entry.Value(outline_))
                             .arg(count));
    }

    TagSet CheckGlobalTags() {
        CountedList list =
            ReadCountedList(outline_, outline_.FindSection(kGlobal), outline_.FindSection(kTags));
        CheckCount(list, kGlobal, kTags);
        ReportHiddenTags(list, kTags);
        // Without a valid count the set is empty, so each tag of a listed item is then reported as
        // absent from the global list, except in Rules.
        if (list.state != CountedList::CountState::Valid)
            return TagSet(outline_, {});
        for (const auto& entry : list.entries)
            if (Rules() && entry.Value(outline_).isEmpty())
                Report(entry.line, kTags, TagKey(entry.position),
                       QStringLiteral("пустой тег, в отборе он пустая строка"));
        // Taken before the entries are moved into the set, as the list's own size can't be relied
        // on afterwards. The loop that reads list.entries must stay above the move for the same
        // reason.
        const std::size_t count = list.entries.size();
        TagSet tags(outline_, std::move(list.entries));
        for (std::size_t e = 0; e < count; ++e)
            tags.Add(static_cast<std::uint32_t>(e));
        return tags;
    }

    void CheckItem(const ItemSectionRef& item, const TagSet& globalTags) {
        const QString name = SectionName(item.section);
        if (Rules())
            CheckItemNumber(item, name);

        // An item keeps its tag count and its tags in one section, hence the same section twice.
        const CountedList list = ReadCountedList(outline_, item.section, item.section);
        CheckCount(list, name, name);
        ReportHiddenTags(list, name);
        // What follows yields only hidden findings, which Rules drops, so the lookups are skipped.
        if (findings_ == Findings::Rules)
            return;
        for (const auto& entry : list.entries) {
            const QString value = entry.Value(outline_);
            if (globalTags.Contains(value))
                continue;
            // The comparison with the global list is exact, so a tag differing only by a blank at
            // its edge is absent. It gets its own message because repair won't add it.
            if (HasOuterBlanks(value))
                ReportHidden(entry.line, name, TagKey(entry.position),
                             QStringLiteral("тега «%1» с пробелами по краям нет в общем списке "
                                            "[tags]; repair его не добавляет")
                                 .arg(value));
            else
                ReportHidden(entry.line, name, TagKey(entry.position),
                             QStringLiteral("тега «%1» нет в общем списке [tags]").arg(value));
        }
    }

    // Compares text, not numbers: in section 7 the value "07" is reported, since QString::number
    // gives "7". A missing number is placed on the section's header line.
    void CheckItemNumber(const ItemSectionRef& item, const QString& name) {
        const QString number = QString::number(item.number);
        const std::optional<IniOutline::Line> numLine = outline_.FindKey(item.section, kNumber);
        if (!numLine)
            Report(item.section.headerLine, name, kNumber,
                   QStringLiteral("нет номера предмета (должен быть %1)").arg(number));
        else if (const QString value = outline_.Value(*numLine); value != number)
            Report(
                numLine->number, name, kNumber,
                QStringLiteral("номер «%1» не совпадает с номером раздела %2").arg(value, number));
    }

    const IniOutline& outline_;
    Findings findings_ = Findings::Rules;
    std::vector<CatalogueProblem> problems_;
    std::vector<CatalogueProblem> hidden_;
};

// Copies each problem out as it is given, because the checker and its lists are gone when this
// returns.
std::vector<CatalogueProblem> Collect(const IniOutline& outline, Checker::Findings findings) {
    std::vector<CatalogueProblem> found;
    Checker(outline).Run(findings,
                         [&](const CatalogueProblem& problem) { found.push_back(problem); });
    return found;
}

} // namespace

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
    return Collect(outline, Checker::Findings::Rules);
}

// Hands problems over one at a time, in line order, without building a second list of them.
void CheckCatalogue(const IniOutline& outline,
                    const std::function<void(const CatalogueProblem&)>& found) {
    Checker(outline).Run(Checker::Findings::Rules, found);
}

std::vector<CatalogueProblem>
CheckCatalogueAndFindHidden(const IniOutline& outline,
                            const std::function<void(const CatalogueProblem&)>& found) {
    Checker checker(outline);
    checker.Run(Checker::Findings::RulesAndHidden, found);
    // Must follow Run, which fills and sorts the hidden findings. Hidden() empties the checker, so
    // it can only be called on one given up with std::move.
    return std::move(checker).Hidden();
}

std::vector<CatalogueProblem> FindHidden(const IniOutline& outline) {
    return Collect(outline, Checker::Findings::Hidden);
}

// Takes in both unreadable and hidden findings in one list by line; broken rules that lose members
// nothing, such as a wrong item number, are left out.
std::vector<CatalogueProblem> FindUnpublishable(const IniOutline& outline) {
    return Collect(outline, Checker::Findings::Unpublishable);
}
