#pragma once

#include "inioutline.h"

#include <QString>

#include <functional>

// What converting a file that looks re-saved as UTF-8 (repair --from-utf8) changes in what the
// windows show: the programs read every byte as Windows-1251.
struct Utf8Conversion {
    int line = 0;
    QString section;
    QString key;
    QString shown;     // the value as the windows show it now
    QString converted; // as they show it after the conversion ("?" for what Windows-1251 lacks)
};

// Each value a reader sees (a key line that counts, in a section that counts) whose text the
// conversion changes, in the file's order. asRead is the file read as the programs read it
// (IniOutline::Reading::AsTheProgramsRead); a file that does not look like UTF-8 gives none.
void ForEachUtf8Conversion(const IniOutline& asRead,
                           const std::function<void(const Utf8Conversion&)>& each);
