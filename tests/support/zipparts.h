#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <ostream>

// Zip archives made and opened in memory with libzip, for tests that write workbooks by hand
// or look inside one. Both fail the running test (and return empty) when libzip refuses.

// An archive holding each part under its name, deflated.
QByteArray ZipParts(const std::map<QString, QByteArray>& parts);

// The unpacked bytes of one part of an archive.
QByteArray UnzipPart(const QByteArray& archive, const QString& name);

// Texts shown as text in the workbook tests' failures.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
