#include "downloadrecord.h"
#include "httptestserver.h"
#include "operationerror.h"
#include "testservers.h"
#include "urldownload.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

// What the download alone does: the body lands in the target file through a temporary file
// and a rename, or not at all. The bounds it runs under are the network session's, tested there.

namespace {

using namespace std::chrono_literals;

// Catalogues as the manager writes them: Windows-1251 text with CR LF line ends.
const QByteArray kEarlierCatalogue("[global]\r\nqnt=1\r\ntagsqnt=1\r\n[tags]\r\n"
                                   "tag0=\xCE\xF0\xF3\xE6\xE8\xE5\r\n"
                                   "[item1]\r\nname=\xCC\xE5\xF7\r\nqnt=3\r\n");
const QByteArray kNewCatalogue("[global]\r\nqnt=1\r\ntagsqnt=1\r\n[tags]\r\n"
                               "tag0=\xC1\xF0\xEE\xED\xFF\r\n"
                               "[item1]\r\nname=\xD9\xE8\xF2\r\nqnt=12\r\n");

// Limits short enough for a stalled or oversized transfer to end quickly.
const TransferLimits kTestLimits{.connectTimeout = 1'000ms, .stallTime = 1s, .maxBodyBytes = 1'000};

std::string Text(const QByteArray& bytes) {
    return bytes.toStdString();
}

std::string ErrorText(const std::string& url) {
    return "Error downloading URL: " + url;
}

class QtApplication {
public:
    QtApplication() : application_(argc_, argv_) {}

private:
    int argc_ = 1;
    char name_[18] = "urldownload_tests";
    char* argv_[2] = {name_, nullptr};
    QCoreApplication application_;
};

class UrlDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A proxy set on the machine must not take the loopback requests away.
        setenv("no_proxy", "127.0.0.1,localhost", 1);
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(sourceDir_.isValid());
        WriteFile(SourceFile(), kNewCatalogue);
    }

    QString Target() const { return dir_.filePath("itembase.ini"); }
    QString SourceFile() const { return sourceDir_.filePath("catalogue.ini"); }
    std::string SourceUrl() const {
        return QUrl::fromLocalFile(SourceFile()).toString().toStdString();
    }

    static void WriteFile(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    static QByteArray ReadFile(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QStringList Entries() const {
        return QDir(dir_.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    // Until the server has the request, at most 10 s.
    void WaitForRequest() const {
        for (int waited = 0; server_.RequestLines().empty() && waited < 2'000; ++waited)
            std::this_thread::sleep_for(5ms);
    }

    // The error text, or nothing when the download succeeded.
    std::optional<std::string> Download(const std::string& url,
                                        const TransferLimits& limits = kTestLimits) {
        UrlDownload download(limits);
        try {
            download.Download(QString::fromStdString(url), Target());
        } catch (const OperationError& error) {
            return error.Text().toStdString();
        }
        return std::nullopt;
    }

    QTemporaryDir dir_;
    QTemporaryDir sourceDir_;
    HttpTestServer server_;
};

// One failure of each kind the session reports: each leaves the earlier file as it was and
// nothing beside it, and names the address with its password masked.
struct FailureCase {
    const char* name;
    std::function<std::string(HttpTestServer& server, const std::string& localFileUrl)> script;
    std::string shown = {};
};

void PrintTo(const FailureCase& failure, std::ostream* out) {
    *out << failure.name;
}

const FailureCase kFailures[] = {
    {"NotFound",
     [](HttpTestServer& server, const std::string&) {
         server.Route("/c", HttpReply("404 Not Found", "<html>no catalogue here</html>"));
         return server.Url("/c");
     }},
    {"UnauthorisedWithPasswordShownMasked",
     [](HttpTestServer& server, const std::string&) {
         server.Route("/c", HttpReply("401 Unauthorized", "wrong password",
                                      {"WWW-Authenticate: Basic realm=\"lovard\""}));
         return "http://keeper:secret@127.0.0.1:" + std::to_string(server.Port()) + "/c";
     },
     "http://keeper:***@127.0.0.1:<port>/c"},
    {"CutOffBeforeContentLength",
     [](HttpTestServer& server, const std::string&) {
         server.Route("/c", {HttpHead("200 OK", {"Content-Length: 500"}) + std::string(100, 'x')});
         return server.Url("/c");
     }},
    {"StallMidBody",
     [](HttpTestServer& server, const std::string&) {
         server.Route("/c", {HttpHead("200 OK", {"Content-Length: 100"}) + "0123456789", true});
         return server.Url("/c");
     }},
    {"UnsupportedScheme",
     [](HttpTestServer& server, const std::string&) {
         return "gopher://127.0.0.1:" + std::to_string(server.Port()) + "/c";
     }},
    {"MissingLocalFile",
     [](HttpTestServer&, const std::string& localFileUrl) { return localFileUrl + ".missing"; }},
    {"MalformedUrl", [](HttpTestServer&, const std::string&) { return std::string("http://[c"); }},
};

class DownloadFailureTest : public UrlDownloadTest,
                            public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DownloadFailureTest, FailsAndKeepsEarlierFile) {
    const std::string url = GetParam().script(server_, SourceUrl());
    std::string shown = GetParam().shown.empty() ? url : GetParam().shown;
    if (const std::size_t at = shown.find("<port>"); at != std::string::npos)
        shown.replace(at, 6, std::to_string(server_.Port()));
    WriteFile(Target(), kEarlierCatalogue);
    EXPECT_EQ(Download(url), ErrorText(shown));
    EXPECT_EQ(Text(ReadFile(Target())), Text(kEarlierCatalogue));
    EXPECT_EQ(Entries(), QStringList{"itembase.ini"});
}

INSTANTIATE_TEST_SUITE_P(Failures, DownloadFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// A catalogue over the bound (1,000 bytes here) fails as any other failure does, and the error
// says why on a line of its own, with the catalogue's length where it was known before the body
// came: HTTP's Content-Length, FTP's SIZE, a local file's size.
struct OversizedCase {
    const char* name;
    bool overFtp;
    // Publishes the catalogue: on the HTTP server, in dir (a local file), or in ftp's folder.
    std::function<std::string(HttpTestServer& server, const QString& dir, FtpTestServer* ftp)>
        script;
    std::string reason;
};

void PrintTo(const OversizedCase& oversized, std::ostream* out) {
    *out << oversized.name;
}

std::string PublishedOverFtp(const FtpTestServer& ftp, std::size_t length) {
    QFile file(ftp.Root() + "/c.ini");
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QByteArray(static_cast<qsizetype>(length), 'x')) != qint64(length))
        ADD_FAILURE() << "cannot write " << file.fileName().toStdString();
    return "ftp://keeper:secret@" + ftp.Url("c.ini").substr(6);
}

const OversizedCase kOversized[] = {
    {"AnnouncedPastAllowance", false,
     [](HttpTestServer& server, const QString&, FtpTestServer*) {
         server.Route("/c",
                      {HttpHead("200 OK", {"Content-Length: 5000"}) + std::string(5'000, 'x')});
         return server.Url("/c");
     },
     "Каталог на сервере больше 1000 Б (его размер 4,9 КиБ), такой каталог программа не "
     "загружает."},
    {"AnnouncedWithinAllowance", false,
     [](HttpTestServer& server, const QString&, FtpTestServer*) {
         server.Route("/c", HttpReply("200 OK", std::string(1'500, 'x')));
         return server.Url("/c");
     },
     "Каталог на сервере больше 1000 Б (его размер 1,5 КиБ), такой каталог программа не "
     "загружает."},
    {"OverLimitAfterPartOfTheBody", false,
     [](HttpTestServer& server, const QString&, FtpTestServer*) {
         server.Route("/c", ChunkedReply(std::string(1'001, 'x'), 100));
         return server.Url("/c");
     },
     "Каталог на сервере больше 1000 Б, такой каталог программа не загружает."},
    {"LocalFile", false,
     [](HttpTestServer&, const QString& dir, FtpTestServer*) {
         QFile file(dir + "/c.ini");
         if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(1'001, 'x')) != 1'001)
             ADD_FAILURE() << "cannot write " << file.fileName().toStdString();
         return QUrl::fromLocalFile(file.fileName()).toString().toStdString();
     },
     "Каталог на сервере больше 1000 Б (его размер 1001 Б), такой каталог программа не "
     "загружает."},
    {"FtpSizeWithinAllowance", true,
     [](HttpTestServer&, const QString&, FtpTestServer* ftp) {
         return PublishedOverFtp(*ftp, 1'500);
     },
     "Каталог на сервере больше 1000 Б (его размер 1,5 КиБ), такой каталог программа не "
     "загружает."},
    {"FtpSizePastAllowance", true,
     [](HttpTestServer&, const QString&, FtpTestServer* ftp) {
         return PublishedOverFtp(*ftp, 5'000);
     },
     "Каталог на сервере больше 1000 Б (его размер 4,9 КиБ), такой каталог программа не "
     "загружает."},
};

class OversizedDownloadTest : public UrlDownloadTest,
                              public ::testing::WithParamInterface<OversizedCase> {};

TEST_P(OversizedDownloadTest, FailsSayingTheLengthAndTheBound) {
    std::optional<FtpTestServer> ftp;
    if (GetParam().overFtp)
        ftp.emplace();
    const std::string url = GetParam().script(server_, sourceDir_.path(), ftp ? &*ftp : nullptr);
    std::string shown = url;
    if (const std::size_t at = shown.find(":secret@"); at != std::string::npos)
        shown.replace(at, 8, ":***@");
    WriteFile(Target(), kEarlierCatalogue);
    EXPECT_EQ(Download(url), ErrorText(shown) + "\n" + GetParam().reason);
    EXPECT_EQ(Text(ReadFile(Target())), Text(kEarlierCatalogue));
    EXPECT_EQ(Entries(), QStringList{"itembase.ini"});
}

INSTANTIATE_TEST_SUITE_P(Oversized, OversizedDownloadTest, ::testing::ValuesIn(kOversized),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UrlDownloadTest, ReplacesFileWithBody) {
    WriteFile(Target(), kEarlierCatalogue);
    QFile earlier(Target());
    ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
    server_.Route("/c", ChunkedReply(Text(kNewCatalogue), 7));

    EXPECT_EQ(Download(server_.Url("/c")), std::nullopt);
    EXPECT_EQ(Text(ReadFile(Target())), Text(kNewCatalogue));
    EXPECT_EQ(Entries(), QStringList{"itembase.ini"});
    // Replaced by a rename: a reader that had the earlier file open still reads all of it.
    EXPECT_EQ(Text(earlier.readAll()), Text(kEarlierCatalogue));
}

TEST_F(UrlDownloadTest, CreatesTargetWhenNoneExisted) {
    server_.Route("/c", HttpReply("200 OK", Text(kNewCatalogue)));
    EXPECT_EQ(Download(server_.Url("/c")), std::nullopt);
    EXPECT_EQ(Text(ReadFile(Target())), Text(kNewCatalogue));
}

TEST_F(UrlDownloadTest, FailureCreatesNoTarget) {
    server_.Route("/c", HttpReply("404 Not Found", "no catalogue here"));
    EXPECT_EQ(Download(server_.Url("/c")), ErrorText(server_.Url("/c")));
    EXPECT_EQ(Entries(), QStringList{});
}

TEST_F(UrlDownloadTest, TargetInMissingDirectoryFails) {
    server_.Route("/c", HttpReply("200 OK", Text(kNewCatalogue)));
    UrlDownload download(kTestLimits);
    const QString url = QString::fromStdString(server_.Url("/c"));
    try {
        download.Download(url, dir_.filePath("missing/itembase.ini"));
        ADD_FAILURE() << "no error";
    } catch (const OperationError& error) {
        EXPECT_EQ(error.Text(), "Error downloading URL: " + url);
    }
    EXPECT_EQ(Entries(), QStringList{});
}

TEST_F(UrlDownloadTest, DownloadsLocalFileUrl) {
    WriteFile(Target(), kEarlierCatalogue);
    EXPECT_EQ(Download(SourceUrl()), std::nullopt);
    EXPECT_EQ(Text(ReadFile(Target())), Text(kNewCatalogue));
    // The record of the file's time and size, and no temporary file.
    EXPECT_EQ(Entries(), (QStringList{".itembase.ini.fetched", "itembase.ini"}));
}

TEST_F(UrlDownloadTest, ErrorTextMasksPassword) {
    server_.Route("/c", HttpReply("404 Not Found", "no catalogue here"));
    const std::string port = std::to_string(server_.Port());
    EXPECT_EQ(Download("http://keeper:secret@127.0.0.1:" + port + "/c"),
              "Error downloading URL: http://keeper:***@127.0.0.1:" + port + "/c");
}

// The download blocks its thread; another one looks at the target while the server holds
// its answer.
TEST_F(UrlDownloadTest, TargetStaysUntilTheTransferHasEnded) {
    ScriptedReply slow = HttpReply("200 OK", Text(kNewCatalogue));
    slow.delay = 500ms;
    server_.Route("/c", slow);
    WriteFile(Target(), kEarlierCatalogue);
    std::optional<std::string> seenDuringTransfer;
    std::thread looker([&] {
        WaitForRequest();
        seenDuringTransfer = Text(ReadFile(Target()));
    });

    EXPECT_EQ(Download(server_.Url("/c"), TransferLimits{}), std::nullopt);
    looker.join();

    EXPECT_EQ(seenDuringTransfer, Text(kEarlierCatalogue))
        << "the target was looked at while the transfer was under way";
    EXPECT_EQ(Text(ReadFile(Target())), Text(kNewCatalogue));
}

// The server holds its answer far beyond any bound of the test: only the cancel ends it.
TEST_F(UrlDownloadTest, CancelFromAnotherThreadEndsDownload) {
    server_.Route("/c", {HttpHead("200 OK", {"Content-Length: 500"}) + "[global]\r\n", true});
    WriteFile(Target(), kEarlierCatalogue);
    UrlDownload download;
    std::thread canceller([&] {
        WaitForRequest();
        // The body's first bytes are on their way: the temporary file may stand already.
        std::this_thread::sleep_for(100ms);
        download.Cancel();
    });

    const QString url = QString::fromStdString(server_.Url("/c"));
    try {
        download.Download(url, Target());
        ADD_FAILURE() << "the download was not cancelled";
    } catch (const OperationError& error) {
        EXPECT_EQ(error.Text(), "Error downloading URL: " + url);
    }
    canceller.join();
    EXPECT_EQ(Text(ReadFile(Target())), Text(kEarlierCatalogue));
    EXPECT_EQ(Entries(), QStringList{"itembase.ini"});
}

// A stop request set before the download keeps it from reaching the server at all.
TEST_F(UrlDownloadTest, StopRequestedBeforehandFetchesNothing) {
    server_.Route("/c", HttpReply("200 OK", Text(kNewCatalogue)));
    UrlDownload download(kTestLimits);
    download.SetStopRequest([] { return true; });
    EXPECT_THROW(download.Download(QString::fromStdString(server_.Url("/c")), Target()),
                 OperationError);
    EXPECT_EQ(server_.RequestLines().size(), 0u);
    EXPECT_EQ(Entries(), QStringList{});
}

TEST_F(UrlDownloadTest, CancelOutsideDownloadDoesNotStopNextOne) {
    server_.Route("/c", HttpReply("200 OK", Text(kNewCatalogue)));
    UrlDownload download(kTestLimits);
    download.Cancel();
    download.Download(QString::fromStdString(server_.Url("/c")), Target());
    EXPECT_EQ(Text(ReadFile(Target())), Text(kNewCatalogue));
}

TEST_F(UrlDownloadTest, DownloadStartedDuringDownloadFails) {
    ScriptedReply slow = HttpReply("200 OK", Text(kNewCatalogue));
    slow.delay = 500ms;
    server_.Route("/c", slow);
    const QString url = QString::fromStdString(server_.Url("/c"));
    UrlDownload download(kTestLimits);
    std::optional<QString> nestedError;
    std::thread second([&] {
        WaitForRequest();
        try {
            download.Download(url, Target());
        } catch (const OperationError& error) {
            nestedError = error.Text();
        }
    });

    download.Download(url, Target());
    second.join();
    EXPECT_EQ(nestedError, "Error downloading URL: " + url);
    EXPECT_EQ(Text(ReadFile(Target())), Text(kNewCatalogue));
    EXPECT_EQ(server_.RequestLines().size(), 1u);
}

// An FTP server that requires encryption is asked again over TLS, its certificate checked.
TEST_F(UrlDownloadTest, FtpServerAskingForTlsIsAskedAgainOverIt) {
    const struct {
        const char* name;
        bool serverRequires;
        bool trusted;
        bool fetched;
    } cases[] = {
        {"required, trusted", true, true, true},
        {"required, certificate not trusted", true, false, false},
        {"offered only", false, false, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const VsftpdTestServer server(row.serverRequires);
        {
            QFile published(server.Root() + "/c.ini");
            ASSERT_TRUE(published.open(QIODevice::WriteOnly));
            ASSERT_EQ(published.write(kNewCatalogue), kNewCatalogue.size());
        }
        WriteFile(Target(), kEarlierCatalogue);
        QFile::remove(DownloadRecord::PathBeside(Target()));
        UrlDownload download(kTestLimits);
        if (row.trusted)
            download.TrustAuthorities(server.CaFile());
        const QString url = QString::fromStdString(server.Url("c.ini"));
        std::optional<QString> error;
        try {
            download.Download(url, Target());
        } catch (const OperationError& failure) {
            error = failure.Text();
        }
        EXPECT_EQ(error,
                  row.fetched ? std::nullopt : std::optional("Error downloading URL: " + url));
        EXPECT_EQ(Text(ReadFile(Target())), Text(row.fetched ? kNewCatalogue : kEarlierCatalogue));
    }
}

// A second download of the same catalogue, with one thing changed between the two: the server
// sends it again only when it changed, and the client asks only about the copy it holds.
enum class Served { Nginx, NginxIgnoringValidators, Ftp, LocalFile };

enum class Between {
    Nothing,
    // New bytes of another length, with a newer time.
    Republished,
    // New bytes of the same length, with a newer time.
    RepublishedSameSize,
    // New bytes of another length, with the time of the first.
    RepublishedSameTime,
    // The client's copy changed by hand; the server's stays as it was.
    StoredCopyEdited,
    // The record beside the client's copy removed.
    RecordRemoved,
    // The second download is of another file beside it, of the same length and time.
    OtherAddressSameSizeAndTime,
    // The file removed from the server.
    Unpublished,
};

struct RepeatCase {
    const char* name;
    Served served;
    Between between;
    // Nothing when the second download fails.
    std::optional<UrlDownload::Outcome> outcome;
};

void PrintTo(const RepeatCase& repeat, std::ostream* out) {
    *out << repeat.name;
}

using enum Served;
using enum Between;
constexpr auto kKept = UrlDownload::Outcome::StoredCopyCurrent;
constexpr auto kFetched = UrlDownload::Outcome::Replaced;

const RepeatCase kRepeats[] = {
    {"NginxAnswers304", Nginx, Nothing, kKept},
    {"NginxEtagChanged", Nginx, Republished, kFetched},
    {"NginxSameSizeNewerTime", Nginx, RepublishedSameSize, kFetched},
    {"NginxStoredCopyEditedByHand", Nginx, StoredCopyEdited, kFetched},
    {"NginxRecordRemoved", Nginx, RecordRemoved, kFetched},
    {"NginxOtherAddressWithSameEtag", Nginx, OtherAddressSameSizeAndTime, kFetched},
    {"NginxFileRemovedFails", Nginx, Unpublished, std::nullopt},
    {"ServerIgnoringValidators", NginxIgnoringValidators, Nothing, kFetched},
    {"ServerIgnoringValidatorsChanged", NginxIgnoringValidators, Republished, kFetched},
    {"FtpSameTimeAndSize", Ftp, Nothing, kKept},
    {"FtpSameSizeNewerTime", Ftp, RepublishedSameSize, kFetched},
    {"FtpSameTimeOtherSize", Ftp, RepublishedSameTime, kFetched},
    {"FtpStoredCopyEditedByHand", Ftp, StoredCopyEdited, kFetched},
    {"FtpOtherAddressSameSizeAndTime", Ftp, OtherAddressSameSizeAndTime, kFetched},
    {"FtpFileRemovedFails", Ftp, Unpublished, std::nullopt},
    {"LocalFileSameTimeAndSize", LocalFile, Nothing, kKept},
    {"LocalFileSameSizeNewerTime", LocalFile, RepublishedSameSize, kFetched},
    {"LocalFileSameTimeOtherSize", LocalFile, RepublishedSameTime, kFetched},
    {"LocalFileStoredCopyEditedByHand", LocalFile, StoredCopyEdited, kFetched},
    {"LocalFileRecordRemoved", LocalFile, RecordRemoved, kFetched},
    {"LocalFileOtherAddressSameSizeAndTime", LocalFile, OtherAddressSameSizeAndTime, kFetched},
    {"LocalFileRemovedFails", LocalFile, Unpublished, std::nullopt},
};

// The same length as kNewCatalogue, other bytes.
const QByteArray kSameSizeCatalogue = QByteArray(kNewCatalogue).replace("qnt=12", "qnt=13");

// Where a row's catalogue is published, and under which address the client finds it.
class Publication {
public:
    explicit Publication(Served served) : served_(served) {
        if (served == Nginx || served == NginxIgnoringValidators)
            nginx_.emplace();
        else if (served == Ftp)
            ftp_.emplace();
    }

    QString Path(const QString& name) const {
        switch (served_) {
        case Nginx:
            return nginx_->Root() + "/open/" + name;
        case NginxIgnoringValidators:
            return nginx_->Root() + "/ignoring/" + name;
        case Ftp:
            return ftp_->Root() + "/" + name;
        case LocalFile:
            return local_.filePath(name);
        }
        return {};
    }

    std::string Url(const QString& name) const {
        const std::string file = name.toStdString();
        switch (served_) {
        case Nginx:
            return nginx_->Url("open/" + file);
        case NginxIgnoringValidators:
            return nginx_->Url("ignoring/" + file);
        case Ftp:
            return "ftp://keeper:secret@" + ftp_->Url(file).substr(6);
        case LocalFile:
            return QUrl::fromLocalFile(Path(name)).toString().toStdString();
        }
        return {};
    }

    // Writes bytes under name with the given modification time.
    void Publish(const QString& name, const QByteArray& bytes, const QDateTime& time) const {
        QFile file(Path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
        // Written out first: a write after the time is set would set it again.
        ASSERT_TRUE(file.flush());
        ASSERT_TRUE(file.setFileTime(time, QFileDevice::FileModificationTime));
    }

private:
    Served served_;
    std::optional<WebDavTestServer> nginx_;
    std::optional<FtpTestServer> ftp_;
    QTemporaryDir local_;
};

class RepeatDownloadTest : public UrlDownloadTest,
                           public ::testing::WithParamInterface<RepeatCase> {
protected:
    static ino_t Inode(const QString& path) {
        struct stat status {};
        return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : 0;
    }

    std::optional<UrlDownload::Outcome> Fetch(const std::string& url) {
        UrlDownload download(kTestLimits);
        try {
            return download.Download(QString::fromStdString(url), Target());
        } catch (const OperationError& error) {
            EXPECT_EQ(error.Text().toStdString(), ErrorText(MaskedForError(url)));
            return std::nullopt;
        }
    }

    static std::string MaskedForError(std::string url) {
        if (const std::size_t at = url.find(":secret@"); at != std::string::npos)
            url.replace(at, 8, ":***@");
        return url;
    }
};

TEST_P(RepeatDownloadTest, FetchesOnlyWhatChanged) {
    const RepeatCase& repeat = GetParam();
    const Publication publication(repeat.served);
    // Whole seconds in the past: FTP and HTTP give a file's time to the second.
    const QDateTime first = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 600);
    publication.Publish("c.ini", kNewCatalogue, first);
    std::string url = publication.Url("c.ini");
    ASSERT_EQ(Fetch(url), kFetched);
    ASSERT_EQ(Text(ReadFile(Target())), Text(kNewCatalogue));

    QByteArray expected = kNewCatalogue;
    switch (repeat.between) {
    case Nothing:
        break;
    case Republished:
        expected = kEarlierCatalogue + "[item2]\r\nname=x\r\n";
        publication.Publish("c.ini", expected, first.addSecs(10));
        break;
    case RepublishedSameSize:
        expected = kSameSizeCatalogue;
        publication.Publish("c.ini", expected, first.addSecs(10));
        break;
    case RepublishedSameTime:
        expected = kNewCatalogue + "[item2]\r\n";
        publication.Publish("c.ini", expected, first);
        break;
    case StoredCopyEdited:
        WriteFile(Target(), kSameSizeCatalogue);
        break;
    case RecordRemoved:
        ASSERT_TRUE(QFile::remove(DownloadRecord::PathBeside(Target())));
        break;
    case OtherAddressSameSizeAndTime:
        expected = kSameSizeCatalogue;
        publication.Publish("other.ini", expected, first);
        url = publication.Url("other.ini");
        break;
    case Unpublished:
        ASSERT_TRUE(QFile::remove(publication.Path("c.ini")));
        break;
    }
    const QByteArray before = ReadFile(Target());
    const ino_t inodeBefore = Inode(Target());

    EXPECT_EQ(Fetch(url), repeat.outcome);
    if (repeat.outcome == kFetched) {
        EXPECT_EQ(Text(ReadFile(Target())), Text(expected));
    } else {
        // Left as it was: not even written again under the same bytes.
        EXPECT_EQ(Text(ReadFile(Target())), Text(before));
        EXPECT_EQ(Inode(Target()), inodeBefore);
    }
    const QStringList entries = Entries();
    EXPECT_EQ(entries.filter(".tmp").size() + entries.filter("itembase.ini.").size() -
                  entries.filter(".itembase.ini.fetched").size(),
              0)
        << entries.join(' ').toStdString();
}

// The validators a server sent vouch for nothing another server says: the record keeps where
// the copy came from after the redirects, and a 304 from elsewhere is asked again in full.
// Three servers: "a" is the address stored, "b" and "c" are where it may redirect.
struct HostCase {
    const char* name;
    // Where "a" sends the first download and the second: "" for its own answer.
    const char* firstFrom;
    const char* secondFrom;
    UrlDownload::Outcome outcome;
    // The requests the server of the second answer got for it: "plain" or "conditional".
    std::vector<std::string> secondRequests;
};

void PrintTo(const HostCase& row, std::ostream* out) {
    *out << row.name;
}

const HostCase kHosts[] = {
    {"SameHostThroughTheRedirectAnswers304", "b", "b", kKept, {"conditional"}},
    {"OtherHostAfterANewRedirectFetchedInFull", "b", "c", kFetched, {"conditional", "plain"}},
    {"FirstHostAfterTheRedirectIsGoneFetchedInFull", "b", "", kFetched, {"conditional", "plain"}},
    {"RedirectAddedToAnotherHostFetchedInFull", "", "b", kFetched, {"conditional", "plain"}},
    {"NoRedirectEitherTimeAnswers304", "", "", kKept, {"conditional"}},
};

class HostValidatorsTest : public UrlDownloadTest,
                           public ::testing::WithParamInterface<HostCase> {};

TEST_P(HostValidatorsTest, OnlyTheSendingHostVouchesForTheCopy) {
    const HostCase& row = GetParam();
    HttpTestServer b;
    HttpTestServer c;
    HttpTestServer& a = server_;
    const auto serverOf = [&](const std::string& name) -> HttpTestServer& {
        return name == "b" ? b : name == "c" ? c : a;
    };
    // The server answering at path (its own copy, or where "a" redirects to) answers a
    // conditional request with 304 and a plain one with the copy.
    const auto pathOf = [](const std::string& name) { return name.empty() ? "/c" : "/own"; };
    const auto serve = [&](const std::string& name, const QByteArray& copy, const char* etag) {
        HttpTestServer& server = serverOf(name);
        const std::string tag = std::string("ETag: \"") + etag + "\"";
        server.Route(pathOf(name), HttpReply("200 OK", Text(copy), {tag}));
        server.RouteConditional(pathOf(name), HttpReply("304 Not Modified", "", {tag}));
        if (!name.empty()) {
            a.Route("/c", RedirectReply(server.Url("/own")));
            a.RouteConditional("/c", RedirectReply(server.Url("/own")));
        }
    };
    const QByteArray second = kEarlierCatalogue + "[item2]\r\nname=x\r\n";
    const QString url = QString::fromStdString(a.Url("/c"));
    serve(row.firstFrom, kNewCatalogue, "first");
    ASSERT_EQ(UrlDownload(kTestLimits).Download(url, Target()), kFetched);
    serve(row.secondFrom, second, "first");
    HttpTestServer& answering = serverOf(row.secondFrom);
    const std::string path = pathOf(row.secondFrom);
    const std::size_t before = answering.RequestHeads().size();

    EXPECT_EQ(UrlDownload(kTestLimits).Download(url, Target()), row.outcome);

    std::vector<std::string> requests;
    const std::vector<std::string> heads = answering.RequestHeads();
    for (std::size_t i = before; i < heads.size(); ++i) {
        if (heads[i].find(" " + path + " ") == std::string::npos)
            continue;
        requests.push_back(heads[i].find("If-None-Match:") != std::string::npos ? "conditional"
                                                                                : "plain");
    }
    EXPECT_EQ(requests, row.secondRequests);
    EXPECT_EQ(Text(ReadFile(Target())), Text(row.outcome == kKept ? kNewCatalogue : second));
}

INSTANTIATE_TEST_SUITE_P(Hosts, HostValidatorsTest, ::testing::ValuesIn(kHosts),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Repeats, RepeatDownloadTest, ::testing::ValuesIn(kRepeats),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
