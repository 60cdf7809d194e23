#pragma once

#include <QIcon>
#include <QString>

// The icon a program's windows show: the same pictures its desktop entry names, built into
// the program so that it shows them wherever it runs from. programName as "lovard-manager".
QIcon ProgramIcon(const QString& programName);
