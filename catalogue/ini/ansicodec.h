#pragma once

#include <QByteArray>
#include <QString>

#include <string>

// Text in the files is Windows-1251, the ANSI code page of a Russian Windows system.

// Decodes Windows-1251 bytes. The one byte the code page leaves undefined (0x98) becomes
// U+0098, so that encoding gives it back unchanged.
QString FromAnsi(QByteArrayView bytes);

// Encodes to Windows-1251. A character the code page cannot hold becomes "?" (one per
// code point), as the Windows ANSI conversion does.
QByteArray ToAnsi(QStringView text);

// ToAnsi appending to out, for callers that keep bytes in a std::string.
void AppendAnsi(QStringView text, std::string& out);
