#pragma once

#include "ansicodec.h"

#include <QByteArray>
#include <QString>
#include <QStringEncoder>

// Catalogue text in a test, written with "\n" for line ends, as the programs store it:
// Windows-1251 with CR LF.
inline QByteArray StoredAnsi(const QString& text) {
    return ToAnsi(QString(text).replace(u'\n', QStringLiteral("\r\n")));
}

// The same text as Notepad saves "Unicode": UTF-16LE with CR LF, behind its mark.
inline QByteArray StoredUtf16(const QString& text) {
    QStringEncoder encode(QStringEncoder::Utf16LE);
    return QByteArray("\xFF\xFE", 2) +
           QByteArray(encode(QString(text).replace(u'\n', QStringLiteral("\r\n"))));
}
