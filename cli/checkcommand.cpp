#include "commands.h"

#include "cataloguecheck.h"
#include "toolfiles.h"
#include "utf8conversion.h"

int RunCheck(const CommandLine& commandLine, Console& console) {
    const QByteArray bytes = ReadCatalogue(commandLine.File());
    const IniOutline outline(bytes);
    // Each broken rule is written as it is found; what is hidden is looked for in the same
    // walk over the items and written after them.
    std::size_t problems = 0;
    const std::vector<CatalogueProblem> hidden =
        CheckCatalogueAndFindHidden(outline, [&](const CatalogueProblem& problem) {
            console.Write((FormatProblem(problem) + u'\n').toUtf8());
            ++problems;
        });
    for (const CatalogueProblem& entry : hidden)
        console.Write((FormatProblem(entry) + u'\n').toUtf8());
    // What the counts hide breaks no rule: the programs leave it so, and only the keeper can
    // say whether it should be listed again.
    if (!hidden.empty())
        console.Message(
            QStringLiteral("скрытых записей: %1; их вернёт repair --reveal").arg(hidden.size()));
    // A file that looks re-saved as UTF-8 is left so by repair; what converting it would change
    // in the windows is said here, before the keeper asks for it.
    if (outline.Encoding() == TextEncoding::Utf8 ||
        outline.Encoding() == TextEncoding::Utf8WithBom) {
        std::size_t renamed = 0;
        ForEachUtf8Conversion(
            IniOutline(bytes, IniOutline::Reading::AsTheProgramsRead),
            [&](const Utf8Conversion& change) {
                console.Write(QStringLiteral("строка %1: [%2] %3: в окнах «%4», после repair "
                                             "--from-utf8 «%5»\n")
                                  .arg(change.line)
                                  .arg(change.section, change.key, change.shown, change.converted)
                                  .toUtf8());
                ++renamed;
            });
        if (renamed > 0)
            console.Message(
                QStringLiteral("repair --from-utf8 изменит в окнах значений: %1").arg(renamed));
    }
    if (problems == 0)
        return kDone;
    console.Message(QStringLiteral("нарушений: %1").arg(problems));
    return kProblemsFound;
}
