// Two processes save through the catalogue library at the same moment, adding items and editing
// one item each, hundreds of times. Every save either reaches the file or is refused with a
// message; none may be lost, and no two adds may take the same number.

#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace {

// Handed to each child as its last argument, and also the bound that its count of refused saves
// must stay below.
constexpr int kRounds = 300;

// A file that cannot be opened reads as empty, so a missing log looks like a child that reported
// nothing.
QByteArray Bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file's sections and keys read literally, for the few plain ASCII lines these saves write:
// "[name]" opens a section, "key=value" sets a key once (the first one counts).
QMap<QString, QMap<QString, QString>> Literal(const QByteArray& bytes) {
    // Keys met before the first header would be filed under the empty section name.
    QMap<QString, QMap<QString, QString>> sections;
    QString current;
    for (const QByteArray& raw : bytes.split('\n')) {
        const QString line = QString::fromLatin1(raw).remove(u'\r');
        if (line.startsWith(u'[')) {
            // For "[item1]" the bracket closes at index 6, so five characters from index 1 give
            // "item1".
            current = line.mid(1, line.indexOf(u']') - 1);
            // Indexing creates the section, so a header with no keys below it still appears in the
            // result.
            sections[current];
        } else if (const qsizetype equals = line.indexOf(u'='); equals > 0) {
            QMap<QString, QString>& keys = sections[current];
            if (!keys.contains(line.left(equals)))
                keys.insert(line.left(equals), line.mid(equals + 1));
        }
    }
    return sections;
}

// Starts one saving process with its standard output going to the log and returns at once, without
// waiting, so that two can overlap. The caller has to reap the pid; -1 means that nothing was
// started.
pid_t Start(const QString& catalogue, const char* label, const char* edited, const QString& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string logPath = QFile::encodeName(log).toStdString();
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string path = QFile::encodeName(catalogue).toStdString();
    const std::string rounds = std::to_string(kRounds);
    // The array holds bare pointers into path and rounds, so both strings must live until
    // posix_spawn returns.
    char* const argv[] = {const_cast<char*>(SAVE_CHILD),     const_cast<char*>(path.c_str()),
                          const_cast<char*>(label),          const_cast<char*>(edited),
                          const_cast<char*>(rounds.c_str()), nullptr};
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, SAVE_CHILD, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn reports failure by its return value, and child holds no usable pid then.
    return spawned == 0 ? child : -1;
}

} // namespace

TEST(StoreLock, TwoProcessesSavingAtOnceLoseNoSave) {
    QTemporaryDir dir;
    const QString catalogue = dir.filePath("itembase.ini");
    {
        // The inner block ends before the children start, so the file's destructor has flushed and
        // closed it by then.
        QFile file(catalogue);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[global]\r\nqnt=2\r\ntagsqnt=0\r\n[item1]\r\nnum=1\r\nname=first\r\nqnt=1\r\n"
                   "tagsqnt=0\r\n[item2]\r\nnum=2\r\nname=second\r\nqnt=1\r\ntagsqnt=0\r\n");
    }
    struct Child {
        const char* label;
        const char* edited;
        QString log;
        pid_t pid = -1;
    };
    Child children[] = {{"A", "1", dir.filePath("a.log")}, {"B", "2", dir.filePath("b.log")}};
    // Both are started before either is waited for; waiting inside this loop would run them one
    // after the other.
    for (Child& child : children) {
        child.pid = Start(catalogue, child.label, child.edited, child.log);
        ASSERT_GT(child.pid, 0) << "cannot start " << SAVE_CHILD;
    }
    // Catalogue and logs are read only after both children have ended, so neither can change
    // during the checks.
    for (const Child& child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << child.label;
    }

    const auto file = Literal(Bytes(catalogue));
    int added = 0;
    // Shared by both logs, so a number taken once by each child is caught as well as one taken
    // twice by the same child.
    QMap<int, QString> addedAt;
    for (const Child& child : children) {
        // Each edit overwrites the one before, since only the last can still be seen in the file.
        // Without any edit it stays null and does not match the starting name.
        QString lastEdit;
        int refused = 0;
        for (const QByteArray& line : Bytes(child.log).split('\n')) {
            const QList<QByteArray> words = line.split(' ');
            // The empty piece after the log's last newline still splits into one empty word, so
            // words[0] exists.
            if (words[0] == "add") {
                const int itemNo = words[2].toInt();
                EXPECT_FALSE(addedAt.contains(itemNo))
                    << words[1].data() << " and " << addedAt[itemNo].toStdString()
                    << " both took number " << itemNo;
                addedAt[itemNo] = QString::fromLatin1(words[1]);
                ++added;
                EXPECT_EQ(file.value("item" + QString::number(itemNo)).value("name"),
                          QString::fromLatin1(words[1]))
                    << "an add reported as made is not in the file";
            } else if (words[0] == "edit") {
                lastEdit = QString::fromLatin1(words[2]);
            } else if (words[0] == "refused") {
                ++refused;
            }
        }
        EXPECT_EQ(file.value(QStringLiteral("item") + child.edited).value("name"), lastEdit)
            << child.label << ": its last edit reported as made is not in the file";
        EXPECT_LT(refused, kRounds) << child.label << ": nearly every save was refused";
    }
    // The two starting items plus the adds reported by both logs: 300 adds from each would give
    // "602".
    EXPECT_EQ(file.value("global").value("qnt"), QString::number(2 + added));
}
