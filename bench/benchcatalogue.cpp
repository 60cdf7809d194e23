#include "benchcatalogue.h"

#include "ansicodec.h"

#include <QFile>

QByteArray MakeCatalogue(int itemCount, int tagCount) {
    QString text =
        QStringLiteral("[global]\nqnt=%1\ntagsqnt=%2\n[tags]\n").arg(itemCount).arg(tagCount);
    for (int t = 0; t < tagCount; ++t)
        text += QStringLiteral("tag%1=тег номер %1\n").arg(t);
    for (int n = 1; n <= itemCount; ++n) {
        text += QStringLiteral("[item%1]\nnum=%1\nname=Предмет под номером %1\nqnt=%2\ntagsqnt=3\n")
                    .arg(n)
                    .arg(n % 50);
        for (int j = 0; j < 3; ++j)
            text += QStringLiteral("tag%1=тег номер %2\n").arg(j).arg((n * 7 + j * 13) % tagCount);
    }
    return ToAnsi(text.replace(QStringLiteral("\n"), QStringLiteral("\r\n")));
}

CatalogueFile::CatalogueFile(int items, int tags)
    : path(dir.filePath("itembase.ini")), bytes(MakeCatalogue(items, tags)) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}
