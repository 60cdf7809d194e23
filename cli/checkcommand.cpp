#include "commands.h"

#include "cataloguecheck.h"
#include "toolfiles.h"

int RunCheck(const CommandLine& commandLine, Console& console) {
    const IniOutline outline(ReadCatalogue(commandLine.File()));
    const std::vector<CatalogueProblem> problems = CheckCatalogue(outline);
    QString text;
    for (const CatalogueProblem& problem : problems)
        text += FormatProblem(problem) + u'\n';
    console.Write(text.toUtf8());
    if (problems.empty())
        return kDone;
    console.Message(QStringLiteral("нарушений: %1").arg(problems.size()));
    return kProblemsFound;
}
