#pragma once

#include <QString>

#include <cstdint>

// What identifies one state of a file at a path. Every writer of ours replaces a file by a
// rename, so a new state is a new inode; a writer that rewrites the file in place changes its
// size or its modification time.
struct FileStamp {
    enum class State {
        Missing,
        // There, but not a regular file that can be read (a FIFO, a device, a directory, or a
        // path that cannot be looked at): it reads as empty and is never written.
        Unreadable,
        Present,
        // The path names another file than the one it named when first looked at: a symbolic
        // link put in the place of the file, or a link pointed elsewhere since. It reads as
        // empty and is never written.
        Elsewhere,
    };
    State state = State::Missing;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    bool operator==(const FileStamp&) const = default;
};

// Where the file a path names stands, settled when the path is first looked at. A path that is
// a symbolic link names the file the link pointed to then: that file is read and replaced (the
// link stays), and the path must go on naming it. A path that is no link must stay none: a link
// put in its place later is never followed.
struct FilePlace {
    QString path;      // the path as given, absolute
    QString file;      // the file itself, absolute: path, or the target of the link at path
    QString folder;    // the folder holding file
    QString name;      // file's name in folder
    bool link = false; // path was a symbolic link
};
FilePlace PlaceOf(const QString& path);
