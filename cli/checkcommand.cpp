#include "commands.h"

#include "cataloguecheck.h"
#include "toolfiles.h"

int RunCheck(const CommandLine& commandLine, Console& console) {
    const IniOutline outline(ReadCatalogue(commandLine.File()));
    // Each finding is written as it is found, and the broken rules are let go before what is
    // hidden is looked for: a file of many findings never holds their text whole.
    std::size_t problems = 0;
    CheckCatalogue(outline, [&](const CatalogueProblem& problem) {
        console.Write((FormatProblem(problem) + u'\n').toUtf8());
        ++problems;
    });
    const std::vector<CatalogueProblem> hidden = FindHidden(outline);
    for (const CatalogueProblem& entry : hidden)
        console.Write((FormatProblem(entry) + u'\n').toUtf8());
    // What the counts hide breaks no rule: the programs leave it so, and only the keeper can
    // say whether it should be listed again.
    if (!hidden.empty())
        console.Message(
            QStringLiteral("скрытых записей: %1; их вернёт repair --reveal").arg(hidden.size()));
    if (problems == 0)
        return kDone;
    console.Message(QStringLiteral("нарушений: %1").arg(problems));
    return kProblemsFound;
}
