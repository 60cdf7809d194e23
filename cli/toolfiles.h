#pragma once

#include <QByteArray>
#include <QString>

#include "fileaccess.h"
#include "inistore.h"

#include <functional>

// The files a command reads and writes. Every failure throws OperationError with a message
// naming the file and the reason; nothing on disk has changed by then.

// The catalogue must be a readable regular file: a missing one is refused (a typo must not read
// as an empty catalogue), as are a directory, a FIFO or a device (at once, without waiting on
// it) and a file that cannot be read. stamp, when given, receives what identifies the file read.
QByteArray ReadCatalogue(const QString& path, FileStamp* stamp = nullptr);

// The same refusals without reading the file, for commands that read it through the store.
void RequireCatalogue(const QString& path);

// The whole of a file, or of the standard input for "-".
QByteArray ReadInput(const QString& path);

// Writes a file in one replacement, or the standard output for "-".
void WriteOutput(const QString& path, const QByteArray& bytes);

// The same for an output made piece by piece: produce gives each piece to the writer it is
// handed, which writes it at once, so that the output is never held whole. A file is replaced
// only once produce has returned; what produce throws leaves it as it was.
using PieceWriter = std::function<void(const QByteArray&)>;
void WriteOutput(const QString& path, const std::function<void(const PieceWriter&)>& produce);

// Copies the catalogue beside itself (name.bak, or name.bak.1, .2 ... when taken) and
// returns the copy's path.
QString BackUp(const QString& path);

// Refuses a read-only catalogue, as the store does.
void RequireWritable(const QString& path);

// Replaces the catalogue in one step, through the store's durable replacement and under the
// catalogue's lock, if it is still the file read (stamp from ReadCatalogue); first runs under
// the lock just before (the backup). The catalogue replaced is kept as a version in its history.
// Refuses a read-only catalogue, and a catalogue changed meanwhile (saying so), having written
// nothing.
IniStore::Replacement ReplaceCatalogue(const QString& path, const FileStamp& stamp,
                                       const QByteArray& bytes,
                                       const std::function<void()>& first = {});

// The same, the new file's bytes given by produce a piece at a time as it makes them.
IniStore::Replacement ReplaceCatalogue(const QString& path, const FileStamp& stamp,
                                       const std::function<void(const FilePieceSink&)>& produce,
                                       const std::function<void()>& first = {});

// What to tell the user when the catalogue replaced could not be kept as a version (why, and
// that the catalogue was written all the same); empty otherwise.
QString VersionNotKept(const ReplacementHook::Keeping& keeping);

// The message of a rewrite refused because the catalogue changed while the command ran.
QString ChangedMeanwhile(const QString& path);

// The separator option's value: one character.
QChar SeparatorOption(const QString& value);
