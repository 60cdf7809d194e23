#pragma once

#include "inistore.h"

class TagRegistration;

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

// The item editor's tag line: at each comma the text before it is one tag, taken exactly,
// and the comma with the one character after it is dropped; the text after the last comma
// is the last tag, even when empty. An empty line is one empty tag.
QStringList SplitTagLine(const QString& line);

// The tags joined so that SplitTagLine gives them back (", " between them).
QString JoinTagLine(const QStringList& tags);

// Item itemNo's stored tags: the keys present below its tag count, in position order (a
// missing position is left out).
QStringList ItemTags(const IniStore& store, const QString& itemNo);

// Gives item itemNo's stored tags to visit one at a time, in ItemTags's order, so that an item
// of a great many tags is never held whole.
void VisitItemTags(const IniStore& store, int itemNo,
                   const std::function<void(const QString&)>& visit);

// The outcome of a change to an item the window listed or opened earlier.
enum class ItemEdit {
    Done,
    // The item's section no longer holds what the window read (another program changed,
    // moved or removed the item, or the count no longer reaches it); nothing was written.
    CatalogueChanged,
};

// What the editor shows of an opened item.
struct OpenedItem {
    QString name;
    QString quantity;
    QStringList tags;
    std::uint64_t digest = 0;
};

// The number a new item gets: one above both the stored count (taken as 0 when negative) and
// the highest item section present, so that it never lands on an existing section. Throws
// OperationError when that is already the largest whole number, so that no add can begin or
// be saved.
int NextItemNo(const IniStore& store);

// Item itemNo as the editor opens it (a missing name or quantity reads as "0"), when it is
// within the stored count and its section still has expectedDigest; std::nullopt otherwise.
std::optional<OpenedItem> OpenItem(const IniStore& store, int itemNo, std::uint64_t expectedDigest);

// Saves the editor's fields as a new item at the end of the catalogue as it stands at this
// moment: item NextItemNo, and the count is raised to it. Returns its number. Each tag is added
// to the global list if it is not there yet (compared exactly) and to the item's tag list.
// All or nothing: throws OperationError when the file cannot be written or NextItemNo throws,
// and the file is then exactly as it was.
int SaveNewItem(IniStore& store, const QString& name, const QString& quantity,
                const QString& tagLine);

// SaveNewItem with the tags as a list, each registered as a tag of the line would be; an
// empty list gives the item no tags (a tag count of 0), which no tag line can say.
int SaveNewItem(IniStore& store, const QString& name, const QString& quantity,
                const QStringList& tags);

// Writes the editor's fields as item itemNo over whatever its section holds, and sets the
// count to itemNo; for a caller that rebuilds the catalogue and chooses the numbers itself.
// Throws as SaveNewItem.
void WriteNewItem(IniStore& store, int itemNo, const QString& name, const QString& quantity,
                  const QString& tagLine);

// WriteNewItem with the tags as a list, as SaveNewItem takes them.
void WriteNewItem(IniStore& store, int itemNo, const QString& name, const QString& quantity,
                  const QStringList& tags);

// The same, registering the tags through registration, which a caller writing many items in one
// batch keeps from item to item so that the global list is read once.
void WriteNewItem(IniStore& store, int itemNo, const QString& name, const QString& quantity,
                  const QStringList& tags, TagRegistration& registration);

// Rewrites item itemNo (name, quantity, and its tag list from the first tag) when it is within
// the stored count and its section still has expectedDigest; otherwise writes nothing and
// returns CatalogueChanged. All or nothing, as SaveNewItem.
ItemEdit SaveItem(IniStore& store, int itemNo, std::uint64_t expectedDigest, const QString& name,
                  const QString& quantity, const QString& tagLine);

// Deletes item itemNo by moving the last listed item into its number (its tags laid out from
// tag0); the count becomes one below that item's number. The global tag list is not touched.
// Checks the item as SaveItem does.
// All or nothing, as SaveNewItem.
ItemEdit DeleteItem(IniStore& store, int itemNo, std::uint64_t expectedDigest);
