/*
 * Makes the catalogue's page with the file's modification time, either returned whole or handed to
 * write in pieces; both overloads rely on CataloguePage.
 */
#include "exporthtml.h"

#include "cataloguepage.h"
#include "commandline.h"

#include <QFileInfo>

QByteArray ExportHtml(const IniStore& store, const CommandLine& commandLine) {
    return CataloguePage(store, QFileInfo(commandLine.File()).lastModified());
}

void ExportHtml(const IniStore& store, const CommandLine& commandLine,
                const std::function<void(const QByteArray&)>& write) {
    CataloguePage(store, QFileInfo(commandLine.File()).lastModified(), write);
}
