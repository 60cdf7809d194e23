#pragma once

#include <QFileDevice>
#include <QString>

// Why a file operation failed, said in Russian: the common causes (no such file, permission
// denied, no space, a read-only file system, a folder where a file was wanted, an I/O error)
// in words of their own; any other is given as the system's own text, marked as such, so that
// no English stands inside a Russian sentence unannounced.

// The reason for an errno value.
QString SystemReason(int errorNumber);

// The reason a Qt file failed: Qt words it as the C library's text for the errno it met.
QString SystemReason(const QFileDevice& file);

// Why the folder of path takes no new file (where a replacement is written first), or an empty
// string when it seems to take one.
QString FolderWriteReason(const QString& path);
