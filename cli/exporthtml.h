#pragma once

#include <QByteArray>

class CommandLine;
class IniStore;

// The catalogue's web page, as export --html writes it and publish --html uploads it, dated by
// the catalogue file named on commandLine.
QByteArray ExportHtml(const IniStore& store, const CommandLine& commandLine);
