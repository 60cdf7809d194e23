/*
 * Runs the tool on the arguments after the program's name and exits with its result.
 */
#include "cataloguetool.h"
#include "commands.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[]) {
    const QCoreApplication application(argc, argv);
    Console console(stdout, stderr);
    return CatalogueTool(ToolCommands()).Run(application.arguments().mid(1), console);
}
