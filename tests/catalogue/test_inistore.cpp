/*
 * Drives IniStore against real files: a test puts exact bytes in a temporary directory, works
 * through the store's reads, writes, batches or whole rewrites, then compares its answers and the
 * bytes left on disk. The fixture supplies a fresh directory and a path with no file yet, and
 * StoreWith ties a file's bytes to a new store. A second IniStore opened on the same path serves
 * to tell what reached the file from what a store holds in memory. Expected text is given in the
 * Cyrillic code page, or in UTF-16LE where the file begins with that mark. Some tests change
 * modes, owners, limits or links, and put back what later steps depend on.
 */
#include "inistore.h"
#include "versionkeeper.h"
#include "unprivilegedchild.h"

#include "operationerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <QStringEncoder>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <iostream>

namespace {

// A file that is missing or can't be opened gives an empty array, the same as an empty file. The
// test of removed files counts on this: it compares with QByteArray() after the file is gone.
QByteArray ReadBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The ASSERT macros return from this helper alone, so a calling test carries on after a failed
// write, with the failure recorded.
void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The test framework builds a new fixture object for each test, so no test sees files left by
// another. The path is only a name at first: the tests that begin without a file rely on that.
class IniStoreTest : public ::testing::Test {
protected:
    // Must stay declared above path, whose initialiser calls dir.filePath(); members are
    // initialised in the order of declaration. Its destructor removes the directory with
    // everything made in it, the lock files included.
    QTemporaryDir dir;
    QString path = dir.filePath("itembase.ini");

    // The store on a file holding exactly these bytes.
    IniStore StoreWith(const QByteArray& bytes) {
        WriteBytes(path, bytes);
        return IniStore(path);
    }
    QByteArray FileBytes() const { return ReadBytes(path); }
};

// FIXTURES_DIR has to be a string literal macro set by the build, since it is joined to the file
// name at compile time. A wrong directory gives empty bytes, which shows up as failed comparisons
// rather than as a failure to open.
QByteArray WindowsFixture() {
    return ReadBytes(QStringLiteral(FIXTURES_DIR "/windows-written.ini"));
}

} // namespace

// The default 7 doubles as the sign of a refused value: no case holds a number equal to 7, so an
// expected 7 means that the whole text was rejected, not that its leading digits were taken.
// "12abc" must give 7, not 12.
TEST_F(IniStoreTest, ReadIntegerFollowsTheProfileRules) {
    struct Case {
        const char* name;
        const char* value;
        int expected;
    };
    // Hex is judged by its significant bits and decimal by the range of int. 0xFFFFFFFF fits in 32
    // bits and is read as the pattern of -1, 0x100000000 needs a 33rd bit and falls back to 7,
    // while leading zeros in the dollar case cost nothing. The smallest int is spelled -2147483647
    // - 1 because 2147483648 alone is no int literal.
    const Case cases[] = {
        {"plain decimal", "26", 26},
        {"leading blanks and tab", " \t 42", 42},
        {"plus sign", "+5", 5},
        {"minus sign", "-5", -5},
        {"hex with 0x", "0x1A", 26},
        {"hex with 0X and lower digits", "0X1a", 26},
        {"hex with dollar", "$1A", 26},
        {"hex with x", "x1A", 26},
        {"hex with X", "X1A", 26},
        {"hex is a 32-bit pattern", "0xFFFFFFFF", -1},
        {"hex with leading zeros", "$00000000001A", 26},
        {"largest int", "2147483647", 2147483647},
        {"smallest int", "-2147483648", -2147483647 - 1},
        {"decimal overflow", "2147483648", 7},
        {"decimal underflow", "-2147483649", 7},
        {"hex wider than 32 bits", "0x100000000", 7},
        {"letters after digits", "12abc", 7},
        {"blanks at both ends", " \t12 \t", 12},
        {"blanks around hex", " 0x1A ", 26},
        {"blank inside the number", "1 2", 7},
        {"blank after the sign", "- 5", 7},
        {"empty", "", 7},
        {"blanks only", "   ", 7},
        {"prefix without digits", "0x", 7},
        {"dollar without digits", "$", 7},
        {"sign without digits", "-", 7},
        {"signed hex", "-0x1A", 7},
        {"fraction", "1.5", 7},
        {"word", "много", 7},
    };
    for (const Case& c : cases) {
        // A new store per case, so that each value is read from the file just written and not from
        // an earlier case's copy.
        IniStore store =
            StoreWith(QByteArray("[s]\r\nk=") + QByteArray(c.value) + QByteArray("\r\n"));
        EXPECT_EQ(store.ReadInteger("s", "k", 7), c.expected) << c.name;
    }
    // The file of the last case is still there, so this separates an absent key from a present one
    // with a bad value; both give the default.
    EXPECT_EQ(IniStore(path).ReadInteger("s", "absent", 7), 7);
}

TEST_F(IniStoreTest, ReadsAFileWrittenOnWindows) {
    IniStore store = StoreWith(WindowsFixture());
    EXPECT_EQ(store.ReadInteger("global", "qnt", 0), 2) << "names match without regard to case";
    EXPECT_EQ(store.ReadInteger("GLOBAL", "tagsqnt", 0), 2);
    EXPECT_EQ(store.ReadString("tags", "tag1", ""), QStringLiteral("редкое"))
        << "blanks inside a header are trimmed, text after it ignored";
    // The blank before the word survives in ReadString, so ReadInteger's tolerance of leading
    // blanks belongs to its number parsing and not to the splitting of lines.
    EXPECT_EQ(store.ReadString("item1", "name", ""), QStringLiteral(" Меч"))
        << "blanks around a key name are ignored, the value is kept as it stands";
    EXPECT_EQ(store.ReadString("item2", "name", ""), QStringLiteral("Щит \"дубовый\""))
        << "the first of two keys counts; quotes are kept";
    EXPECT_EQ(store.ReadInteger("item2", "qnt", 0), 26);
    EXPECT_EQ(store.ReadString("item1", "qnt", ""), QStringLiteral("2"))
        << "the first of two sections counts";
    // A line without an equals sign is no key, even when asked for by its full text; the next
    // lookup shows the same for a comment line.
    EXPECT_EQ(store.ReadString("item2", "строка без знака равенства", "нет"),
              QStringLiteral("нет"));
    EXPECT_EQ(store.ReadString("item1", "; заметка хранителя", "нет"), QStringLiteral("нет"));
    EXPECT_EQ(store.KeyCount("tags"), 2);
}

// A lone carriage return ends a line just as the other two do. The doubled end puts an empty line
// between the sections, and the last line has no end at all, so y=2 also checks that the text's
// end closes a line.
TEST_F(IniStoreTest, ReadsEveryLineEnd) {
    for (const QByteArray& end : {QByteArray("\r\n"), QByteArray("\n"), QByteArray("\r")}) {
        IniStore store = StoreWith("[a]" + end + "x=1" + end + end + "[b]" + end + "y=2");
        EXPECT_EQ(store.ReadString("a", "x", ""), "1");
        EXPECT_EQ(store.ReadString("b", "y", ""), "2");
    }
}

// Four edits through one store, each written to the file at once because no batch is open. The
// expected bytes are made by patching the fixture, so a change to any untouched line, its spacing
// or its spelling makes the comparison fail.
TEST_F(IniStoreTest, WritesLikeWindowsAndKeepsEveryOtherLine) {
    IniStore store = StoreWith(WindowsFixture());
    store.WriteString("GLOBAL", "qnt", "3");      // keeps the line's own spelling "QNT"
    store.WriteString("item1", "tag1", "редкое"); // after the last key, above the comment
    store.WriteString("item3", "name", "Лук");    // a new section at the end
    store.EraseSection("Item2");
    QByteArray expected = WindowsFixture();
    expected.replace("QNT=2", "QNT=3");
    // The pattern reaches to the semicolon of the comment below tag0, so the new key is expected
    // between the two: after the section's last key, not after its last line.
    expected.replace("tag0=\xEE\xF0\xF3\xE6\xE8\xE5\r\n;",
                     "tag0=\xEE\xF0\xF3\xE6\xE8\xE5\r\ntag1=\xF0\xE5\xE4\xEA\xEE\xE5\r\n;");
    // The erased section runs from its header up to the next header, here the later item1 section.
    // Whatever stands between them, blank lines and comments too, goes with it.
    const qsizetype item2 = expected.indexOf("[ITEM2]");
    const qsizetype copy = expected.indexOf("[item1]\r\nname=");
    expected.remove(item2, copy - item2);
    expected.append("[item3]\r\nname=\xCB\xF3\xEA\r\n");
    EXPECT_EQ(FileBytes(), expected);
}

// Reading must have no side effect on disk, so the check that no file exists stands between the
// reads and the first write.
TEST_F(IniStoreTest, FirstWriteCreatesTheFileAndReadsBeforeCreateNothing) {
    IniStore store(path);
    EXPECT_EQ(store.ReadInteger("global", "qnt", 0), 0);
    EXPECT_EQ(store.ReadString("global", "qnt", "Ошибка"), QStringLiteral("Ошибка"));
    EXPECT_FALSE(QFile::exists(path));
    store.WriteInteger("global", "qnt", 1);
    store.WriteString("global", "empty", "");
    // New lines follow the order of the writes and end in CR LF. The empty value still gets a line
    // of its own, which is what lets the next read return "" instead of the default.
    EXPECT_EQ(FileBytes(), QByteArray("[global]\r\nqnt=1\r\nempty=\r\n"));
    EXPECT_EQ(store.ReadString("global", "empty", "default"), "") << "an empty value is a value";
}

TEST_F(IniStoreTest, ValuesRoundTripExactly) {
    // These are the values a profile reader is apt to alter: outer blanks, enclosing quotes, and
    // characters that mean something elsewhere in a line. U+0098 stands for byte 0x98, which the
    // code page leaves unassigned; it has to come back as well.
    const QString values[] = {
        QStringLiteral("Кольцо всевластья Ёё"),
        QStringLiteral(" редкое"),
        QStringLiteral("  обе стороны  "),
        QStringLiteral("\"в кавычках\""),
        QStringLiteral("a=b;c [d]"),
        QString(QChar(0x98)) + QStringLiteral("№"),
    };
    IniStore store(path);
    for (const QString& value : values) {
        store.WriteString("item1", "name", value);
        // The reading store is a new one, so the value has to pass through the file's encoding and
        // line splitting; the writing store could answer from memory.
        EXPECT_EQ(IniStore(path).ReadString("item1", "name", ""), value);
    }
}

// Each line break becomes one blank, with CR LF counted as a single break: the break after the
// first word, the one before qnt and the lone CR before x give three blanks. Left as they were,
// they would have made a [global] header and a qnt=99 line on the next read.
TEST_F(IniStoreTest, LineBreaksInAValueCannotCreateKeysOrSections) {
    IniStore store(path);
    store.WriteString("item1", "name", "Меч\r\n[global]\nqnt=99\rx");
    EXPECT_EQ(store.ReadString("item1", "name", ""), QStringLiteral("Меч [global] qnt=99 x"));
    EXPECT_EQ(store.ReadInteger("global", "qnt", 0), 0);
    EXPECT_EQ(store.SectionCount(), 1);
}

// This loss belongs to code page files. A file that starts with the UTF-16 mark keeps such
// characters, as the UTF-16 test further down shows.
TEST_F(IniStoreTest, CharactersOutsideTheCodePageAreStoredAsQuestionMarks) {
    IniStore store(path);
    store.WriteString("s", "k", QStringLiteral("Меч 日"));
    EXPECT_EQ(store.ReadString("s", "k", ""), QStringLiteral("Меч ?"));
}

// The cut is made on reading alone. The file keeps all 3000 characters, one byte each in the code
// page, which the size check confirms: the bare header and key line plus 3000.
TEST_F(IniStoreTest, ReadStringCutsAt2047Characters) {
    IniStore store(path);
    const QString longName(3000, QChar(u'ж'));
    store.WriteString("item1", "name", longName);
    EXPECT_EQ(store.ReadString("item1", "name", ""), longName.left(2047));
    EXPECT_EQ(FileBytes().size(), QByteArray("[item1]\r\nname=\r\n").size() + 3000);
}

// Both item2 sections have to go in one call. Lookups take the first section of a name, so if just
// the first were erased, the second would come into view and the read would give "c" instead of
// "gone".
TEST_F(IniStoreTest, EraseSectionRemovesItsKeys) {
    IniStore store = StoreWith("[item1]\r\nname=a\r\n[item2]\r\nname=b\r\n[item2]\r\nname=c\r\n");
    store.EraseSection("item2");
    EXPECT_EQ(store.ReadString("item2", "name", "gone"), "gone");
    EXPECT_EQ(FileBytes(), QByteArray("[item1]\r\nname=a\r\n"));
    store.EraseSection("item9"); // nothing to erase is no error
    EXPECT_EQ(FileBytes(), QByteArray("[item1]\r\nname=a\r\n"));
}

// The store keeps a copy of what it read, so before answering it has to notice that the file on
// disk is a different one. Three kinds of change are tried on one store object: new content in the
// same file, another file under the same name, and no file.
TEST_F(IniStoreTest, SeesChangesMadeByAnotherProgram) {
    IniStore store = StoreWith("[global]\r\nqnt=1\r\n");
    EXPECT_EQ(store.ReadInteger("global", "qnt", 0), 1);
    WriteBytes(path, "[global]\r\nqnt=22\r\n"); // rewritten in place
    EXPECT_EQ(store.ReadInteger("global", "qnt", 0), 22);
    const QString other = dir.filePath("other.ini");
    WriteBytes(other, "[global]\r\nqnt=3\r\n"); // replaced by a rename, same size
    ASSERT_EQ(::rename(QFile::encodeName(other), QFile::encodeName(path)), 0);
    EXPECT_EQ(store.ReadInteger("global", "qnt", 0), 3);
    QFile::remove(path);
    // With the file gone, the default is due and not the last value seen: the kept copy must be
    // dropped.
    EXPECT_EQ(store.ReadInteger("global", "qnt", 0), 0);
}

TEST_F(IniStoreTest, RefusedWritesLeaveTheFileAsItWas) {
    const QByteArray original("[global]\r\nqnt=1\r\n");
    {
        SCOPED_TRACE("read-only file, refused even to root");
        IniStore store = StoreWith(original);
        // Root passes the permission bits, so an attempt to write would succeed for it; the
        // refusal has to come from looking at the file's mode.
        ASSERT_EQ(::chmod(QFile::encodeName(path), 0444), 0);
        EXPECT_THROW(store.WriteString("global", "qnt", "2"), OperationError);
        EXPECT_THROW(store.EraseSection("global"), OperationError);
        EXPECT_EQ(FileBytes(), original);
        // The refused value 2 and the refused erase must not stay in memory either, or the store
        // would report data that the file lacks.
        EXPECT_EQ(store.ReadInteger("global", "qnt", 0), 1) << "the kept copy was not changed";
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0444u) << "it stays read-only";
        // StoreWith in the next block opens this same file for writing, which an ordinary user
        // could not do at 0444.
        ASSERT_EQ(::chmod(QFile::encodeName(path), 0644), 0);
    }
    {
        SCOPED_TRACE("read-only directory");
        IniStore store = StoreWith(original);
        // The file itself keeps its write permission here; it is the directory's mode that stands
        // in the way of replacing it.
        ASSERT_EQ(::chmod(QFile::encodeName(dir.path()), 0555), 0);
        EXPECT_THROW(store.WriteString("global", "qnt", "2"), OperationError);
        // Given back before anything else so that the directory can be emptied when the fixture is
        // destroyed.
        ASSERT_EQ(::chmod(QFile::encodeName(dir.path()), 0755), 0);
        EXPECT_EQ(FileBytes(), original);
    }
    {
        SCOPED_TRACE("missing directory, with the error's text");
        const QString missing = dir.filePath("gone/itembase.ini");
        IniStore store(missing);
        // Caught by hand because the text is checked too, and EXPECT_THROW looks at the type
        // alone. The message must name the path that was asked for.
        try {
            store.WriteString("global", "qnt", "1");
            ADD_FAILURE() << "no error";
        } catch (const OperationError& error) {
            EXPECT_EQ(error.Text(), "Unable to write to " + missing);
        }
    }
}

// A file size limit plays the part of a full disk: the write fails partway, after some bytes may
// already have been accepted. Since the original has to survive, new content can't be put straight
// over it.
TEST_F(IniStoreTest, AWriteThatRunsOutOfRoomLeavesTheFileAsItWas) {
    const QByteArray original("[global]\r\nqnt=1\r\n");
    IniStore store = StoreWith(original);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default the signal for exceeding the limit ends the process. Ignored, it leaves the write
    // call to fail with an error that the store can turn into an OperationError.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // The present file of 17 bytes fits within 64, the new one with its 500-character value does
    // not. Only the soft limit is lowered, so the saved value can be restored without privilege.
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // An EXPECT and not an ASSERT: the limit and the signal handler below have to be restored even
    // if this check fails, as they hold for the whole process and would disturb later tests.
    EXPECT_THROW(store.WriteString("item1", "name", QString(500, QChar(u'x'))), OperationError);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(FileBytes(), original);
    // Listed without QDir::Hidden, so the lock file, whose name begins with a dot, does not appear
    // here.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"itembase.ini"})
        << "no temporary file is left behind";
}

// Covers the three ways a batch can end: committed, abandoned by an exception, and refused at its
// commit. After each, memory and file have to agree.
TEST_F(IniStoreTest, ABatchIsOneReplacementOfTheFile) {
    const QByteArray original("[global]\r\nqnt=1\r\n");
    IniStore store = StoreWith(original);
    {
        IniStore::Batch batch(store);
        store.WriteInteger("global", "qnt", 2);
        store.WriteString("item2", "name", "Лук");
        EXPECT_EQ(store.ReadInteger("global", "qnt", 0), 2) << "reads see the batch's writes";
        EXPECT_EQ(FileBytes(), original) << "nothing reaches the file before the commit";
        batch.Commit();
    }
    EXPECT_EQ(FileBytes(), QByteArray("[global]\r\nqnt=2\r\n[item2]\r\nname=\xCB\xF3\xEA\r\n"));

    const QByteArray committed = FileBytes();
    // The exception leaves the block before Commit, so the batch's destructor has to discard the
    // pending 3. The read after it must give the committed 2.
    try {
        IniStore::Batch batch(store);
        store.WriteInteger("global", "qnt", 3);
        throw OperationError("stopped halfway");
    } catch (const OperationError&) {
    }
    EXPECT_EQ(FileBytes(), committed);
    EXPECT_EQ(store.ReadInteger("global", "qnt", 0), 2) << "an abandoned batch is forgotten";

    // The mode is changed before the batch opens, and the commit is where the refusal is expected.
    // Afterwards the store must answer 2 again, not the 4 that never reached the file.
    ASSERT_EQ(::chmod(QFile::encodeName(path), 0444), 0);
    {
        IniStore::Batch batch(store);
        store.WriteInteger("global", "qnt", 4);
        EXPECT_THROW(batch.Commit(), OperationError);
    }
    EXPECT_EQ(FileBytes(), committed);
    EXPECT_EQ(store.ReadInteger("global", "qnt", 0), 2);
}

// One store has one set of pending changes, shared by the batches open on it. An inner commit
// merely agrees to them; the outermost one writes them.
TEST_F(IniStoreTest, NestedBatchesWriteTheFileOnceAtTheOutermostCommit) {
    const QByteArray original("[global]\r\nqnt=1\r\n");
    IniStore store = StoreWith(original);
    {
        IniStore::Batch outer(store);
        // Values 2 and 3 are each committed by an inner batch while the file still says 1. Then
        // the outer commit puts 3 there, and the 2 in between is not seen on disk.
        for (int n = 2; n <= 3; ++n) {
            IniStore::Batch inner(store);
            store.WriteInteger("global", "qnt", n);
            inner.Commit();
            EXPECT_EQ(FileBytes(), original) << "an inner commit writes nothing";
        }
        EXPECT_EQ(store.ReadInteger("global", "qnt", 0), 3);
        outer.Commit();
    }
    EXPECT_EQ(FileBytes(), QByteArray("[global]\r\nqnt=3\r\n"));

    const QByteArray committed = FileBytes();
    {
        IniStore::Batch outer(store);
        store.WriteInteger("global", "qnt", 4);
        {
            IniStore::Batch abandoned(store);
            store.WriteInteger("global", "qnt", 5);
        }
        // The pending changes can't be undone in part: 4 was written by the outer batch itself,
        // yet it is lost together with the inner 5. Refusing the commit tells the caller so, where
        // a quiet success would have saved either too much or too little.
        EXPECT_THROW(outer.Commit(), OperationError);
    }
    EXPECT_EQ(FileBytes(), committed) << "an abandoned inner batch abandons the outermost";
    EXPECT_EQ(store.ReadInteger("global", "qnt", 0), 3);
}

// A write puts a new file in the old one's place, and a new file starts with its own mode. 0640 is
// chosen to differ from the usual 0644, so an uncopied mode would show.
TEST_F(IniStoreTest, ReplacingTheFileKeepsItsPermissions) {
    IniStore store = StoreWith("[global]\r\nqnt=1\r\n");
    ASSERT_EQ(::chmod(QFile::encodeName(path), 0640), 0);
    store.WriteInteger("global", "qnt", 2);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// While the snapshot lives, reads answer from the copy already held, even though the file has
// changed beneath it. Without that, a listing made of several reads could mix the values of two
// versions. The first read after its end must see the 22.
TEST_F(IniStoreTest, ASnapshotIsOneConsistentViewAndEndsWithTheListing) {
    IniStore store = StoreWith("[global]\r\nqnt=1\r\n");
    {
        const IniStore::Snapshot snapshot(store);
        WriteBytes(path, "[global]\r\nqnt=22\r\n");
        EXPECT_EQ(store.ReadInteger("global", "qnt", 0), 1);
    }
    EXPECT_EQ(store.ReadInteger("global", "qnt", 0), 22);
}

// A section of a hundred keys may be looked up in another way than a short one, so the rules on
// case, duplicates and insertion are checked again at that size.
TEST_F(IniStoreTest, LargeSectionsFollowTheSameRules) {
    QByteArray text("[Tags]\r\n");
    for (int k = 0; k < 100; ++k)
        text += "Tag" + QByteArray::number(k) + "=v" + QByteArray::number(k) + "\r\n";
    // A duplicate of Tag5 in other letters, placed last. It must lose to v5 in lookups and yet
    // count as the last key when tag100 is added, so the new line is expected after it and above
    // the closing comment.
    text += "TAG5=second\r\n; end of the list\r\n";
    IniStore store = StoreWith(text);
    EXPECT_EQ(store.ReadString("tags", "tag5", ""), "v5") << "the first of two keys counts";
    EXPECT_EQ(store.ReadString("tags", "TAG99", ""), "v99");
    store.WriteString("tags", "tag100", "new");
    store.WriteString("tags", "tag7", "changed");
    EXPECT_EQ(store.ReadString("tags", "tag100", ""), "new");
    EXPECT_EQ(IniStore(path).ReadString("tags", "tag100", ""), "new");
    EXPECT_EQ(store.ReadString("tags", "Tag7", ""), "changed");
    EXPECT_TRUE(FileBytes().endsWith("TAG5=second\r\ntag100=new\r\n; end of the list\r\n"));
}

namespace {

// The encoder writes no mark of its own by default, so the two mark bytes are put in front by
// hand. A U+FEFF at the start of the text is therefore a second mark, encoded like any other
// character.
QByteArray Utf16File(const QString& text) {
    QStringEncoder encode(QStringConverter::Utf16LE);
    return QByteArray("\xFF\xFE") + QByteArray(encode(text));
}

} // namespace

// If an unreadable file were taken for an empty one, the first write would replace its content
// with a single key. Three situations are told apart: reading refused, reading cut short, and no
// file at all, which alone allows a write.
TEST_F(IniStoreTest, AFileThatCannotBeReadIsNeverReplaced) {
    const QByteArray original("[global]\r\nqnt=1\r\n[item1]\r\nname=a\r\n");
    {
        SCOPED_TRACE("mode 0200: the owner may write but not read");
        WriteBytes(path, original);
        const QByteArray native = QFile::encodeName(path);
        // With the directory open to the child, its mode can't be what stops the writes; the
        // refusal has to come from the failed read.
        ASSERT_EQ(::chmod(QFile::encodeName(dir.path()), 0777), 0);
        // The child changes the file's mode later, which takes its owner, so when the test runs as
        // root the file is first given to user 65534.
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(native, 65534, 65534), 0);
        }
        ASSERT_EQ(::chmod(native, 0200), 0);
        const QString expected = "Unable to write to " + path;
        // Each failed check sets its own bit of the exit code.
        const int failed = RunUnprivileged([&] {
            IniStore store(path);
            int bits = 0;
            // True only for an OperationError with exactly the expected text. A write that returns
            // normally gives false, and so counts as a failed check.
            const auto refused = [&](const std::function<void()>& write) {
                try {
                    write();
                } catch (const OperationError& error) {
                    return error.Text() == expected;
                }
                return false;
            };
            bits |= store.ReadInteger("global", "qnt", 7) == 7 ? 0 : 1;
            // The default alone can't tell an unreadable file from a missing one; ReadFailed makes
            // that difference visible to a caller.
            bits |= store.ReadFailed() ? 0 : 2;
            bits |= refused([&] { store.WriteString("global", "qnt", "2"); }) ? 0 : 4;
            bits |= refused([&] { store.EraseSection("item1"); }) ? 0 : 8;
            bits |= refused([&] {
                // The batch is built inside the checked function, so it counts as refused whether
                // opening it, writing to it or committing it throws.
                IniStore::Batch batch(store);
                store.WriteInteger("item2", "qnt", 1);
                batch.Commit();
            })
                        ? 0
                        : 16;
            // Once the file can be read, it is the catalogue again.
            ::chmod(native, 0600);
            // The same store object is asked again: a failed read must not be remembered once the
            // file can be read.
            bits |= store.ReadInteger("global", "qnt", 7) == 1 && !store.ReadFailed() ? 0 : 32;
            return bits;
        });
        EXPECT_EQ(failed, 0);
        // Repeated here in case the child ended before its own chmod; the comparison below has to
        // be able to read the file.
        ASSERT_EQ(::chmod(native, 0600), 0);
        EXPECT_EQ(FileBytes(), original);
    }
    {
        SCOPED_TRACE("a read shorter than the file's size");
        // Files of the kernel's attribute tree report a size larger than what a read gives.
        const char* const shortFile = "/sys/kernel/mm/transparent_hugepage/enabled";
        struct stat info {};
        // Tried only where this system has the file and its reported size really exceeds what a
        // read delivers; elsewhere the block checks nothing.
        if (::stat(shortFile, &info) == 0 && info.st_size > ReadBytes(shortFile).size()) {
            QFile::remove(path);
            ASSERT_TRUE(QFile::link(shortFile, path));
            IniStore store(path);
            // Fewer bytes than announced may mean lost content, so the result is treated as a
            // failure and not as a short file. Writing back a part would make the loss permanent.
            EXPECT_TRUE(store.ReadFailed());
            EXPECT_EQ(store.ReadString("global", "qnt", "none"), "none");
            EXPECT_THROW(store.WriteString("global", "qnt", "1"), OperationError);
            EXPECT_EQ(QFileInfo(path).symLinkTarget(), shortFile);
        }
    }
    {
        SCOPED_TRACE("a missing file is no failure");
        // Removes the link that the block before may have left, not the file it points to.
        QFile::remove(path);
        IniStore store(path);
        EXPECT_FALSE(store.ReadFailed());
        store.WriteInteger("global", "qnt", 1);
        EXPECT_EQ(FileBytes(), QByteArray("[global]\r\nqnt=1\r\n"));
    }
}

TEST_F(IniStoreTest, NamesWithBlanksAreTrimmedOnLookupAndWrite) {
    struct Case {
        const char* name;
        QString writtenSection, writtenKey, readSection, readKey;
        QByteArray file;
    };
    // The written names differ from the names read back in blanks, tabs or case. Blanks at the
    // ends are dropped, inner ones stay, and a line break turns into one blank before the
    // comparison, CR LF included: "c\r\nd" becomes "c d".
    const Case cases[] = {
        {"blanks around both names", " sec ", "  key  ", "sec", "key", "[sec]\r\nkey=v\r\n"},
        {"tabs, read back with blanks", "\tsec", "key\t", " sec\t", "\tkey ", "[sec]\r\nkey=v\r\n"},
        {"blanks inside stay", " a b ", " c d ", "A B", "C D", "[a b]\r\nc d=v\r\n"},
        {"a line break in a name", "a\nb", "c\r\nd", "a b", "c d", "[a b]\r\nc d=v\r\n"},
        {"Cyrillic with blanks", " Раздел ", " Ключ", "раздел", "КЛЮЧ",
         "[\xD0\xE0\xE7\xE4\xE5\xEB]\r\n\xCA\xEB\xFE\xF7=v\r\n"},
    };
    for (const Case& c : cases) {
        QFile::remove(path);
        IniStore store(path);
        store.WriteString(c.writtenSection, c.writtenKey, "v");
        // If lookup and writing did not tidy names alike, this would add a second line and the
        // byte comparison would fail. It also shows that the first spelling stays: "A B" finds "[a
        // b]" and leaves it so.
        store.WriteString(c.readSection, c.readKey, "v"); // the same key again, not a second
        EXPECT_EQ(FileBytes(), c.file) << c.name;
        EXPECT_EQ(store.ReadString(c.writtenSection, c.writtenKey, ""), "v") << c.name;
        EXPECT_EQ(IniStore(path).ReadString(c.readSection, c.readKey, ""), "v") << c.name;
    }
}

// The mark at the start decides the encoding, and later writes keep it. Characters that the code
// page would turn into question marks are stored whole here.
TEST_F(IniStoreTest, AUtf16FileIsReadAndWrittenInUtf16) {
    const QString text = QStringLiteral("[Global]\r\nqnt=1\r\n[Предметы]\r\nимя=Меч 日本 ё\r\n");
    IniStore store = StoreWith(Utf16File(text));
    EXPECT_EQ(store.ReadInteger("global", "qnt", 0), 1);
    EXPECT_EQ(store.ReadString("предметы", "ИМЯ", ""), QStringLiteral("Меч 日本 ё"))
        << "every character kept, names matched without regard to case";
    store.WriteString("ПРЕДМЕТЫ", "тег", QStringLiteral("Лук 弓"));
    store.WriteInteger("global", "qnt", 2);
    store.WriteString("новый", "k", "v");
    EXPECT_EQ(FileBytes(), Utf16File(QStringLiteral("[Global]\r\nqnt=2\r\n[Предметы]\r\n"
                                                    "имя=Меч 日本 ё\r\nтег=Лук 弓\r\n"
                                                    "[новый]\r\nk=v\r\n")));
    EXPECT_EQ(IniStore(path).ReadString("Предметы", "тег", ""), QStringLiteral("Лук 弓"));
    store.EraseSection("предметы");
    EXPECT_EQ(FileBytes(), Utf16File(QStringLiteral("[Global]\r\nqnt=2\r\n[новый]\r\nk=v\r\n")));

    // Two bytes and no text still settle the encoding: the first section is written in UTF-16
    // behind the mark already there.
    IniStore marked = StoreWith("\xFF\xFE");
    marked.WriteString("s", "k", "v");
    EXPECT_EQ(FileBytes(), Utf16File("[s]\r\nk=v\r\n")) << "a file of the mark alone";

    // A second mark behind the first is text, as for Windows: the first line is no header.
    const QString twice = QString(QChar(0xFEFF)) + QStringLiteral("[global]\r\nqnt=1\r\n");
    IniStore doubled = StoreWith(Utf16File(twice));
    // With U+FEFF before the bracket, the first line opens no section, so qnt=1 belongs to none
    // and the default is returned.
    EXPECT_EQ(doubled.ReadInteger("global", "qnt", 0), 0);
    doubled.WriteString("s", "k", "v");
    EXPECT_EQ(FileBytes(), Utf16File(twice + QStringLiteral("[s]\r\nk=v\r\n")))
        << "the second mark is written back";

    // A mark at the start of a name is part of the name: "\uFEFFnum" is not "num".
    const QChar mark(0xFEFF);
    // The mark stands at the start of a key line, after a lone CR, and inside the brackets of a
    // header. It is not trimmed as a blank would be, so these names are found only when the mark
    // is included, still without regard to case.
    IniStore names =
        StoreWith(Utf16File(QStringLiteral("[item1]\r") + mark + QStringLiteral("num=1\r\n[") +
                            mark + QStringLiteral("Тег]\r\nk=2\r\n")));
    EXPECT_EQ(names.ReadString("item1", "num", "(none)"), "(none)");
    EXPECT_EQ(names.ReadString("item1", QString(mark) + "NUM", "(none)"), "1");
    EXPECT_EQ(names.ReadString("тег", "k", "(none)"), "(none)");
    EXPECT_EQ(names.ReadString(QString(mark) + "ТЕГ", "k", "(none)"), "2");
}

// Unlike the UTF-16 mark, these three bytes switch no encoding: they are read as ordinary
// characters before the bracket, so the first line is no header. The next section is read as
// usual.
TEST_F(IniStoreTest, AUtf8MarkIsPartOfTheFirstLine) {
    IniStore store = StoreWith("\xEF\xBB\xBF[global]\r\nqnt=1\r\n[item1]\r\nqnt=2\r\n");
    EXPECT_EQ(store.ReadInteger("global", "qnt", 0), 0);
    EXPECT_EQ(store.ReadInteger("item1", "qnt", 0), 2);
}

// Line ends are kept line by line. x=4 takes over the LF of x=1, and the lone CR after [b] stays.
// y=2 had no end, so it gets a CR LF before z=3 can follow, and new lines end in CR LF whatever
// the file used before.
TEST_F(IniStoreTest, LinesTheStoreDoesNotChangeKeepTheirBytes) {
    IniStore store = StoreWith("; top\n[a]\nx=1\n\n[b]\ry=2");
    store.WriteString("b", "z", "3");
    store.WriteString("a", "x", "4");
    store.WriteString("c", "k", "v");
    EXPECT_EQ(FileBytes(), QByteArray("; top\n[a]\nx=4\n\n[b]\ry=2\r\nz=3\r\n[c]\r\nk=v\r\n"));

    // The same with a header as the unfinished last line: without the added end, the key would be
    // joined to the header's line.
    IniStore headerLast = StoreWith("[a]\nx=1\n[b]");
    headerLast.WriteString("b", "k", "v");
    EXPECT_EQ(FileBytes(), QByteArray("[a]\nx=1\n[b]\r\nk=v\r\n"));
}

// The loop makes 1000 sections, alternating [a] with a key and an empty [A], and one more [a]
// follows at the end. All share one name, so SectionCount says 2: it counts distinct names, not
// headers.
TEST_F(IniStoreTest, EverySectionOfANameIsErasedHoweverMany) {
    QByteArray text;
    for (int i = 0; i < 1000; ++i)
        text += i % 2 ? "[A]\r\n" : "[a]\r\nk=v\r\n";
    IniStore store = StoreWith(text + "[b]\r\nk=1\r\n[a]\r\n");
    EXPECT_EQ(store.ReadString("a", "k", ""), "v");
    EXPECT_EQ(store.SectionCount(), 2);
    store.EraseSection("a");
    EXPECT_EQ(FileBytes(), QByteArray("[b]\r\nk=1\r\n"));
}

// A digest lets a caller see whether a section has changed, so it must depend on that section
// alone. Section b starts without a final line end on purpose: the end added when c is appended
// must not count as a change.
TEST_F(IniStoreTest, ADigestChangesWithItsSectionOnly) {
    IniStore store = StoreWith("[a]\r\nk=1\r\n[b]\r\nk=1");
    const std::uint64_t a = store.SectionDigest("a");
    const std::uint64_t b = store.SectionDigest("b");
    EXPECT_EQ(a, store.SectionDigest("A"));
    // 0 stands for a section that does not exist.
    EXPECT_EQ(store.SectionDigest("none"), 0u);
    store.WriteString("c", "k", "1"); // puts a line end after b's last line
    EXPECT_EQ(store.SectionDigest("a"), a);
    EXPECT_EQ(store.SectionDigest("b"), b);
    store.WriteString("b", "k", "2");
    EXPECT_NE(store.SectionDigest("b"), b);
    // Writing the old value back has to bring back the old digest: it follows from the content,
    // not from a count of the writes.
    store.WriteString("b", "k", "1");
    EXPECT_EQ(store.SectionDigest("b"), b);
}

TEST_F(IniStoreTest, ReplacingTheFileKeepsItsOwnerAndWritesThroughALink) {
    IniStore store = StoreWith("[global]\r\nqnt=1\r\n");
    // Giving a file to another user takes root, so this half is left out otherwise. The write is
    // made as root, whose new file would belong to root unless the owner and group were carried
    // over.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(QFile::encodeName(path), 65534, 65534), 0);
        store.WriteInteger("global", "qnt", 2);
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path), &info), 0);
        EXPECT_EQ(info.st_uid, 65534u);
        EXPECT_EQ(info.st_gid, 65534u);
    }
    const QString link = dir.filePath("link.ini");
    ASSERT_TRUE(QFile::link(path, link));
    // A rename onto the link's own name would replace the link with a file and leave the target at
    // its old value. The write therefore has to go to the file the link leads to.
    IniStore(link).WriteInteger("global", "qnt", 3);
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), path) << "the link stays a link";
    EXPECT_EQ(FileBytes(), QByteArray("[global]\r\nqnt=3\r\n"));
}

// Opening a FIFO for reading normally waits for a writer, and none comes here, so a store that
// simply opened the path would hang the test. Neither kind of entry may be replaced by a regular
// file.
TEST_F(IniStoreTest, AFifoOrADirectoryAtThePathReadsUnreadableAtOnceAndIsNeverWritten) {
    struct Case {
        const char* name;
        std::function<int(const QByteArray&)> make;
        bool (*stillThere)(const struct stat&);
    };
    const Case cases[] = {
        {"a FIFO", [](const QByteArray& at) { return ::mkfifo(at, 0644); },
         [](const struct stat& info) { return S_ISFIFO(info.st_mode); }},
        {"a directory", [](const QByteArray& at) { return ::mkdir(at, 0755); },
         [](const struct stat& info) { return S_ISDIR(info.st_mode); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The distance from the start of the array gives each case its own name: at-0 for the
        // FIFO, at-1 for the directory.
        const QString at = dir.filePath(QStringLiteral("at-") + QString::number(&c - cases));
        const QByteArray native = QFile::encodeName(at);
        ASSERT_EQ(c.make(native), 0);
        IniStore store(at);
        EXPECT_TRUE(store.ReadFailed());
        EXPECT_EQ(store.ReadInteger("global", "qnt", 7), 7);
        EXPECT_THROW(store.WriteInteger("global", "qnt", 1), OperationError);
        EXPECT_THROW(store.EraseSection("global"), OperationError);
        EXPECT_THROW(
            {
                IniStore::Batch batch(store);
                store.WriteInteger("item1", "qnt", 1);
                batch.Commit();
            },
            OperationError);
        struct stat info {};
        ASSERT_EQ(::stat(native, &info), 0);
        EXPECT_TRUE(c.stillThere(info)) << "it was written over";
    }
}

// A caller that built new content from an earlier read may only replace the very file it read. The
// stamp taken with those bytes stands for that file, and another program's change in between has
// to end in FileChangedError with that program's result left alone.
TEST_F(IniStoreTest, AWholeRewriteReplacesOnlyTheFileItRead) {
    const QByteArray original("[global]\r\nqnt=1\r\n");
    // The two contents have equal length, so the size can't give the change away.
    const QByteArray mine("[global]\r\nqnt=5\r\n");
    const QByteArray theirs("[global]\r\nqnt=2\r\n");
    // Sets the file's time outright. Two writes in quick succession could otherwise get the same
    // time on a clock with coarse ticks, and the result would depend on speed.
    const auto setMtime = [this](std::int64_t seconds) {
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path), times, 0), 0);
    };
    struct Case {
        const char* name;
        std::function<void()> change; // what another program does after the read
        QByteArray after;             // the file in the end
    };
    const QString other = dir.filePath("other.ini");
    const Case cases[] = {
        {"unchanged", [] {}, mine},
        {"rewritten in place, same size",
         [&] {
             // The inode and the size stay as they were here; the time moved from 1,000,000,000 to
             // 2,000,000,000 seconds makes the change certain to be visible.
             WriteBytes(path, theirs);
             setMtime(2'000'000'000);
         },
         theirs},
        {"replaced by a rename",
         [&] {
             WriteBytes(other, theirs);
             ASSERT_EQ(::rename(QFile::encodeName(other), QFile::encodeName(path)), 0);
         },
         theirs},
        {"removed", [&] { QFile::remove(path); }, QByteArray()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(path, original);
        setMtime(1'000'000'000);
        // The bytes and the stamp come from a single read, before the change, as a caller would
        // hold them.
        const FileContent read = ReadRegularFile(path);
        ASSERT_EQ(read.bytes, original);
        c.change();
        // The expected end result selects the branch: only the unchanged case ends with mine, the
        // other three must throw.
        if (c.after == mine)
            IniStore::ReplaceIfUnchanged(path, read.stamp, mine);
        else
            EXPECT_THROW(IniStore::ReplaceIfUnchanged(path, read.stamp, mine), FileChangedError);
        EXPECT_EQ(FileBytes(), c.after);

        // The same through a batch that takes the lock only at its commit.
        WriteBytes(path, original);
        setMtime(1'000'000'000);
        IniStore store(path);
        // With the lock taken so late, another program can change the file while the batch is
        // open, so the commit has to compare before it writes. The key is set before c.change() to
        // make the batch rest on the original.
        IniStore::Batch batch(store, IniStore::Batch::Lock::AtCommit);
        store.WriteInteger("global", "qnt", 5);
        c.change();
        if (c.after == mine)
            batch.Commit();
        else
            EXPECT_THROW(batch.Commit(), FileChangedError);
        EXPECT_EQ(FileBytes(), c.after);
    }
}

TEST_F(IniStoreTest, TheLockFileStandsHiddenBesideTheFile) {
    EXPECT_EQ(LockPathOf(path), dir.filePath(".itembase.ini.lock"));
    // The link is made while its target does not exist yet; the file is written before the lock
    // path is asked for, so there is something to resolve. Without a shared lock, two programs
    // coming by different names could write at the same time.
    const QString link = dir.filePath("link.ini");
    ASSERT_TRUE(QFile::link(path, link));
    WriteBytes(path, "[a]\r\n");
    EXPECT_EQ(LockPathOf(link), dir.filePath(".itembase.ini.lock"))
        << "a link shares the lock of the file it points to";
    IniStore(path).WriteInteger("global", "qnt", 1);
    // The store was a temporary and is gone by now, so the lock file outlives both the write and
    // the store.
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(".itembase.ini.lock")));
}

namespace {

// Everything a reader can ask of these names, as the store answers it.
QStringList Answers(const IniStore& store) {
    // These lists cover the names that the texts and steps of the next test use. A step that
    // brings in a new section needs it added here, or differences in it go largely unseen.
    static const char* const kSections[] = {"a",      "A",     "b",     "c",  "d",
                                            "global", "item1", "item2", "pad"};
    static const char* const kKeys[] = {"x", "y", "z", "k", "n", "q", "name", "qnt"};
    QStringList answers{QString::number(store.SectionCount()),
                        QString::number(store.HighestSectionNumber("item"))};
    for (const char* section : kSections) {
        answers << QString::number(store.SectionDigest(section))
                << QString::number(store.KeyCount(section));
        for (const char* key : kKeys)
            answers << store.ReadString(section, key, "(none)");
    }
    return answers;
}

} // namespace

// A write is written from the spans of the text it leaves alone and the sections it changed,
// and the store then knows the file written without splitting it again: whatever it says must
// be what a store reading that file afresh says, small file or large, mapped one.
TEST_F(IniStoreTest, AfterEveryWriteTheStoreAnswersAsAFreshReadOfTheFile) {
    // The texts differ in what makes splicing hard: mixed line ends, a last line without one, a
    // header at the very end, a name repeated in other letters with sections between, and an empty
    // file.
    const char* const texts[] = {
        "; top\n[a]\nx=1\n\n[b]\ry=2",
        "[a]\nx=1\n[b]",
        "[a]\r\nk=v\r\n[b]\r\nk=1\r\n[A]\r\nk=w\r\n[c]\r\nk=2\r\n[a]\r\nn=3",
        "[global]\r\nqnt=2\r\n[item1]\r\nname=x\r\n[item2]\r\nname=y\r\n",
        "",
    };
    // The steps run in order on one store, so each starts from the state that the last one left.
    // Section a, for example, is erased by the second step and made anew by the third. An error in
    // the kept spans would carry on into later comparisons.
    const std::vector<std::function<void(IniStore&)>> steps = {
        [](IniStore& store) { store.WriteString("a", "x", "5"); },
        [](IniStore& store) {
            IniStore::Batch batch(store);
            store.WriteString("b", "z", "3");
            store.EraseSection("a");
            store.WriteString("c", "k", "v");
            store.WriteString("d", "q", "1");
            store.WriteString("item2", "name", "новое имя");
            batch.Commit();
        },
        [](IniStore& store) {
            IniStore::Batch batch(store);
            store.EraseSection("c");
            store.WriteString("a", "n", "9");
            store.EraseSection("item1");
            batch.Commit();
        },
        [](IniStore& store) { store.WriteString("b", "z", QString(3000, QChar(u'ж'))); },
        [](IniStore& store) { store.EraseSection("b"); },
        [](IniStore& store) { store.EraseSection("d"); },
    };
    // A first section large enough for the file to be mapped.
    QByteArray padding = "[pad]\r\n";
    while (padding.size() < 300'000)
        padding += "; a comment line that no reader sees\r\n";
    for (const bool large : {false, true}) {
        for (const char* text : texts) {
            IniStore store = StoreWith((large ? padding : QByteArray()) + text);
            for (size_t step = 0; step < steps.size(); ++step) {
                steps[step](store);
                // The fresh store splits the file from its bytes and so serves as the reference.
                // Comparing after each step shows which write first led the two apart.
                EXPECT_EQ(Answers(store), Answers(IniStore(path)))
                    << text << (large ? ", large" : "") << ", after step " << step;
            }
        }
    }
}

// A section that grows by one key at a time, as the global tag list does on an import, keeps
// finding every key, new and old, in any case, with values changed between the additions.
TEST_F(IniStoreTest, ASectionGrowingKeyByKeyFindsEveryKey) {
    // The section ends in a comment, and the last line of the file has no end. New keys have to go
    // above the first, and the second must stay untouched although it lies behind the growing
    // part.
    IniStore store = StoreWith("[tags]\r\ntag0=a\r\n; the end of the list\r\n[global]\r\nqnt=0");
    QByteArray expected = "[tags]\r\ntag0=a\r\n";
    {
        IniStore::Batch batch(store);
        for (int k = 1; k < 300; ++k) {
            store.WriteString("tags", "tag" + QString::number(k), "t" + QString::number(k));
            // Fires at k = 100 and k = 200, changing tag50 and tag100; 300 is outside the loop.
            // The names come in other letters, so they must hit the existing lines and leave their
            // spelling alone. The expected text below changes the same two.
            if (k % 100 == 0)
                store.WriteString("TAGS", "Tag" + QString::number(k / 2), "changed");
            EXPECT_EQ(store.ReadString("tags", "TAG" + QString::number(k), ""),
                      "t" + QString::number(k));
        }
        batch.Commit();
    }
    for (int k = 1; k < 300; ++k)
        expected += "tag" + QByteArray::number(k) + "=" +
                    (k == 50 || k == 100 ? QByteArray("changed") : "t" + QByteArray::number(k)) +
                    "\r\n";
    expected += "; the end of the list\r\n[global]\r\nqnt=0";
    EXPECT_EQ(FileBytes(), expected);
    // The first pass asks the store that grew the section, the second a new one that read the
    // file. Only the second was allocated here, so only that one is deleted.
    for (IniStore* reader : {&store, new IniStore(path)}) {
        for (int k = 0; k < 300; ++k)
            EXPECT_NE(reader->ReadString("tags", "tag" + QString::number(k), "(none)"), "(none)")
                << k;
        if (reader != &store)
            delete reader;
    }
}

namespace {

// A UTF-16LE file holding these 16-bit units exactly, surrogates without partners included.
QByteArray Utf16Units(const QString& units) {
    QByteArray bytes("\xFF\xFE", 2);
    for (const QChar unit : units) {
        bytes.append(static_cast<char>(unit.unicode() & 0xFF));
        bytes.append(static_cast<char>(unit.unicode() >> 8));
    }
    return bytes;
}

// Where a catalogue stands, its link and a file of the user's that no write may reach.
struct LinkScene {
    QTemporaryDir dir;
    QTemporaryDir elsewhere; // another folder of the user's
    QString catalogue = dir.filePath("itembase.ini");
    QString real = elsewhere.filePath("real.ini");     // what a link at the start points to
    QString victim = elsewhere.filePath("victim.txt"); // never to be written
    QByteArray victimBytes = "the user's own file\n";

    // Puts a link to target in the catalogue's place, as `ln -s target .l && mv -T .l` does.
    void SwapInLink(const QString& target) const {
        const QString temporary = dir.filePath(".l");
        ASSERT_TRUE(QFile::link(target, temporary));
        ASSERT_EQ(::rename(QFile::encodeName(temporary), QFile::encodeName(catalogue)), 0);
    }
    // Making a link fails when the name is taken, so the old one goes first. Removing it takes
    // away the link and not its target; there has to be one, or the assertion fails.
    void Retarget(const QString& target) const {
        ASSERT_TRUE(QFile::remove(catalogue));
        ASSERT_TRUE(QFile::link(target, catalogue));
    }
};

// An add as the editor makes it: a batch holding the lock throughout, reading the count first.
void AddItem(IniStore& store) {
    IniStore::Batch batch(store);
    const int itemNo = store.ReadInteger("global", "qnt", 0) + 1;
    store.WriteInteger("global", "qnt", itemNo);
    store.WriteString("item" + QString::number(itemNo), "name", "new");
    batch.Commit();
}

} // namespace

// Windows reads every 16-bit unit of a UTF-16LE file as it stands, a surrogate without its
// partner too: the store reads it so, and a write elsewhere in the file leaves it as it was.
TEST_F(IniStoreTest, AUtf16FileKeepsEveryUnitItHolds) {
    const QChar high(0xD83D);
    const QChar low(0xDE00);
    struct Case {
        const char* behaviour;
        QString name; // item1's name, as its units stand in the file
    };
    // Each name holds its surrogates in another place, paired or alone, at the start, inside or at
    // the end. In "high, high, low" just the last two make a pair, and the first must not be
    // dropped or replaced.
    const Case cases[] = {
        {"a pair", QStringLiteral("Лук ") + high + low},
        {"a high surrogate alone", QStringLiteral("Лук ") + high + QStringLiteral(" x")},
        {"a low surrogate alone", QString(low) + QStringLiteral("Лук")},
        {"a high surrogate ending the value", QStringLiteral("Лук") + high},
        {"two high surrogates, then their pair's low one", QString(high) + high + low},
        {"a low surrogate before a high one", QString(low) + high},
    };
    for (const Case& c : cases) {
        const QString item = QStringLiteral("[item1]\r\nname=") + c.name + QStringLiteral("\r\n");
        IniStore store = StoreWith(Utf16Units(QStringLiteral("[global]\r\nqnt=1\r\n") + item));
        EXPECT_EQ(store.ReadString("item1", "name", ""), c.name) << c.behaviour;
        store.WriteInteger("global", "qnt", 2);
        EXPECT_EQ(FileBytes(), Utf16Units(QStringLiteral("[global]\r\nqnt=2\r\n") + item))
            << c.behaviour << ": the untouched item keeps its units";
        // The test so far shows that untouched text is preserved; this one goes through the
        // encoding of a new value.
        store.WriteString("item2", "name", c.name);
        EXPECT_EQ(IniStore(path).ReadString("item2", "name", ""), c.name)
            << c.behaviour << ": a value written holds the same units";
    }
}

// Following a link at the moment of writing could lead to a file the store has not read. The store
// must hold on to the place it read from and refuse when the path leads elsewhere, yet go on
// working through a link that has not moved.
TEST(IniStorePlace, AWriteGoesOnlyToTheFileTheStoreRead) {
    enum class Start { File, Missing, LinkToReal };
    enum class Write { Add, OneKey, Erase, WholeRewrite };
    struct Case {
        const char* name;
        Start start;
        std::function<void(const LinkScene&)> after; // what another program does after the read
        Write write;
        bool written; // else refused with FileChangedError
    };
    const auto swapToVictim = [](const LinkScene& s) { s.SwapInLink(s.victim); };
    const Case cases[] = {
        {"a link to another file swapped in, then an add", Start::File, swapToVictim, Write::Add,
         false},
        {"a link swapped in, then one key written", Start::File, swapToVictim, Write::OneKey,
         false},
        {"a link swapped in, then a section erased", Start::File, swapToVictim, Write::Erase,
         false},
        {"a link swapped in, then a whole rewrite", Start::File, swapToVictim, Write::WholeRewrite,
         false},
        {"no file at the start, a link appears, then an add", Start::Missing, swapToVictim,
         Write::Add, false},
        {"no file at the start, a link appears, then a whole rewrite", Start::Missing, swapToVictim,
         Write::WholeRewrite, false},
        {"a link at the start pointed elsewhere since, then an add", Start::LinkToReal,
         [](const LinkScene& s) { s.Retarget(s.victim); }, Write::Add, false},
        {"a link at the start pointed elsewhere since, then a whole rewrite", Start::LinkToReal,
         [](const LinkScene& s) { s.Retarget(s.victim); }, Write::WholeRewrite, false},
        {"a link at the start, untouched, then an add", Start::LinkToReal, [](const LinkScene&) {},
         Write::Add, true},
        {"a link at the start, untouched, then a whole rewrite", Start::LinkToReal,
         [](const LinkScene&) {}, Write::WholeRewrite, true},
        {"no file at the start nor at the write: a new catalogue", Start::Missing,
         [](const LinkScene&) {}, Write::Add, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LinkScene s;
        WriteBytes(s.victim, s.victimBytes);
        const QByteArray original("[global]\r\nqnt=1\r\n[item1]\r\nname=a\r\n");
        if (c.start == Start::File)
            WriteBytes(s.catalogue, original);
        if (c.start == Start::LinkToReal) {
            WriteBytes(s.real, original);
            ASSERT_TRUE(QFile::link(s.real, s.catalogue));
        }
        // Version keeping is switched on so that the checks below can also tell where a history is
        // made, not just where the catalogue's bytes go.
        IniStore store(s.catalogue, KeepVersions());
        // Taken before the change for the sake of the whole rewrite, which works from this stamp
        // and not from the store. Without a file it is the stamp of an absent one.
        const FileContent read = ReadRegularFile(s.catalogue);
        // This read comes before c.after(s) so that the store has settled on a file by the time
        // the path changes.
        EXPECT_EQ(store.ReadInteger("global", "qnt", 0), c.start == Start::Missing ? 0 : 1);
        c.after(s);
        // Wrapped in a function so that one call can be expected either to succeed or to throw, as
        // the case says.
        const auto write = [&] {
            switch (c.write) {
            case Write::Add:
                AddItem(store);
                break;
            case Write::OneKey:
                store.WriteString("item1", "name", "b");
                break;
            case Write::Erase:
                store.EraseSection("item1");
                break;
            case Write::WholeRewrite:
                IniStore::ReplaceIfUnchanged(s.catalogue, read.stamp, QByteArray("[global]\r\n"),
                                             {}, KeepVersions());
                break;
            }
        };
        if (c.written) {
            EXPECT_NO_THROW(write());
        } else {
            EXPECT_THROW(write(), FileChangedError);
        }

        // A refused write must leave no trace beside the other file either: the content, a
        // history, a lock file and leftovers named after it are checked in turn.
        EXPECT_EQ(ReadBytes(s.victim), s.victimBytes) << "the user's file was written";
        EXPECT_FALSE(QFileInfo::exists(s.elsewhere.filePath("victim.history")));
        EXPECT_FALSE(QFileInfo::exists(s.elsewhere.filePath(".victim.txt.lock")));
        const QStringList strays =
            QDir(s.elsewhere.path())
                .entryList(QStringList("victim.txt.*"), QDir::Files | QDir::Hidden);
        EXPECT_TRUE(strays.isEmpty()) << strays.join(' ').toStdString();
        if (c.start == Start::LinkToReal && c.written) {
            // Everything of the catalogue's stands beside the file the link points to.
            EXPECT_TRUE(QFileInfo(s.catalogue).isSymLink()) << "the link stays a link";
            EXPECT_NE(ReadBytes(s.real), original);
            EXPECT_TRUE(QFileInfo::exists(s.elsewhere.filePath(".real.ini.lock")));
            EXPECT_TRUE(QFileInfo::exists(s.elsewhere.filePath("real.history")));
            EXPECT_FALSE(QFileInfo::exists(s.dir.filePath(".itembase.ini.lock")));
            EXPECT_FALSE(QFileInfo::exists(s.dir.filePath("itembase.history")));
        }
        // A store that found no file may make one, and it has to be a regular file in the
        // catalogue's own place.
        if (c.start == Start::Missing && c.written) {
            EXPECT_TRUE(QFileInfo(s.catalogue).isFile() && !QFileInfo(s.catalogue).isSymLink());
        }
    }
}

// The lock, the history and the replacement would stand beside the link's target. When that target
// can't be read as a file, none of them may be made, so the folder is listed before and after the
// attempts.
TEST(IniStorePlace, NothingIsMadeBesideAFileTheStoreCouldNotRead) {
    struct Case {
        const char* name;
        // Makes what the catalogue links to, in folder, under the name given back; false when
        // this system cannot make it for the test.
        std::function<bool(const QString& folder, QString* target)> make;
    };
    const Case cases[] = {
        {"a device (/dev/zero)",
         [](const QString& folder, QString* target) {
             *target = folder + "/zero";
             // Making a device node takes root. Reading this one has no end, so a store that read
             // until the data ran out would not come back.
             return ::geteuid() == 0 &&
                    ::mknod(QFile::encodeName(*target), S_IFCHR | 0666, makedev(1, 5)) == 0;
         }},
        {"a FIFO",
         [](const QString& folder, QString* target) {
             *target = folder + "/fifo";
             return ::mkfifo(QFile::encodeName(*target), 0644) == 0;
         }},
        {"a folder",
         [](const QString& folder, QString* target) {
             *target = folder + "/folder";
             return QDir(folder).mkdir("folder");
         }},
        {"nothing (a dangling link)",
         [](const QString& folder, QString* target) {
             *target = folder + "/absent.ini";
             // Nothing is made on purpose: the target's absence is the case. Writing through a
             // dangling link would create a file in a folder the user did not name directly.
             return true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LinkScene s;
        QString target;
        // A case that can't be set up is reported on the output and passed over; it does not fail
        // the test.
        if (!c.make(s.elsewhere.path(), &target)) {
            std::cout << "not tried here: " << c.name << '\n';
            continue;
        }
        // Hidden entries are included because the lock file's name starts with a dot, and system
        // entries because FIFOs and devices are not listed otherwise.
        const QStringList before =
            QDir(s.elsewhere.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        ASSERT_TRUE(QFile::link(target, s.catalogue));
        IniStore store(s.catalogue, KeepVersions());
        EXPECT_EQ(store.ReadInteger("global", "qnt", 7), 7);
        EXPECT_THROW(AddItem(store), OperationError);
        EXPECT_THROW(store.WriteInteger("global", "qnt", 1), OperationError);
        // The stamp is fresh and nothing has changed since, so the refusal must rest on what kind
        // of thing stands at the path and not on a mismatch.
        EXPECT_THROW(IniStore::ReplaceIfUnchanged(s.catalogue, ReadRegularFile(s.catalogue).stamp,
                                                  QByteArray("[global]\r\n")),
                     OperationError);
        // Taking the lock directly must fail as well, without leaving a lock file; the listing
        // that follows would show one.
        EXPECT_FALSE(FileLock(s.catalogue).Held());
        const QStringList after =
            QDir(s.elsewhere.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        EXPECT_EQ(after, before) << "made beside it: " << after.join(' ').toStdString();
        EXPECT_TRUE(QFileInfo(s.catalogue).isSymLink());
    }
}
