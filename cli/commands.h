#pragma once

#include "cataloguetool.h"

#include <vector>

// Every command of the tool, in the order the help lists them. A new command is one more
// entry here and a function in a file of its own.
std::vector<Command> ToolCommands();

int RunList(const CommandLine& commandLine, Console& console);
int RunCheck(const CommandLine& commandLine, Console& console);
int RunRepair(const CommandLine& commandLine, Console& console);
int RunExport(const CommandLine& commandLine, Console& console);
int RunImport(const CommandLine& commandLine, Console& console);
int RunPublish(const CommandLine& commandLine, Console& console);
int RunHistory(const CommandLine& commandLine, Console& console);
int RunDiff(const CommandLine& commandLine, Console& console);
int RunRestore(const CommandLine& commandLine, Console& console);
