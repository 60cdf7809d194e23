/*
 * Collects the pictures found in the program's resources; with none, the icon stays null.
 */
#include "programicon.h"

#include <QFile>

namespace {
const int IconSizes[] = {16, 24, 32, 48, 64, 128, 256};
}

QIcon ProgramIcon(const QString& programName) {
    QIcon icon;
    for (const int size : IconSizes) {
        // One arg fills both %1: ":/icons/16x16/lovard-manager.png".
        const QString file = QStringLiteral(":/icons/%1x%1/%2.png").arg(size).arg(programName);
        if (QFile::exists(file)) {
            icon.addFile(file, QSize(size, size));
        }
    }
    return icon;
}
