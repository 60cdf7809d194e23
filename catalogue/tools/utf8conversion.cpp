/*
 * Lists the values whose shown text would change if a file taken for Windows-1251 but looking like
 * UTF-8 were converted. Each shown value goes back to its bytes, is decoded as UTF-8 and passes
 * through Windows-1251 once more, so losses show as well.
 */
#include "utf8conversion.h"

#include "ansicodec.h"

void ForEachUtf8Conversion(const IniOutline& asRead,
                           const std::function<void(const Utf8Conversion&)>& each) {
    const TextEncoding guessed = asRead.GuessedEncoding();
    if (asRead.Encoding() != TextEncoding::Windows1251 ||
        (guessed != TextEncoding::Utf8 && guessed != TextEncoding::Utf8WithBom))
        return;
    asRead.ForEachSection([&](const IniOutline::Section& section) {
        if (!asRead.Counts(section))
            return;
        const QString name = asRead.SectionName(section);
        asRead.ForEachBodyLineWithFirst(
            section, [&](const IniOutline::Line& line, const std::optional<IniOutline::Line>& key) {
                // A line gives a value only when it is itself the first line for its key.
                if (!key || key->start != line.start)
                    return;
                const QString shown = asRead.Value(line);
                // Windows-1251 gives every byte back as it was read.
                const QString converted = FromAnsi(ToAnsi(QString::fromUtf8(ToAnsi(shown))));
                if (converted != shown)
                    each({line.number, name, asRead.Name(line), shown, converted});
            });
    });
}
