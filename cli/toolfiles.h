#pragma once

#include <QByteArray>
#include <QString>

// The files a command reads and writes. Every failure throws OperationError with a message
// naming the file and the reason; nothing on disk has changed by then.

// The catalogue must be a readable file: a missing one is refused (a typo must not read as an
// empty catalogue), as are a directory and a file that cannot be read.
QByteArray ReadCatalogue(const QString& path);

// The same refusals without reading the file, for commands that read it through the store.
void RequireCatalogue(const QString& path);

// The whole of a file, or of the standard input for "-".
QByteArray ReadInput(const QString& path);

// Writes a file in one replacement, or the standard output for "-".
void WriteOutput(const QString& path, const QByteArray& bytes);

// Copies the catalogue beside itself (name.bak, or name.bak.1, .2 ... when taken) and
// returns the copy's path.
QString BackUp(const QString& path);

// Refuses a read-only catalogue, as the store does.
void RequireWritable(const QString& path);

// Replaces the catalogue in one step (after RequireWritable).
void ReplaceCatalogue(const QString& path, const QByteArray& bytes);

// The separator option's value: one character.
QChar SeparatorOption(const QString& value);
