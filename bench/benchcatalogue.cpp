#include "benchcatalogue.h"

#include "ansicodec.h"

#include <QFile>

QByteArray MakeCatalogue(int itemCount, int tagCount) {
    // The line ends are written as they stand: replacing every "\n" of a million items
    // afterwards moves the rest of the text at each one.
    QString text = QStringLiteral("[global]\r\nqnt=%1\r\ntagsqnt=%2\r\n[tags]\r\n")
                       .arg(itemCount)
                       .arg(tagCount);
    for (int t = 0; t < tagCount; ++t)
        text += QStringLiteral("tag%1=тег номер %1\r\n").arg(t);
    for (int n = 1; n <= itemCount; ++n) {
        text += QStringLiteral(
                    "[item%1]\r\nnum=%1\r\nname=Предмет под номером %1\r\nqnt=%2\r\ntagsqnt=3\r\n")
                    .arg(n)
                    .arg(n % 50);
        for (int j = 0; j < 3; ++j)
            text +=
                QStringLiteral("tag%1=тег номер %2\r\n").arg(j).arg((n * 7 + j * 13) % tagCount);
    }
    return ToAnsi(text);
}

CatalogueFile::CatalogueFile(int items, int tags)
    : path(dir.filePath("itembase.ini")), bytes(MakeCatalogue(items, tags)) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}
