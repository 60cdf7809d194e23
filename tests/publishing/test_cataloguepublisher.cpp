/*
 * Tests CataloguePublisher from outside: a test saves a local catalogue, calls CatalogueSaved,
 * then watches the target folder on disk and the signals. The publisher works on a thread of its
 * own, so results are awaited with Eventually, and Signals guards what it records with a mutex.
 * The targets are a plain folder and local WebDAV and FTP servers, whose folders the tests read
 * directly. The fixture supplies the login through a .netrc in a temporary HOME, which has to
 * stand before anything is published.
 */
#include "cataloguepublisher.h"
#include "scopedenvironment.h"
#include "testservers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

const TransferLimits kTestLimits{.connectTimeout = 5'000ms, .stallTime = 5s};
// Waits this short let a test see several failed attempts well within the time Eventually allows.
const PublishRetry kQuickRetry{.first = 200ms, .longest = 800ms};

// The catalogue with item 1's quantity set, padded with items to about padding bytes, so that a
// throttled server takes a while over it.
QByteArray Catalogue(int quantity, int padding = 0) {
    QByteArray text = "[global]\r\nqnt=1\r\n[item1]\r\nnum=1\r\nname=iron\r\nqnt=" +
                      QByteArray::number(quantity) + "\r\n";
    // Sections are added whole, so the text can pass padding by part of one: [note0] with its text
    // line takes 56 bytes. The default of 0 adds none. Quantities with as many digits give texts
    // of equal length, so tests must compare contents, not sizes.
    for (int n = 0; text.size() < padding; ++n)
        text += "[note" + QByteArray::number(n) + "]\r\ntext=" + QByteArray(40, 'x') + "\r\n";
    return text;
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A failed ASSERT leaves only this helper, not the test that called it.
void WriteFile(const QString& path, const QByteArray& bytes) {
    // Written aside and renamed, as the store writes the catalogue.
    const QString aside = path + ".new";
    QFile file(aside);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
    // The bytes must be flushed before the rename. The rename then swaps the file in one step, so
    // a publisher reading at that moment finds the old catalogue or the new one, never half of
    // either.
    file.close();
    ASSERT_EQ(std::rename(aside.toLocal8Bit().constData(), path.toLocal8Bit().constData()), 0);
}

// Hidden files are included so that a temporary file whose name begins with a dot is counted too.
// QDir sorts by name, which lets tests compare the list directly.
QStringList Entries(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden);
}

// Waits for what a publisher does on its thread; the test's time limit bounds a wait that never
// ends.
bool Eventually(const std::function<bool()>& condition) {
    // 1,500 tries of 20 ms make about 30 seconds, plus the time the condition itself takes. The
    // last check after the loop covers a change during the final sleep.
    for (int tries = 0; tries < 1'500; ++tries) {
        if (condition())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

// What a publisher's signals said, as they came on its thread.
class Signals {
public:
    // The connections name no receiving object, so each lambda runs directly on the thread that
    // emits, with no event loop needed in the test. Create it before the first CatalogueSaved, or
    // early signals are missed.
    explicit Signals(CataloguePublisher& publisher) {
        QObject::connect(&publisher, &CataloguePublisher::Publishing, [this] {
            const std::lock_guard lock(mutex_);
            ++publishing_;
        });
        QObject::connect(&publisher, &CataloguePublisher::Published,
                         [this](const QString& url, const QString&) {
                             const std::lock_guard lock(mutex_);
                             published_.push_back(url.toStdString());
                         });
        QObject::connect(&publisher, &CataloguePublisher::Failed,
                         [this](const QString& reason, const QDateTime&) {
                             const std::lock_guard lock(mutex_);
                             failures_.push_back(reason.toStdString());
                         });
    }
    int Publishing() const {
        const std::lock_guard lock(mutex_);
        return publishing_;
    }
    // Returns a copy made under the lock, so the caller can examine it while further signals
    // arrive.
    std::vector<std::string> Published() const {
        const std::lock_guard lock(mutex_);
        return published_;
    }
    std::vector<std::string> Failures() const {
        const std::lock_guard lock(mutex_);
        return failures_;
    }

private:
    mutable std::mutex mutex_;
    int publishing_ = 0;
    std::vector<std::string> published_;
    std::vector<std::string> failures_;
};

class CataloguePublisherTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        ASSERT_TRUE(work_.isValid());
        // Keeps requests to the local servers from going through a proxy set in the environment.
        setenv("no_proxy", "127.0.0.1,localhost", 1);
        const QString netrc = home_.filePath(".netrc");
        QFile file(netrc);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("machine 127.0.0.1 login keeper password secret\n");
        file.close();
        // Readable by the owner alone, as is customary for a file that holds a password.
        chmod(netrc.toLocal8Bit().constData(), 0600);
    }
    QString CataloguePath() const { return work_.filePath("itembase.ini"); }

    QTemporaryDir home_;
    // Members are built in the order declared, so home_ has to stand above this one, which reads
    // its path. HOME then leads to the .netrc that SetUp writes.
    ScopedEnvironment homeVariable_{"HOME", home_.path().toStdString()};
    QTemporaryDir work_;
};

// A target of each kind: its address and the folder that holds what it publishes.
struct Target {
    std::string url;
    QString folder;
};

struct TargetKind {
    const char* name;
    // Fills in the target and returns what keeps it alive. A shared_ptr<void> remembers how to
    // destroy the real object, so a folder and a server fit the same type; the test must hold it
    // until it is done.
    std::function<std::shared_ptr<void>(Target&)> start;
};

// GoogleTest finds this by its name and signature and prints the kind's name in place of the raw
// bytes of the struct.
void PrintTo(const TargetKind& kind, std::ostream* out) {
    *out << kind.name;
}

const TargetKind kTargetKinds[] = {
    {"File",
     [](Target& target) {
         auto dir = std::make_shared<QTemporaryDir>();
         target.url = QUrl::fromLocalFile(dir->filePath("itembase.ini")).toString().toStdString();
         target.folder = dir->path();
         return dir;
     }},
    {"WebDav",
     [](Target& target) {
         auto server = std::make_shared<WebDavTestServer>();
         target.url = server->Url("dav/itembase.ini");
         // The address path dav/itembase.ini lies in the folder dav under the server's root,
         // whereas the FTP target below publishes into the root itself.
         target.folder = QDir(server->Root()).filePath("dav");
         return server;
     }},
    {"Ftp",
     [](Target& target) {
         auto server = std::make_shared<FtpTestServer>();
         target.url = server->Url("itembase.ini");
         target.folder = server->Root();
         return server;
     }},
};

class EveryTargetTest : public CataloguePublisherTest,
                        public ::testing::WithParamInterface<TargetKind> {};

TEST_P(EveryTargetTest, PublishesEachSaveWithItsPage) {
    Target target;
    const std::shared_ptr<void> server = GetParam().start(target);
    const QString published = QDir(target.folder).filePath("itembase.ini");
    // The catalogue exists before the publisher does, but CatalogueSaved has not been called, so
    // the target must still be empty at the check below.
    WriteFile(CataloguePath(), Catalogue(1));
    CataloguePublisher publisher(CataloguePath(),
                                 {.url = QString::fromStdString(target.url), .html = true},
                                 kTestLimits, kQuickRetry);
    const Signals said(publisher);
    EXPECT_EQ(Entries(target.folder), QStringList{}) << "published before a save";

    for (const int quantity : {1, 2, 3}) {
        SCOPED_TRACE(quantity);
        WriteFile(CataloguePath(), Catalogue(quantity));
        publisher.CatalogueSaved();
        EXPECT_TRUE(Eventually([&] { return ReadFile(published) == Catalogue(quantity); }))
            << ReadFile(published).toStdString();
        // The file can be in place before the publish is over, since the page belongs to it too.
        // Waiting for the signal as well keeps the next save from falling into this publish, so
        // the count goes 1, 2, 3.
        EXPECT_TRUE(Eventually([&] { return said.Published().size() == std::size_t(quantity); }));
    }
    EXPECT_EQ(said.Published().back(), target.url);
    EXPECT_EQ(said.Failures(), std::vector<std::string>{});
    EXPECT_TRUE(
        ReadFile(QDir(target.folder).filePath("itembase.html")).contains("<!DOCTYPE html>"));
    // The exact list also shows that no temporary file was left behind.
    EXPECT_EQ(Entries(target.folder), (QStringList{"itembase.html", "itembase.ini"}));
}

// The name function makes each case end in its kind, as in
// Targets/EveryTargetTest.PublishesEachSaveWithItsPage/WebDav.
INSTANTIATE_TEST_SUITE_P(Targets, EveryTargetTest, ::testing::ValuesIn(kTargetKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// The server refuses (a folder not there yet) until the keeper puts it right: the publisher
// tries again by itself, without another save, and the local catalogue is never touched.
TEST_F(CataloguePublisherTest, FailureIsTriedAgainUntilTheServerTakesIt) {
    const WebDavTestServer server;
    const QString folder = QDir(server.Root()).filePath("dav/later");
    WriteFile(CataloguePath(), Catalogue(7));
    CataloguePublisher publisher(
        CataloguePath(), {.url = QString::fromStdString(server.Url("dav/later/itembase.ini"))},
        kTestLimits, kQuickRetry);
    const Signals said(publisher);
    publisher.CatalogueSaved();

    // Three failures after a single save can only come from the publisher's own retries.
    ASSERT_TRUE(Eventually([&] { return said.Failures().size() >= 3; }));
    EXPECT_NE(said.Failures().front().find("не удалось опубликовать " +
                                           server.Url("dav/later/itembase.ini")),
              std::string::npos)
        << said.Failures().front();
    EXPECT_EQ(said.Published(), std::vector<std::string>{});
    EXPECT_EQ(ReadFile(CataloguePath()), Catalogue(7));

    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(Eventually([&] { return !said.Published().empty(); }));
    EXPECT_EQ(ReadFile(QDir(folder).filePath("itembase.ini")), Catalogue(7));
    EXPECT_EQ(ReadFile(CataloguePath()), Catalogue(7));
    // Each attempt announces itself once and all but the last one failed: 3 failures mean 4
    // announcements.
    EXPECT_EQ(said.Publishing(), int(said.Failures().size()) + 1);
}

// Saves that come while a slow upload runs are published once, after it, as the newest file.
TEST_F(CataloguePublisherTest, SavesDuringAPublishEndWithTheNewestPublishedOnce) {
    // Size and throttle together keep the first upload running long enough for the three saves
    // below to arrive during it.
    constexpr int kBytes = 60'000;
    const FtpTestServer server(FtpServerOptions{.throttle = 20'000});
    const QString published = QDir(server.Root()).filePath("itembase.ini");
    WriteFile(CataloguePath(), Catalogue(1, kBytes));
    CataloguePublisher publisher(CataloguePath(),
                                 {.url = QString::fromStdString(server.Url("itembase.ini"))},
                                 kTestLimits, kQuickRetry);
    const Signals said(publisher);
    publisher.CatalogueSaved();
    // The first upload is under way once its temporary file stands on the server.
    ASSERT_TRUE(Eventually([&] { return Entries(server.Root()).size() == 1; }));
    ASSERT_EQ(said.Published().size(), 0u);
    for (const int quantity : {2, 3, 4}) {
        WriteFile(CataloguePath(), Catalogue(quantity, kBytes));
        publisher.CatalogueSaved();
    }
    ASSERT_TRUE(Eventually([&] { return ReadFile(published) == Catalogue(4, kBytes); }));
    // Two publishes in all: quantity 1, already under way, and quantity 4. Quantities 2 and 3 were
    // replaced before their turn came.
    EXPECT_TRUE(Eventually([&] { return said.Published().size() == 2; }));
    EXPECT_EQ(said.Publishing(), 2);
    EXPECT_EQ(said.Failures(), std::vector<std::string>{});
}

// As `publish` refuses without --force: members would not see what the file holds.
TEST_F(CataloguePublisherTest, RefusesAFileMembersWouldNotSee) {
    const QTemporaryDir target;
    // The text begins with a UTF-8 byte order mark, and the reason reported must name UTF-8.
    WriteFile(CataloguePath(), "\xEF\xBB\xBF[global]\r\nqnt=1\r\n[item1]\r\nname=iron\r\n");
    CataloguePublisher publisher(
        CataloguePath(), {.url = QUrl::fromLocalFile(target.filePath("itembase.ini")).toString()},
        kTestLimits, kQuickRetry);
    const Signals said(publisher);
    publisher.CatalogueSaved();
    ASSERT_TRUE(Eventually([&] { return !said.Failures().empty(); }));
    EXPECT_NE(said.Failures().front().find("участники увидят не то, что в файле"),
              std::string::npos)
        << said.Failures().front();
    EXPECT_NE(said.Failures().front().find("UTF-8"), std::string::npos) << said.Failures().front();
    EXPECT_EQ(Entries(target.path()), QStringList{});

    // A refusal does not end the publisher's work: the next save with a sound file goes through.
    WriteFile(CataloguePath(), Catalogue(5));
    publisher.CatalogueSaved();
    EXPECT_TRUE(
        Eventually([&] { return ReadFile(target.filePath("itembase.ini")) == Catalogue(5); }));
}

// Going away in the middle of an upload stops it: the temporary file is removed from the server
// and the published copy stays as it was.
TEST_F(CataloguePublisherTest, DestructionStopsAnUploadUnderWay) {
    const FtpTestServer server(FtpServerOptions{.throttle = 10'000});
    const QString published = QDir(server.Root()).filePath("itembase.ini");
    // Put straight into the server's folder as the earlier published copy. With it there, a second
    // entry means that the upload's temporary file has appeared.
    WriteFile(published, Catalogue(1));
    // At this size and throttle the upload is still far from done when the publisher is destroyed.
    WriteFile(CataloguePath(), Catalogue(2, 2'000'000));
    {
        // The inner block ends the publisher's life while the upload runs; the checks after it see
        // what its destructor left.
        CataloguePublisher publisher(CataloguePath(),
                                     {.url = QString::fromStdString(server.Url("itembase.ini"))},
                                     kTestLimits, kQuickRetry);
        const Signals said(publisher);
        publisher.CatalogueSaved();
        ASSERT_TRUE(Eventually([&] { return Entries(server.Root()).size() == 2; }));
        EXPECT_EQ(said.Published().size(), 0u);
    }
    // Checked without waiting, since the old copy must not have been replaced at any time. The
    // temporary file gets a wait, as the server may remove it a little after the publisher is
    // gone.
    EXPECT_EQ(ReadFile(published), Catalogue(1));
    EXPECT_TRUE(Eventually([&] { return Entries(server.Root()) == QStringList{"itembase.ini"}; }))
        << Entries(server.Root()).join(' ').toStdString();
}

} // namespace
