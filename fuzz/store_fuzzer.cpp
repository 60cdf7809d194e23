// Arbitrary bytes as a catalogue file: every read the programs make of it, the listing under
// the tag filters, then each kind of edit on its own copy of the file.
//
// What must hold on any content, however hostile: an edit loses no item but the one it
// deletes, it moves the stored count by exactly one (or not at all), the store's answers after
// it agree with the file read afresh, and an edit the store refuses leaves the file byte for
// byte. Stored counts may disagree with the sections present, and how far a listing then runs
// is the store's choice, so each check compares the file with itself before the edit; only on
// a catalogue whose items 1..N all have their section is the listing itself checked exactly.

#include "ansicodec.h"
#include "catalogueedits.h"
#include "cataloguelisting.h"
#include "inistore.h"
#include "operationerror.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

const QString kNewName = QStringLiteral("Щит стража");
const QString kNewQuantity = QStringLiteral("7");
// Filters past this many are not listed: each costs a pass over every item's tags.
constexpr qsizetype kFiltersListed = 16;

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
    const auto found = std::lower_bound(
        rows.begin(), rows.end(), itemNo,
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
                        QStringLiteral("оружие")});
}

// Runs the edit; false when the store refused it, after checking that the file is untouched.
bool Edited(const QByteArray& input, const std::function<void()>& edit) {
    bool refused = false;
    try {
        edit();
    } catch (const OperationError&) {
        refused = true;
    }
    Require(QDir(Dir().path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden) ==
                QStringList{QStringLiteral("itembase.ini")},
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
    if (!Edited(input, [&] { SaveNewItem(store, kNewName, kNewQuantity, tagLine); }))
        return;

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
    if (!Edited(input, [&] {
            Require(SaveItem(store, edited.itemNo, edited.digest, kNewName, kNewQuantity,
                             tagLine) == ItemEdit::Done,
                    "a listed item as read is rewritten");
        }))
        return;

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
    const QString lastName = store.ReadString(last, QStringLiteral("name"), QString());
    const QString lastQuantity = store.ReadString(last, QStringLiteral("qnt"), QStringLiteral("0"));
    const bool lastTagsIntact = TagsIntact(store, count);
    const QStringList lastTags = ItemTags(store, QString::number(count));
    std::vector<ItemRow> present;
    for (const ItemRow& row : before.all)
        if (row.digest != 0)
            present.push_back(row);
    if (!Edited(input, [&] {
            Require(DeleteItem(store, deleted.itemNo, deleted.digest) == ItemEdit::Done,
                    "a listed item as read is deleted");
        }))
        return;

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    SetFileBytes(input);
    {
        const IniStore store(CataloguePath());
        ReadListing(store);
        ReadOddNames(store, input);
    }
    // Which item is rewritten and which deleted follows the input, so the fuzzer reaches both
    // the first and the last.
    const size_t pick = size > 0 ? data[size - 1] : 0;
    CheckNewItem(input);
    CheckRewrite(input, pick);
    CheckDeletion(input, pick + 1);
    return 0;
}
