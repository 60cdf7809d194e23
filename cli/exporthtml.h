#pragma once

#include <QByteArray>

#include <functional>

class CommandLine;
class IniStore;

// The catalogue's web page, as export --html writes it and publish --html uploads it, dated by
// the catalogue file named on commandLine.
QByteArray ExportHtml(const IniStore& store, const CommandLine& commandLine);

// The same page given to write a piece at a time.
void ExportHtml(const IniStore& store, const CommandLine& commandLine,
                const std::function<void(const QByteArray&)>& write);
