#include "commands.h"

#include "cataloguecheck.h"
#include "toolfiles.h"

int RunCheck(const CommandLine& commandLine, Console& console) {
    const IniOutline outline(ReadCatalogue(commandLine.File()));
    const std::vector<CatalogueProblem> problems = CheckCatalogue(outline);
    const std::vector<CatalogueProblem> hidden = FindHidden(outline);
    QString text;
    for (const CatalogueProblem& problem : problems)
        text += FormatProblem(problem) + u'\n';
    for (const CatalogueProblem& entry : hidden)
        text += FormatProblem(entry) + u'\n';
    console.Write(text.toUtf8());
    // What the counts hide breaks no rule: the programs leave it so, and only the keeper can
    // say whether it should be listed again.
    if (!hidden.empty())
        console.Message(
            QStringLiteral("скрытых записей: %1; их вернёт repair --reveal").arg(hidden.size()));
    if (problems.empty())
        return kDone;
    console.Message(QStringLiteral("нарушений: %1").arg(problems.size()));
    return kProblemsFound;
}
