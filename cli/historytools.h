#pragma once

#include "cataloguediff.h"
#include "fileaccess.h"
#include "filehistory.h"
#include "inistore.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

// What the history commands share: naming a version, reading one, and saying what changed.
//
// They read a version only when it is a regular file standing in the folder itself (a symbolic
// link so named is not followed), owned by the user who owns the catalogue, named as the history
// names its versions, and reading as a catalogue: a [global] section or an item section. Any
// other file so named is left out of the listing and refused when named.

// Whether a command-line argument names a version (its sequence number, or its name with or
// without ".ini") rather than a file.
bool IsVersionReference(const QString& argument);

// The version the reference names; throws OperationError naming it when there is none, or
// saying why what stands under that name is not read.
FileHistory::Version PickVersion(const FileHistory& history, const QString& reference);

// The newest version the commands read; throws OperationError when there is none.
FileHistory::Version NewestVersion(const FileHistory& history);

// A store over the version's file, once checked as above; throws OperationError saying why
// when it is not read.
std::unique_ptr<IniStore> OpenVersion(const FileHistory& history,
                                      const FileHistory::Version& version);

// The whole of the version's file, checked as above; throws OperationError saying why when it
// is not read.
QByteArray ReadVersion(const FileHistory& history, const FileHistory::Version& version);

// A version read in brief (DigestCatalogue), with the stamp of the file read, so that it can
// be opened again for the items that differ.
struct VersionDigest {
    FileHistory::Version version;
    FileStamp stamp;
    CatalogueDigest digest;
};
VersionDigest DigestVersion(const FileHistory& history, const FileHistory::Version& version);
VersionDigest DigestVersion(const FileHistory::Version& version, const IniStore& opened);

// What changed from the version from to the catalogue open in after (read in brief as
// afterDigest): CompareCatalogues of the two listings, made of the items that differ alone.
// after is closed before the version is opened again, so that one file is held at a time.
// Throws OperationError when the version is no longer the file read.
CatalogueDiff CompareWithVersion(const FileHistory& history, const VersionDigest& from,
                                 std::unique_ptr<IniStore> after,
                                 const CatalogueDigest& afterDigest);

// "+2 −1 ~3": items added, removed and changed.
QString ChangeSummary(const CatalogueDiff& diff);

// A version's time in the local time zone, "2026-12-15 19:32:18".
QString LocalTime(std::int64_t utcSeconds);

// The reference a listing shows for a version: its sequence number.
QString VersionLabel(const FileHistory::Version& version);
