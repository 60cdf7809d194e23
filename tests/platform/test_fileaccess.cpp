#include "fileaccess.h"
#include "readablefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

namespace {

QByteArray ReadBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

const char* Name(FileReplacement::Outcome outcome) {
    switch (outcome) {
    case FileReplacement::Outcome::Replaced:
        return "Replaced";
    case FileReplacement::Outcome::Changed:
        return "Changed";
    case FileReplacement::Outcome::Failed:
        return "Failed";
    }
    return "?";
}

} // namespace

// Another program acts while the new file is being written, after the first look at the place
// and before the rename: the look just before the rename must see it.
TEST(FileAccess, AReplacementChecksThePlaceJustBeforeTheRename) {
    struct Case {
        const char* name;
        bool presentAtStart;
        std::function<void(const QString& path, const QString& victim)> meanwhile;
        FileReplacement::Outcome outcome;
        QByteArray after; // at the path, read through a link
    };
    const QByteArray original("old\n");
    const QByteArray victimBytes("victim\n");
    const QByteArray mine("mine\n");
    const Case cases[] = {
        {"nothing happens", true, [](const QString&, const QString&) {},
         FileReplacement::Outcome::Replaced, mine},
        {"nothing there, nothing comes: a new file", false, [](const QString&, const QString&) {},
         FileReplacement::Outcome::Replaced, mine},
        {"nothing there at the start, then a file", false,
         [](const QString& path, const QString&) { WriteBytes(path, "theirs\n"); },
         FileReplacement::Outcome::Changed, "theirs\n"},
        {"nothing there at the start, then a link", false,
         [](const QString& path, const QString& victim) { ASSERT_TRUE(QFile::link(victim, path)); },
         FileReplacement::Outcome::Changed, victimBytes},
        {"the file swapped for a link", true,
         [](const QString& path, const QString& victim) {
             ASSERT_TRUE(QFile::remove(path));
             ASSERT_TRUE(QFile::link(victim, path));
         },
         FileReplacement::Outcome::Changed, victimBytes},
        {"the file rewritten in place", true,
         [](const QString& path, const QString&) { WriteBytes(path, "theirs, longer\n"); },
         FileReplacement::Outcome::Changed, "theirs, longer\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QTemporaryDir dir;
        const QString path = dir.filePath("itembase.ini");
        const QString victim = dir.filePath("victim.txt");
        WriteBytes(victim, victimBytes);
        if (c.presentAtStart)
            WriteBytes(path, original);
        const FilePlace place = PlaceOf(path);
        const FileStamp read = StampOf(place);
        const FileReplacement replacement =
            ReplaceFileAsRead(place, read, [&](const FilePieceSink& write) {
                write(std::string_view(mine.constData(), static_cast<size_t>(mine.size())));
                c.meanwhile(path, victim);
            });
        EXPECT_STREQ(Name(replacement.outcome), Name(c.outcome));
        EXPECT_EQ(ReadBytes(path), c.after);
        EXPECT_EQ(ReadBytes(victim), victimBytes);
        const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        EXPECT_EQ(left.size(), 2) << "a temporary file was left: " << left.join(' ').toStdString();
    }
}

TEST(FileAccess, APlaceKeepsNamingTheFileItWasSettledOn) {
    const QTemporaryDir dir;
    const QString path = dir.filePath("itembase.ini");
    const QString real = dir.filePath("real.ini");
    const QString other = dir.filePath("other.ini");
    WriteBytes(real, "[a]\r\n");
    WriteBytes(other, "[b]\r\n");
    struct Case {
        const char* name;
        std::function<void()> before; // the path as settled
        std::function<void()> after;  // what changes then
        FileStamp::State state;
    };
    const auto link = [&](const QString& target) {
        return [&, target] {
            QFile::remove(path);
            ASSERT_TRUE(QFile::link(target, path));
        };
    };
    const auto file = [&] {
        QFile::remove(path);
        WriteBytes(path, "[c]\r\n");
    };
    const Case cases[] = {
        {"a file, rewritten", file, [&] { WriteBytes(path, "[d]\r\n"); },
         FileStamp::State::Present},
        {"a file, then a link", file, link(other), FileStamp::State::Elsewhere},
        {"nothing, then a link", [&] { QFile::remove(path); }, link(other),
         FileStamp::State::Elsewhere},
        {"a link, its file replaced", link(real), [&] { WriteBytes(real, "[e]\r\n"); },
         FileStamp::State::Present},
        {"a link, pointed elsewhere", link(real), link(other), FileStamp::State::Elsewhere},
        {"a link, made a file", link(real), file, FileStamp::State::Elsewhere},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        const FilePlace place = PlaceOf(path);
        c.after();
        EXPECT_EQ(StampOf(place).state, c.state);
        const ReadableFile opened(place);
        EXPECT_EQ(opened.Stamp().state, c.state);
        EXPECT_EQ(opened.Handle().Valid(), c.state == FileStamp::State::Present);
    }
}

TEST(FileAccess, NothingButARegularFileIsOpened) {
    const QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo), 0644), 0);
    struct Case {
        const char* name;
        QString path;
        FileStamp::State state;
    };
    const Case cases[] = {
        {"a FIFO (opening it for reading would wait)", fifo, FileStamp::State::Unreadable},
        {"a device", "/dev/zero", FileStamp::State::Unreadable},
        {"a folder", dir.path(), FileStamp::State::Unreadable},
        {"nothing", dir.filePath("absent"), FileStamp::State::Missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadableFile file(PlaceOf(c.path));
        EXPECT_EQ(file.Stamp().state, c.state);
        EXPECT_FALSE(file.Handle().Valid());
        EXPECT_EQ(ReadRegularFile(c.path).stamp.state, c.state);
    }
}
