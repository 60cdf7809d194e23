#pragma once

#include "inistore.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <vector>

// Spreadsheet rows stored as items of the catalogue, the way the item editor saves them.

struct ImportRow {
    int row = 0; // the spreadsheet's row number
    QString name;
    QString quantity;
    QStringList tags;
};

// Rows given to the visitor handed, one at a time and the same each time they are asked for,
// so that they are never held together.
using ImportRowSource = std::function<void(const std::function<void(ImportRow&)>&)>;

enum class ImportMode { Append, Replace };

// Adds every row as a new item through the editor's save, so tags are registered the same
// way, a tag's commas dropped (see ImportRefusals); Replace first removes every item (the
// global tag list stays, as it only grows). All or nothing: one replacement of the file, made
// only if the file is still the one read at the start (else FileChangedError); throws
// OperationError and leaves the file as it was when it cannot be written. progress is told the
// number of rows stored so far.
void ImportItems(IniStore& store, const std::vector<ImportRow>& rows, ImportMode mode,
                 const std::function<void(int)>& progress = {});
// The same for rowCount rows that rows gives.
void ImportItems(IniStore& store, std::size_t rowCount, const ImportRowSource& rows,
                 ImportMode mode, const std::function<void(int)>& progress = {});

// ImportItems on the catalogue at path, writing the same bytes, the new file made as it is
// written: what the import leaves of the file is copied from the text as read, the global
// count and tag list are changed in memory, and each item's section is made from its row as
// the rows are read again, so that neither the new catalogue nor its rows are held whole. rows
// is asked twice: once to register the tags, once to write the items. Where the item sections
// that a Replace rewrites in place do not stand in their numbers' order, it imports through
// ImportItems instead. Keeps the replaced file as a version through the hook, when given, and gives
// the replacement (an empty one when an add of no rows writes nothing). Throws as ImportItems.
IniStore::Replacement StreamImportItems(const QString& path, const IniStore::Hook& hook,
                                        std::size_t rowCount, const ImportRowSource& rows,
                                        ImportMode mode,
                                        const std::function<void(int)>& progress = {});
