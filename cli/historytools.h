#pragma once

#include "cataloguediff.h"
#include "filehistory.h"

#include <QString>

#include <cstdint>

// What the history commands share: naming a version, reading one, and saying what changed.

// Whether a command-line argument names a version (its sequence number, or its name with or
// without ".ini") rather than a file.
bool IsVersionReference(const QString& argument);

// The version the reference names; throws OperationError naming it when there is none.
FileHistory::Version PickVersion(const FileHistory& history, const QString& reference);

// The newest version; throws OperationError when none is kept.
FileHistory::Version NewestVersion(const FileHistory& history);

// The items and tags a version's file holds, as the windows would list them; throws
// OperationError when it cannot be read.
ListedCatalogue ListVersion(const FileHistory::Version& version);

// "+2 −1 ~3": items added, removed and changed.
QString ChangeSummary(const CatalogueDiff& diff);

// A version's time in the local time zone, "2026-12-15 19:32:18".
QString LocalTime(std::int64_t utcSeconds);

// The reference a listing shows for a version: its sequence number.
QString VersionLabel(const FileHistory::Version& version);
