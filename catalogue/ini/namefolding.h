#pragma once

#include "textencoding.h"

#include <QString>
#include <QStringView>

#include <string>
#include <string_view>

// Section and key names match without regard to letter case: each character is folded to its
// lower-case form. In a Windows-1251 file a character folds only to one the code page holds
// (so "Ж" and "ж" match, as Windows matches them); in a UTF-16LE file, held as UTF-8, every
// character folds by Unicode's case folding.
namespace NameFolding {

// One Windows-1251 byte folded.
char FoldAnsi(char c);

// Whether a name is its own folded form in either encoding: lower-case ASCII letters and
// digits only, as the programs write their names. Inline: most names of a large file are so.
inline bool FoldsToItself(std::string_view name) {
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

// A name as held, folded, appended to out.
void AppendFolded(std::string_view name, HeldEncoding encoding, std::string& out);

// Whether a name as held folds to folded.
bool FoldedEquals(std::string_view name, std::string_view folded, HeldEncoding encoding);

// A name as a caller gives it, folded as held for lookup: on one line and trimmed as it is
// written (see NameBytes).
std::string FoldedName(QStringView name, HeldEncoding encoding);

// A name as the file holds it once written: encoded, each line break a blank, blanks and tabs
// around it dropped (as the Windows functions drop them, so " sec " and "sec" are one section).
std::string NameBytes(QStringView name, HeldEncoding encoding);

// A decoded name folded by the same rule, for readers that work on decoded text: the rule of
// a UTF-16LE file when utf16 is set, of a Windows-1251 file otherwise.
QString Fold(QStringView name, bool utf16);

} // namespace NameFolding
