// Arbitrary bytes as a catalogue file: every read the programs make of it, the listing under
// the tag filters, what the keeper's tool makes of it, then each kind of edit on its own copy
// of the file.
//
// The expected answers come from ReferenceCatalogue, a slow reader written from the file's
// rules apart from the store: every read and every listing must equal its answer exactly. The
// keeper's outline must read the values the store reads, and repair must leave every listing
// as it was, as the tool runs it by default and run again on its own file. An edit or an
// import loses no item but the one it deletes, changes no other item, lets the global tag list
// only grow and keeps the tags it hides, lists each new item under its tags, moves the stored
// count as it says, and an edit the store refuses leaves the file byte for byte. Each property
// below says which fault it is there to catch.

#include "ansicodec.h"
#include "cataloguecheck.h"
#include "catalogueedits.h"
#include "catalogueimport.h"
#include "cataloguelisting.h"
#include "cataloguerepair.h"
#include "inioutline.h"
#include "inistore.h"
#include "operationerror.h"
#include "referencecatalogue.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

namespace {

const QString kNewName = QStringLiteral("Щит стража");
const QString kNewQuantity = QStringLiteral("7");
// Filters past this many are not listed: each costs a pass over every item's tags.
constexpr qsizetype kFiltersListed = 16;
// Entries of the filter compared one by one; beyond these only their number is.
constexpr int kEntriesCompared = 4096;

void Require(bool holds, const char* property) {
    if (!holds) {
        std::fprintf(stderr, "Property broken: %s\n", property);
        std::abort();
    }
}

QTemporaryDir& Dir() {
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/lovard-fuzz-XXXXXX"));
    return dir;
}

QString CataloguePath() {
    return Dir().filePath(QStringLiteral("itembase.ini"));
}

QByteArray FileBytes() {
    QFile file(CataloguePath());
    Require(file.open(QIODevice::ReadOnly), "the catalogue can be read back");
    return file.readAll();
}

void SetFileBytes(const QByteArray& bytes) {
    QFile file(CataloguePath());
    Require(file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                file.write(bytes) == bytes.size(),
            "the input can be written");
}

bool SameItem(const ItemRow& a, const ItemRow& b) {
    return a.name == b.name && a.quantity == b.quantity && a.number == b.number;
}

const ItemRow* Listed(const std::vector<ItemRow>& rows, int itemNo) {
    const auto found =
        std::lower_bound(rows.begin(), rows.end(), itemNo,
                         [](const ItemRow& row, int number) { return row.itemNo < number; });
    return found != rows.end() && found->itemNo == itemNo ? &*found : nullptr;
}

struct Listing {
    QStringList tags;
    std::vector<ItemRow> all;
    bool operator==(const Listing&) const = default;
};

Listing ReadListing(const IniStore& store) {
    Listing listing{TagEntries(store), ListItems(store, 0)};
    const std::vector<ItemRow>& all = listing.all;
    Require(!listing.tags.isEmpty() && listing.tags.front() == QStringLiteral("Все"),
            "the filter's first entry is Все");
    Require(static_cast<qsizetype>(listing.tags.size()) - 1 <=
                std::max(0, store.ReadInteger(kGlobal, QStringLiteral("tagsqnt"), 0)),
            "no more tag entries than the stored tag count");
    Require(static_cast<std::int64_t>(all.size()) <= std::max(0, StoredItemCount(store)),
            "no more items listed than the stored count");
    int previousItem = 0;
    for (const ItemRow& row : all) {
        Require(row.itemNo > previousItem && row.digest != 0,
                "the item sections present are listed in number order");
        Require(row == ReadItemRow(store, row.itemNo), "a row is what its section says");
        previousItem = row.itemNo;
    }
    Require(ListItems(store, -1) == all, "with no entry selected every item is listed");

    std::vector<int> filters;
    for (int s = 1; s < std::min(listing.tags.size(), kFiltersListed + 1); ++s)
        filters.push_back(s);
    filters.push_back(static_cast<int>(listing.tags.size())); // one past the last entry
    for (const int s : filters) {
        int previous = 0;
        for (const ItemRow& row : ListItems(store, s)) {
            Require(row.itemNo > previous, "a filtered listing keeps item order");
            const ItemRow* full = Listed(all, row.itemNo);
            Require(full != nullptr && *full == row, "a filtered row is a row of the full listing");
            previous = row.itemNo;
        }
    }
    return listing;
}

// The names to ask about: those standing in the file (second copies, odd case and blanks
// included), the catalogue's own, and a few bytes of the input taken as a name.
struct Names {
    QStringList sections;
    QStringList keys;
};

Names NamesToAsk(const ReferenceCatalogue& reference, const QByteArray& input) {
    constexpr qsizetype kEach = 10;
    Names names{{QStringLiteral("global"), QStringLiteral("tags"), QStringLiteral("item1")},
                {QStringLiteral("qnt"), QStringLiteral("tagsqnt"), QStringLiteral("name"),
                 QStringLiteral("num"), QStringLiteral("tag0")}};
    const QString odd =
        FromAnsi(QByteArrayView(input).first(std::min<qsizetype>(input.size(), 12)));
    names.sections.append(odd);
    names.keys.append(odd);
    const QStringList sections = reference.SectionNames();
    const QStringList keys = reference.KeyNames();
    names.sections += sections.mid(0, kEach);
    names.keys += keys.mid(0, kEach);
    if (sections.size() > kEach)
        names.sections.append(sections.back());
    if (keys.size() > kEach)
        names.keys.append(keys.back());
    names.sections.removeDuplicates();
    names.keys.removeDuplicates();
    return names;
}

// The store's value, or a null string when the key is absent.
QString StoreValue(const IniStore& store, const QString& section, const QString& key) {
    const QString one = store.ReadString(section, key, QStringLiteral("\x01"));
    if (one == QStringLiteral("\x01") &&
        store.ReadString(section, key, QStringLiteral("\x02")) == QStringLiteral("\x02"))
        return QString();
    return one.isNull() ? QStringLiteral("") : one;
}

// Catches a store whose lookup drifts from the file's rules: names folded otherwise (in a
// UTF-16LE file, or Cyrillic), a second copy of a section or key taking over, a value not cut
// at 2047 characters, a count read with blanks or text around it, a hex or 32-bit limit moved.
void CheckReads(const IniStore& store, const ReferenceCatalogue& reference, const Names& names) {
    for (const QString& section : names.sections) {
        Require(store.SectionDigest(section) != 0 || !reference.HasSection(section),
                "a section the file holds is found");
        for (const QString& key : names.keys) {
            const std::optional<QString> expected = reference.Value(section, key);
            const QString value = StoreValue(store, section, key);
            Require(expected ? !value.isNull() && value == *expected : value.isNull(),
                    "every string read equals the reference's");
            Require(store.ReadInteger(section, key, 12345) ==
                        reference.ReadInteger(section, key, 12345),
                    "every number read equals the reference's");
        }
    }
}

bool SameRows(const std::vector<ItemRow>& rows,
              const std::vector<ReferenceCatalogue::Row>& expected) {
    return std::equal(rows.begin(), rows.end(), expected.begin(), expected.end(),
                      [](const ItemRow& row, const ReferenceCatalogue::Row& want) {
                          return row.name == want.name && row.quantity == want.quantity &&
                                 row.number == want.number && row.itemNo == want.itemNo;
                      });
}

// Catches a listing that stops short (at the file's line count), shows a missing section as a
// blank row, lists a section beyond the stored count, misses an item under a tag or lists one
// that does not carry it, or offers filter entries other than the tags by position.
void CheckListingAgainstReference(const IniStore& store, const ReferenceCatalogue& reference) {
    const QStringList entries = reference.TagEntries(kEntriesCompared);
    const QStringList offered = TagEntries(store);
    Require(offered.size() == qsizetype{reference.TagCount()} + 1 &&
                offered.mid(0, entries.size()) == entries,
            "the filter's entries are the reference's");
    std::vector<int> choices{-1, 0};
    for (int s = 1; s < std::min(entries.size(), kFiltersListed + 1); ++s)
        choices.push_back(s);
    choices.push_back(static_cast<int>(entries.size()));
    for (const int s : choices)
        Require(SameRows(ListItems(store, s), reference.Listing(s)),
                "the listing under every filter entry is the reference's, row for row");
}

bool ReadAsTheProgramsRead(TextEncoding encoding) {
    return encoding == TextEncoding::Windows1251 || encoding == TextEncoding::Utf16LE;
}

// Catches the keeper's tool judging another file than the programs read: an outline with a
// splitter, folding or first-copy rule of its own. A file re-saved as UTF-8 is left out: the
// tool reads it as UTF-8 on purpose, the programs as Windows-1251.
void CheckOutline(const QByteArray& input, const IniStore& store, const Names& names) {
    const IniOutline outline(input);
    if (!ReadAsTheProgramsRead(outline.Encoding()))
        return;
    for (const QString& section : names.sections)
        for (const QString& key : names.keys) {
            const QString first = outline.ValueOf(section, key);
            const QString value = StoreValue(store, section, key);
            Require(first.isNull() ? value.isNull() : value == first.left(2047),
                    "the outline's first value of each name is the store's");
        }
}

// What members see of a catalogue: the filter's entries and, under each, the names and
// quantities in order (repair may renumber, so numbers are left out).
struct Seen {
    QStringList entries;
    QList<QStringList> rows; // under "Все", then each entry
};

QStringList NamesAndQuantities(const std::vector<ReferenceCatalogue::Row>& rows) {
    QStringList seen;
    for (const ReferenceCatalogue::Row& row : rows)
        seen << row.name << row.quantity;
    return seen;
}

Seen SeenIn(const ReferenceCatalogue& reference) {
    Seen seen{reference.TagEntries(kEntriesCompared), {}};
    for (int s = 0; s < std::min(seen.entries.size(), kFiltersListed + 1); ++s)
        seen.rows.append(NamesAndQuantities(reference.Listing(s)));
    return seen;
}

// Whether check finds nothing in the repaired file that repair could mend. An empty global tag
// it reports stays: items may carry it, and removing it would move every later filter entry.
// The tool guesses UTF-8 from the bytes alone (enough well-formed sequences, none broken), and
// a repair that copies a hidden tag into the registry or drops a second section can tip that
// guess either way while the programs read the file as before; such a file the tool reads as
// UTF-8 on purpose, so nothing more is compared for it.
bool NothingToMend(const QByteArray& bytes, TextEncoding readBefore) {
    const IniOutline outline(bytes);
    if (outline.Encoding() != readBefore)
        return true;
    for (const CatalogueProblem& problem : CheckCatalogue(outline))
        if (problem.text != QStringLiteral("пустой тег, в отборе он пустая строка"))
            return false;
    return true;
}

// Catches a repair that changes what members see where the file was readable: items or tags
// revealed from beyond a count, counts read by another number grammar, a tag registered, an
// item or tag dropped; and one that leaves a fault check still reports.
void CheckRepair(const QByteArray& input) {
    const IniOutline outline(input);
    if (!ReadAsTheProgramsRead(outline.Encoding()))
        return;
    const ReferenceCatalogue original(input);
    const Seen before = SeenIn(original);
    const RepairPlan plan = PlanRepair(outline);
    const Seen after = SeenIn(ReferenceCatalogue(plan.bytes));
    Require(after.entries == before.entries, "repair keeps the filter's entries");
    Require(after.rows == before.rows, "repair keeps every listing");
    Require(NothingToMend(plan.bytes, outline.Encoding()), "check finds nothing after repair");

    // Revealing brings back what the counts hide, and nothing else changes: the listing under
    // "Все" keeps its items in their order among those revealed, the old entries keep their
    // place, and a tag registered is one a listed item carried, never a copy with blanks.
    const RepairPlan revealed = PlanRepair(outline, RepairMode::Reveal);
    const ReferenceCatalogue shown(revealed.bytes);
    const Seen all = SeenIn(shown);
    Require(all.entries.mid(0, before.entries.size()) == before.entries,
            "revealing keeps the filter's entries in place");
    QStringList kept = all.rows.value(0);
    const QStringList& listedBefore = before.rows.value(0);
    qsizetype found = 0;
    for (qsizetype i = 0; i + 1 < kept.size() && found < listedBefore.size(); i += 2)
        if (kept[i] == listedBefore[found] && kept[i + 1] == listedBefore[found + 1])
            found += 2;
    Require(found == listedBefore.size(), "revealing keeps every listed item in its order");
    // A global tag the count hid comes back as it stood; only an item's tag copied into the
    // global list must not bring its blanks.
    QSet<QString> standing;
    for (const QString& key : original.KeyNames())
        if (const std::optional<QString> value = original.Value(QStringLiteral("tags"), key))
            standing.insert(*value);
    for (qsizetype s = before.entries.size(); s < all.entries.size(); ++s) {
        const QString& added = all.entries[s];
        Require(added.trimmed() == added || standing.contains(added),
                "repair registers no tag with blanks around it");
    }
    Require(NothingToMend(revealed.bytes, outline.Encoding()),
            "check finds nothing after revealing");
}

// The texts check reports, without the lines they stand on: repair drops lines.
QStringList Findings(const QByteArray& bytes) {
    QStringList texts;
    for (const CatalogueProblem& problem : CheckCatalogue(IniOutline(bytes)))
        texts.append(problem.text);
    return texts;
}

// Repair as the tool runs it by default, on every file, reading it as the programs read it.
// Catches a repair that converts a file it guessed to be UTF-8 (the names the windows show
// change), a second repair that changes what the first left (the guess made from lines the
// first one dropped), and a repaired file that check reads otherwise than before, finding
// what it did not find (a guess tipped by a section no reader saw).
void CheckRepairAsTheToolRunsIt(const QByteArray& input) {
    const RepairPlan plan = PlanRepair(IniOutline(input, IniOutline::Reading::AsTheProgramsRead));
    const ReferenceCatalogue original(input);
    const Seen before = SeenIn(original);
    const Seen after = SeenIn(ReferenceCatalogue(plan.bytes));
    Require(after.entries == before.entries && after.rows == before.rows,
            "repair by default keeps every listing, whatever the file looks like");
    const RepairPlan again =
        PlanRepair(IniOutline(plan.bytes, IniOutline::Reading::AsTheProgramsRead));
    Require(!again.NeedsWriting() || SeenIn(ReferenceCatalogue(again.bytes)).rows == before.rows,
            "a second repair keeps every listing");
    if (input.size() > 1024)
        return; // check twice more is the dearest step; small files find the same faults
    // Behind a UTF-8 mark the programs see no header on the first line and check does: a
    // section repair adds under that name would be a second copy to check.
    const QStringList found = Findings(input);
    for (const QString& left : Findings(plan.bytes))
        Require(found.contains(left) || left == QStringLiteral("это не каталог: нет ни раздела "
                                                               "[global], ни разделов предметов"),
                "check finds after repair nothing it did not find before");
}

// An item as the reference reads it: what an edit of another item must leave alone.
struct ItemState {
    QString name;
    QString quantity;
    ReferenceCatalogue::ItemTags tags;
    bool operator==(const ItemState&) const = default;
};

std::map<int, ItemState> ItemsOf(const ReferenceCatalogue& reference) {
    std::map<int, ItemState> items;
    for (const ReferenceCatalogue::Row& row : reference.Listing(0))
        items[row.itemNo] = {row.name, row.quantity, reference.TagsOf(row.itemNo)};
    return items;
}

// Catches an edit that writes into the wrong section, drops or reorders another item's tags,
// or rewrites the global tag list instead of adding to it.
void RequireOthersKept(const std::map<int, ItemState>& before, const QStringList& tagsBefore,
                       const std::vector<int>& edited) {
    const ReferenceCatalogue after(FileBytes());
    for (const auto& [itemNo, state] : before) {
        if (std::find(edited.begin(), edited.end(), itemNo) != edited.end())
            continue;
        const QString section = ItemSection(itemNo);
        Require(after.ReadString(section, QStringLiteral("name"), QStringLiteral("0")) ==
                        state.name &&
                    after.ReadString(section, QStringLiteral("qnt"), QStringLiteral("0")) ==
                        state.quantity &&
                    after.TagsOf(itemNo) == state.tags,
                "an edit changes no other item's name, quantity or tags");
    }
    const QStringList tagsAfter = after.TagEntries(kEntriesCompared);
    Require(tagsAfter.mid(0, tagsBefore.size()) == tagsBefore, "the global tag list only grows");
}

// The texts of every [tags] key, hidden ones included, as the reference reads them.
QStringList GlobalTagTexts(const ReferenceCatalogue& reference) {
    // Each key once: names that differ in case or blanks only are one key. Blanks are spaces
    // and tabs alone, as a reader trims them: "\vtagsqnt" is another key than "tagsqnt".
    QSet<QString> asked;
    QStringList texts;
    for (const QString& key : reference.KeyNames()) {
        qsizetype from = 0;
        qsizetype to = key.size();
        while (from < to && (key[from] == u' ' || key[from] == u'\t'))
            ++from;
        while (to > from && (key[to - 1] == u' ' || key[to - 1] == u'\t'))
            --to;
        const QString folded = key.mid(from, to - from).toLower();
        if (asked.contains(folded))
            continue;
        asked.insert(folded);
        if (const std::optional<QString> value = reference.Value(QStringLiteral("tags"), key))
            texts.append(*value);
    }
    texts.sort();
    return texts;
}

// Catches a new tag written over a global tag the count hid (what repair --reveal would bring
// back is lost), and a registration that leaves a tag out of the filter: an empty tag taken
// for a gap in the list (which shows "Ошибка" and matches nothing), or a count below zero
// raised to a key "tag-1" that no entry shows.
void RequireTagsRegistered(const ReferenceCatalogue& before, const QStringList& tags) {
    const ReferenceCatalogue after(FileBytes());
    const QStringList textsBefore = GlobalTagTexts(before);
    QStringList textsAfter = GlobalTagTexts(after);
    for (const QString& text : textsBefore)
        Require(textsAfter.removeOne(text), "a global tag, hidden or not, stays in the file");
    if (after.TagCount() >= kEntriesCompared)
        return;
    const QStringList entries = after.TagEntries(kEntriesCompared);
    for (const QString& tag : tags)
        Require(entries.mid(1).contains(tag.left(2047)),
                "each tag of a new item is an entry of the filter");
}

// Names taken from the input itself, so that lookups see blanks, odd case and stray bytes.
void ReadOddNames(const IniStore& store, const QByteArray& input) {
    const QString name =
        FromAnsi(QByteArrayView(input).first(std::min<qsizetype>(input.size(), 12)));
    const QString value = store.ReadString(name, name, QStringLiteral("-"));
    Require(value.size() <= 2047, "a value is read up to 2047 characters");
    store.ReadInteger(name, name, 0);
    store.SectionDigest(name);
    store.KeyCount(name);
    store.SectionCount();
}

// Items 1..N each with a section, and none above: any reading of the counts lists exactly these.
bool Dense(const IniStore& store) {
    const int count = StoredItemCount(store);
    if (count < 0 || HighestItemSection(store) > count)
        return false;
    for (int n = 1; n <= count; ++n)
        if (store.SectionDigest(ItemSection(n)) == 0)
            return false;
    return true;
}

// The item's tag count and every key below it are in its section.
bool TagsIntact(const IniStore& store, int itemNo) {
    const QString section = ItemSection(itemNo);
    const int count = store.ReadInteger(section, QStringLiteral("tagsqnt"), -1);
    if (count < 0 || count > store.KeyCount(section))
        return false;
    for (int k = 0; k < count; ++k)
        if (store.ReadString(section, TagKey(k), QStringLiteral("a")) == QStringLiteral("a") &&
            store.ReadString(section, TagKey(k), QStringLiteral("b")) == QStringLiteral("b"))
            return false;
    return true;
}

// A known tag, a new one and a repeat, so that registration both finds and adds.
QString TagLineFor(const Listing& listing) {
    return JoinTagLine({listing.tags.value(1, QStringLiteral("редкое")), QStringLiteral("оружие"),
                        QStringLiteral("оружие"), QString()});
}

// Runs the edit; false when the store refused it, after checking that the file is untouched.
bool Edited(const QByteArray& input, const std::function<void()>& edit) {
    bool refused = false;
    try {
        edit();
    } catch (const OperationError&) {
        refused = true;
    }
    // The lock file the writers share stays beside the catalogue; nothing else may.
    QStringList others =
        QDir(Dir().path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    others.removeAll(QStringLiteral(".itembase.ini.lock"));
    Require(others == QStringList{QStringLiteral("itembase.ini")},
            "an edit leaves no other file behind");
    if (refused)
        Require(FileBytes() == input, "a refused edit leaves the file byte for byte");
    return !refused;
}

void RequireAgreesWithFile(const Listing& listing) {
    const IniStore fresh(CataloguePath());
    Require(ReadListing(fresh) == listing,
            "what the store says after an edit is what the file says");
}

void CheckNewItem(const QByteArray& input) {
    SetFileBytes(input);
    IniStore store(CataloguePath());
    const Listing before = ReadListing(store);
    const int count = StoredItemCount(store);
    if (count == INT_MAX || HighestItemSection(store) == INT_MAX)
        return;
    const bool dense = Dense(store);
    const QString tagLine = TagLineFor(before);
    // After the count and after every item section present, so that none is written over.
    const int added = std::max({count, HighestItemSection(store), 0}) + 1;
    const ReferenceCatalogue reference(input);
    const std::map<int, ItemState> items = ItemsOf(reference);
    int saved = 0;
    if (!Edited(input, [&] { saved = SaveNewItem(store, kNewName, kNewQuantity, tagLine); }))
        return;
    // Catches a new item written over a section that stood beyond the stored count.
    Require(!reference.HasSection(ItemSection(saved)), "a new item lands on no section present");
    RequireOthersKept(items, reference.TagEntries(kEntriesCompared), {saved});
    RequireTagsRegistered(reference, SplitTagLine(tagLine));

    const Listing after = ReadListing(store);
    Require(StoredItemCount(store) == added, "a new item raises the stored count to its number");
    for (const ItemRow& row : before.all) {
        const ItemRow* still = Listed(after.all, row.itemNo);
        Require(still != nullptr && SameItem(*still, row), "a new item loses no other item");
    }
    const ItemRow row = ReadItemRow(store, added);
    Require(row.name == kNewName && row.quantity == kNewQuantity &&
                row.number == QString::number(added),
            "the new item is stored under the next number");
    Require(ItemTags(store, QString::number(added)) == SplitTagLine(tagLine),
            "the new item carries the tags given");
    if (dense)
        Require(Dense(store) && after.all.size() == before.all.size() + 1 &&
                    after.all.back() == row,
                "a new item is listed last");
    RequireAgreesWithFile(after);
}

void CheckRewrite(const QByteArray& input, size_t pick) {
    SetFileBytes(input);
    IniStore store(CataloguePath());
    const Listing before = ReadListing(store);
    if (before.all.empty())
        return;
    const int count = StoredItemCount(store);
    const bool dense = Dense(store);
    const ItemRow edited = before.all[pick % before.all.size()];
    const QString tagLine = TagLineFor(before);
    const ReferenceCatalogue reference(input);
    const std::map<int, ItemState> items = ItemsOf(reference);
    if (!Edited(input, [&] {
            Require(SaveItem(store, edited.itemNo, edited.digest, kNewName, kNewQuantity,
                             tagLine) == ItemEdit::Done,
                    "a listed item as read is rewritten");
        }))
        return;
    RequireOthersKept(items, reference.TagEntries(kEntriesCompared), {edited.itemNo});

    const Listing after = ReadListing(store);
    Require(StoredItemCount(store) == count, "a rewrite keeps the stored count");
    for (const ItemRow& row : before.all) {
        const ItemRow* still = Listed(after.all, row.itemNo);
        Require(still != nullptr, "a rewrite loses no item");
        if (row.itemNo != edited.itemNo)
            Require(SameItem(*still, row), "a rewrite changes no other item");
    }
    const ItemRow row = ReadItemRow(store, edited.itemNo);
    Require(row.name == kNewName && row.quantity == kNewQuantity && row.number == edited.number,
            "the rewritten item has the new name and quantity and keeps its number");
    Require(ItemTags(store, QString::number(edited.itemNo)) == SplitTagLine(tagLine),
            "the rewritten item carries the tags given");
    if (dense)
        Require(Dense(store) && after.all.size() == before.all.size(),
                "a rewrite lists the same items");
    RequireAgreesWithFile(after);
}

void CheckDeletion(const QByteArray& input, size_t pick) {
    SetFileBytes(input);
    IniStore store(CataloguePath());
    const Listing before = ReadListing(store);
    if (before.all.empty())
        return;
    const bool dense = Dense(store);
    const ItemRow deleted = before.all[pick % before.all.size()];
    // The last listed item moves; a number below the count without a section is no item.
    const int count = before.all.back().itemNo;
    const QString last = ItemSection(count);
    // Catches a missing name, listed "0", moved as an empty one.
    const QString lastName = store.ReadString(last, QStringLiteral("name"), QStringLiteral("0"));
    const QString lastQuantity = store.ReadString(last, QStringLiteral("qnt"), QStringLiteral("0"));
    const bool lastTagsIntact = TagsIntact(store, count);
    const QStringList lastTags = ItemTags(store, QString::number(count));
    std::vector<ItemRow> present;
    for (const ItemRow& row : before.all)
        if (row.digest != 0)
            present.push_back(row);
    const ReferenceCatalogue reference(input);
    const std::map<int, ItemState> items = ItemsOf(reference);
    if (!Edited(input, [&] {
            Require(DeleteItem(store, deleted.itemNo, deleted.digest) == ItemEdit::Done,
                    "a listed item as read is deleted");
        }))
        return;
    RequireOthersKept(items, reference.TagEntries(kEntriesCompared), {deleted.itemNo, count});

    const Listing after = ReadListing(store);
    Require(StoredItemCount(store) == count - 1,
            "a deletion sets the count one below the last listed item");
    Require(store.SectionDigest(last) == 0, "the last item's section is gone");
    for (const ItemRow& row : present)
        if (row.itemNo != deleted.itemNo && row.itemNo != count)
            Require(SameItem(ReadItemRow(store, row.itemNo), row),
                    "a deletion loses no other item");
    if (deleted.itemNo != count) {
        const ItemRow moved = ReadItemRow(store, deleted.itemNo);
        Require(moved.name == lastName && moved.quantity == lastQuantity &&
                    moved.number == deleted.number,
                "the last item takes the deleted item's number");
        if (lastTagsIntact)
            Require(ItemTags(store, QString::number(deleted.itemNo)) == lastTags,
                    "the moved item keeps its tags");
    }
    if (dense) {
        Require(Dense(store) && after.all.size() == before.all.size() - 1,
                "a deletion lists one item fewer");
        for (const ItemRow& row : after.all)
            if (row.itemNo != deleted.itemNo)
                Require(SameItem(row, before.all[row.itemNo - 1]),
                        "a deletion lists the other items as before");
    }
    RequireAgreesWithFile(after);
}

// Catches an import that writes otherwise than the editor's saves (the streamed writer and the
// store's batch differ by a byte), loses or changes an item it should leave, writes a new tag
// over a hidden one, or leaves a row's tag out of the filter.
void CheckImport(const QByteArray& input) {
    SetFileBytes(input);
    const ReferenceCatalogue reference(input);
    const std::map<int, ItemState> items = ItemsOf(reference);
    bool dense = false;
    {
        const IniStore store(CataloguePath());
        const int count = StoredItemCount(store);
        if (store.ReadFailed() || count >= INT_MAX - 2 || HighestItemSection(store) >= INT_MAX - 2)
            return;
        dense = Dense(store);
    }
    const Listing before = [] {
        const IniStore store(CataloguePath());
        return ReadListing(store);
    }();
    const std::vector<ImportRow> rows{
        {2, kNewName, kNewQuantity, SplitTagLine(TagLineFor(before))},
        {3, QStringLiteral("Кирка"), QStringLiteral("1"), {QStringLiteral("новый тег")}}};
    const auto source = [&rows](const std::function<void(ImportRow&)>& visit) {
        for (ImportRow row : rows)
            visit(row);
    };
    bool streamed = false;
    try {
        StreamImportItems(CataloguePath(), nullptr, rows.size(), source, ImportMode::Append);
        streamed = true;
    } catch (const OperationError&) {
        Require(FileBytes() == input, "a refused import leaves the file byte for byte");
    }
    const QByteArray written = FileBytes();
    SetFileBytes(input);
    bool batched = false;
    try {
        IniStore store(CataloguePath());
        ImportItems(store, rows, ImportMode::Append);
        batched = true;
    } catch (const OperationError&) {
        Require(FileBytes() == input, "a refused import leaves the file byte for byte");
    }
    Require(streamed == batched, "the streamed import refuses what the store's batch refuses");
    if (!batched)
        return;
    Require(FileBytes() == written, "the streamed import writes the store's bytes");
    RequireOthersKept(items, reference.TagEntries(kEntriesCompared), {});
    RequireTagsRegistered(reference, rows[0].tags + rows[1].tags);
    const IniStore store(CataloguePath());
    const Listing after = ReadListing(store);
    for (const ItemRow& row : before.all) {
        const ItemRow* still = Listed(after.all, row.itemNo);
        Require(still != nullptr && SameItem(*still, row), "an import loses no item");
    }
    if (dense)
        Require(after.all.size() == before.all.size() + rows.size() &&
                    after.all.back().name == QStringLiteral("Кирка"),
                "the imported rows are listed last");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    SetFileBytes(input);
    {
        const IniStore store(CataloguePath());
        const ReferenceCatalogue reference(input);
        const Names names = NamesToAsk(reference, input);
        ReadListing(store);
        ReadOddNames(store, input);
        CheckReads(store, reference, names);
        CheckListingAgainstReference(store, reference);
        CheckOutline(input, store, names);
    }
    CheckRepair(input);
    CheckRepairAsTheToolRunsIt(input);
    // Which item is rewritten and which deleted follows the input, so the fuzzer reaches both
    // the first and the last.
    const size_t pick = size > 0 ? data[size - 1] : 0;
    CheckNewItem(input);
    CheckRewrite(input, pick);
    CheckDeletion(input, pick + 1);
    CheckImport(input);
    return 0;
}
