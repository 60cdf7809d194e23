#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A catalogue of itemCount items with three tags each out of tagCount, in the file's own
// encoding and line ends.
QByteArray MakeCatalogue(int itemCount, int tagCount = 100);

// Such a catalogue written as itembase.ini in a temporary directory, which also takes any
// output a benchmark writes beside it.
struct CatalogueFile {
    QTemporaryDir dir;
    QString path;
    QByteArray bytes;
    explicit CatalogueFile(int items, int tags = 100);
};
