#pragma once

#include "inistore.h"

#include <QString>
#include <QStringList>

// The item editor's tag line: at each comma the text before it is one tag, taken exactly,
// and the comma with the one character after it is dropped; the text after the last comma
// is the last tag, even when empty. An empty line is one empty tag.
QStringList SplitTagLine(const QString& line);

// The tags joined so that SplitTagLine gives them back (", " between them).
QString JoinTagLine(const QStringList& tags);

// Item itemNo's stored tags, in order, up to the bounded count (see BoundedCount); a gap
// below the highest "tag"k present reads as an empty tag.
QStringList ItemTags(const IniStore& store, const QString& itemNo);

enum class SavedAs { NewItem, ExistingItem };

// Saves the editor's fields. A new item when the stored count is itemCounter - 1 (an add is
// pending): it becomes item itemCounter and the count is raised. Otherwise item editedItemNo
// is rewritten. Each tag is added to the global list if it is not there yet (compared
// exactly) and the item's tag list is rewritten from the first tag.
// All or nothing: throws OperationError when the file cannot be written, and the file is
// then exactly as it was.
SavedAs SaveItem(IniStore& store, int itemCounter, const QString& editedItemNo, const QString& name,
                 const QString& quantity, const QString& tagLine);

// Deletes item itemNo by moving the last item, lastItemNo (the stored count), into its
// number; the count drops by one. The global tag list is not touched.
// All or nothing, as SaveItem.
void DeleteItem(IniStore& store, const QString& itemNo, int lastItemNo);
