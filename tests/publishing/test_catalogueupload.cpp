#include "catalogueupload.h"
#include "scopedenvironment.h"
#include "testservers.h"
#include "transfersession.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace {

using namespace std::chrono_literals;

const QByteArray kOldCatalogue("[global]\r\nqnt=1\r\n[item1]\r\nname=old\r\nqnt=1\r\n");
const QByteArray kNewCatalogue("[global]\r\nqnt=1\r\n[item1]\r\nname=new\r\nqnt=2\r\n");
const TransferLimits kTestLimits{.connectTimeout = 5'000ms, .stallTime = 5s};

QByteArray LargeCatalogue();

// Names the catalogues of these tests, so that a failure does not print a large one in full.
std::string Text(const QByteArray& bytes) {
    if (bytes == LargeCatalogue())
        return "<the large catalogue>";
    if (bytes.size() > 1'000)
        return "<" + std::to_string(bytes.size()) + " other bytes>";
    return bytes.toStdString();
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QStringList Entries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                               QDir::NoDotAndDotDot);
}

// A catalogue big enough that a connection cut after its first 64 KiB is cut mid-transfer.
QByteArray LargeCatalogue() {
    static const QByteArray bytes = [] {
        QByteArray text = "[global]\r\nqnt=20000\r\n";
        for (int n = 1; n <= 20'000; ++n)
            text += "[item" + QByteArray::number(n) + "]\r\nname=item " + QByteArray::number(n) +
                    "\r\nqnt=1\r\n";
        return text;
    }();
    return bytes;
}

// A served directory, wherever it lies, and the address under which a file in it is published.
class Place {
public:
    virtual ~Place() = default;
    virtual QString Directory() const = 0;
    virtual std::string Url(const std::string& name) const = 0;
};

class FtpPlace : public Place {
public:
    explicit FtpPlace(const FtpServerOptions& options) : server_(options) {}
    QString Directory() const override { return server_.Root(); }
    std::string Url(const std::string& name) const override { return server_.Url(name); }

private:
    FtpTestServer server_;
};

class WebDavPlace : public Place {
public:
    explicit WebDavPlace(std::string folder = "") : folder_(std::move(folder)) {}
    QString Directory() const override {
        return QDir(server_.Root()).filePath(QString::fromStdString(folder_));
    }
    std::string Url(const std::string& name) const override { return server_.Url(folder_ + name); }
    std::uint16_t Port() const { return server_.Port(); }

private:
    WebDavTestServer server_;
    std::string folder_;
};

// SFTP from the home the test fixture made, whose ~/.ssh the server fills in.
class SftpPlace : public Place {
public:
    enum class Spoilt { Nothing, ClientKey, KnownHosts, FolderRights };

    explicit SftpPlace(Spoilt spoilt = Spoilt::Nothing) : server_(Home()) {
        const QDir ssh(Home() + "/.ssh");
        if (spoilt == Spoilt::ClientKey) {
            QFile::remove(ssh.filePath("id_ed25519"));
            QProcess::execute("ssh-keygen",
                              {"-q", "-t", "ed25519", "-N", "", "-f", ssh.filePath("id_ed25519")});
        } else if (spoilt == Spoilt::KnownHosts) {
            QFile::resize(ssh.filePath("known_hosts"), 0);
        } else if (spoilt == Spoilt::FolderRights) {
            const QByteArray root = server_.Root().toLocal8Bit();
            if (chown(root.constData(), 0, 0) != 0 && chmod(root.constData(), 0555) != 0)
                ADD_FAILURE() << "the folder stays writable";
        }
    }
    QString Directory() const override { return server_.Root(); }
    std::string Url(const std::string& name) const override { return server_.Url(name); }
    const SftpTestServer& Server() const { return server_; }

private:
    static QString Home() { return QString::fromLocal8Bit(std::getenv("HOME")); }
    SftpTestServer server_;
};

class FilePlace : public Place {
public:
    QString Directory() const override { return dir_.path(); }
    std::string Url(const std::string& name) const override {
        return QUrl::fromLocalFile(dir_.filePath(QString::fromStdString(name)))
            .toString()
            .toStdString();
    }

private:
    QTemporaryDir dir_;
};

struct Outcome {
    std::optional<Replacement> replacement;
    std::optional<UploadFailure> failure;
    std::string text;
};

class CatalogueUploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        setenv("no_proxy", "127.0.0.1,localhost", 1);
    }

    // ~/.netrc of a home made for the test, so the developer's own is never read.
    void Netrc(const std::string& password) {
        const QString path = home_.filePath(".netrc");
        WriteFile(path,
                  QByteArray("machine 127.0.0.1 login keeper password ") + password.c_str() + "\n");
        chmod(path.toLocal8Bit().constData(), 0600);
    }

    Outcome Upload(const std::string& url, const QByteArray& content = kNewCatalogue,
                   CatalogueUpload* upload = nullptr) {
        CatalogueUpload own(kTestLimits);
        CatalogueUpload& used = upload ? *upload : own;
        Outcome outcome;
        try {
            outcome.replacement = used.Upload(content, QString::fromStdString(url));
        } catch (const UploadError& error) {
            outcome.failure = error.Failure();
            outcome.text = error.Text().toStdString();
        }
        return outcome;
    }

    QTemporaryDir home_;
    ScopedEnvironment homeVariable_{"HOME", home_.path().toStdString()};
};

struct Protocol {
    const char* name;
    std::function<std::unique_ptr<Place>()> start;
    // How the file is replaced where one stands: the common SFTP server and some FTP servers
    // will not rename over it.
    Replacement overExisting = Replacement::Renamed;
    // Whether an upload removes the temporary files that cut-off uploads left long ago.
    bool tidiesStaleUploads = false;
};

void PrintTo(const Protocol& protocol, std::ostream* out) {
    *out << protocol.name;
}

const Protocol kProtocols[] = {
    {"Ftp", [] { return std::make_unique<FtpPlace>(FtpServerOptions{}); }, Replacement::Renamed,
     true},
    {"WebDav", [] { return std::make_unique<WebDavPlace>("dav/"); }},
    {"File", [] { return std::make_unique<FilePlace>(); }},
    {"Sftp", [] { return std::make_unique<SftpPlace>(); }, Replacement::MovedAsideFirst, true},
    {"FtpWithoutRenameOver",
     [] { return std::make_unique<FtpPlace>(FtpServerOptions{.noRenameOver = true}); },
     Replacement::MovedAsideFirst, true},
};

class EveryProtocolTest : public CatalogueUploadTest,
                          public ::testing::WithParamInterface<Protocol> {};

TEST_P(EveryProtocolTest, FreshUploadCreatesTheFile) {
    Netrc("secret");
    const auto place = GetParam().start();
    const Outcome outcome = Upload(place->Url("itembase.ini"));
    EXPECT_EQ(outcome.text, "");
    EXPECT_EQ(outcome.replacement, Replacement::Renamed);
    EXPECT_EQ(Text(ReadFile(QDir(place->Directory()).filePath("itembase.ini"))),
              Text(kNewCatalogue));
    EXPECT_EQ(Entries(place->Directory()), QStringList{"itembase.ini"});
}

TEST_P(EveryProtocolTest, ReplacementRenamesOverTheOldFile) {
    Netrc("secret");
    const auto place = GetParam().start();
    const QString published = QDir(place->Directory()).filePath("itembase.ini");
    WriteFile(published, kOldCatalogue);
    QFile reader(published);
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));

    const Outcome outcome = Upload(place->Url("itembase.ini"), LargeCatalogue());
    EXPECT_EQ(outcome.text, "");
    EXPECT_EQ(outcome.replacement, GetParam().overExisting);
    EXPECT_EQ(Text(ReadFile(published)), Text(LargeCatalogue()));
    EXPECT_EQ(Entries(place->Directory()), QStringList{"itembase.ini"});
    // A member who was reading the old file still reads all of it: it was never written over.
    EXPECT_EQ(Text(reader.readAll()), Text(kOldCatalogue));
}

TEST_P(EveryProtocolTest, NameWithBlanksAndCyrillic) {
    Netrc("secret");
    const auto place = GetParam().start();
    const Outcome outcome = Upload(place->Url("мой каталог.ini"));
    EXPECT_EQ(outcome.text, "");
    EXPECT_EQ(Text(ReadFile(QDir(place->Directory()).filePath("мой каталог.ini"))),
              Text(kNewCatalogue));
}

TEST_P(EveryProtocolTest, StopRequestKeepsThePublishedCopy) {
    Netrc("secret");
    const auto place = GetParam().start();
    const QString published = QDir(place->Directory()).filePath("itembase.ini");
    WriteFile(published, kOldCatalogue);
    CatalogueUpload upload(kTestLimits);
    upload.SetStopRequest([] { return true; });

    const Outcome outcome = Upload(place->Url("itembase.ini"), LargeCatalogue(), &upload);
    EXPECT_EQ(outcome.failure, UploadFailure::Transfer);
    EXPECT_NE(outcome.text.find("загрузка прервана"), std::string::npos) << outcome.text;
    EXPECT_EQ(Text(ReadFile(published)), Text(kOldCatalogue));
    EXPECT_EQ(Entries(place->Directory()), QStringList{"itembase.ini"});
}

// Files with the temporary names of this program, some as old as a killed tool leaves them.
struct LeftFile {
    const char* name;
    std::chrono::minutes age;
    bool stale; // ours, and old enough to be gone for good
};

const LeftFile kLeftFiles[] = {
    {".upload-1a2b3c4d.tmp", std::chrono::minutes(120), true},
    {".upload-9.tmp", std::chrono::minutes(61), true},
    // Another keeper's upload may be under way.
    {".upload-e0f1.tmp", std::chrono::minutes(10), false},
    // Names this program never makes.
    {".upload-XYZ.tmp", std::chrono::minutes(120), false},
    {".upload-1a2b.tmp.keep", std::chrono::minutes(120), false},
    {"upload-1a2b.tmp", std::chrono::minutes(120), false},
    {".upload-123456789.tmp", std::chrono::minutes(120), false},
};

// Puts the files in dir and returns what it should then hold beside the catalogue.
QStringList LeaveFiles(const QDir& dir, bool tidied) {
    QStringList kept{"itembase.ini"};
    const auto now = std::filesystem::file_time_type::clock::now();
    for (const LeftFile& left : kLeftFiles) {
        WriteFile(dir.filePath(left.name), "cut short");
        std::filesystem::last_write_time(dir.filePath(left.name).toStdString(), now - left.age);
        if (!(left.stale && tidied))
            kept << left.name;
    }
    kept.sort();
    return kept;
}

QStringList SortedEntries(const QString& dir) {
    QStringList entries = Entries(dir);
    entries.sort();
    return entries;
}

// Over FTP and SFTP, what uploads cut off for good left (a tool killed mid-upload cannot remove
// it) goes with the next upload. A web server keeps no such file from a cut PUT, and file://
// removes its own before it ends.
TEST_P(EveryProtocolTest, StaleTemporaryFilesOfOursGoWithTheNextUpload) {
    Netrc("secret");
    const auto place = GetParam().start();
    const QStringList kept = LeaveFiles(QDir(place->Directory()), GetParam().tidiesStaleUploads);
    EXPECT_EQ(Upload(place->Url("itembase.ini")).text, "");
    EXPECT_EQ(SortedEntries(place->Directory()), kept);
}

INSTANTIATE_TEST_SUITE_P(Protocols, EveryProtocolTest, ::testing::ValuesIn(kProtocols),
                         [](const auto& info) { return std::string(info.param.name); });

// What a failure must leave: the old copy as it was, and nothing else beside it.
struct FailureCase {
    const char* name;
    std::function<std::unique_ptr<Place>()> start;
    const char* netrcPassword;
    UploadFailure failure;
    const char* path = "itembase.ini";
    // What the message must say, beside the address.
    const char* says = "";
};

void PrintTo(const FailureCase& failure, std::ostream* out) {
    *out << failure.name;
}

const FailureCase kFailures[] = {
    {"FtpWrongPassword", [] { return std::make_unique<FtpPlace>(FtpServerOptions{}); }, "wrong",
     UploadFailure::LoginRefused},
    {"FtpReadOnlyAccount",
     [] { return std::make_unique<FtpPlace>(FtpServerOptions{.perm = "elr"}); }, "secret",
     UploadFailure::WriteRefused},
    {"FtpRenameRefused",
     [] { return std::make_unique<FtpPlace>(FtpServerOptions{.perm = "elradw"}); }, "secret",
     UploadFailure::WriteRefused},
    {"FtpConnectionCutMidway",
     [] { return std::make_unique<FtpPlace>(FtpServerOptions{.cutAfter = 65'536}); }, "secret",
     UploadFailure::Transfer},
    {"FtpMissingDirectory", [] { return std::make_unique<FtpPlace>(FtpServerOptions{}); }, "secret",
     UploadFailure::WriteRefused, "missing/itembase.ini"},
    {"WebDavWrongPassword", [] { return std::make_unique<WebDavPlace>("dav/"); }, "wrong",
     UploadFailure::LoginRefused},
    {"WebDavReadOnlyFolder", [] { return std::make_unique<WebDavPlace>("readonly/"); }, "secret",
     UploadFailure::WriteRefused},
    // nginx answers a PUT into a missing folder with a 500.
    {"WebDavMissingDirectory", [] { return std::make_unique<WebDavPlace>("dav/"); }, "secret",
     UploadFailure::WriteRefused, "missing/itembase.ini",
     "сервер отказался записать файл в эту папку (у него нет права на запись туда или нет такой "
     "папки)"},
    {"WebDavNotServedThere", [] { return std::make_unique<WebDavPlace>("gone/"); }, "secret",
     UploadFailure::WriteRefused, "itembase.ini",
     "на сервере нет такой папки, или он не принимает файлы (WebDAV не включён)"},
    {"SftpKeyNotAuthorised",
     [] { return std::make_unique<SftpPlace>(SftpPlace::Spoilt::ClientKey); }, "secret",
     UploadFailure::LoginRefused},
    {"SftpServerKeyNotKnown",
     [] { return std::make_unique<SftpPlace>(SftpPlace::Spoilt::KnownHosts); }, "secret",
     UploadFailure::Transfer},
    {"SftpReadOnlyFolder",
     [] { return std::make_unique<SftpPlace>(SftpPlace::Spoilt::FolderRights); }, "secret",
     UploadFailure::WriteRefused},
    {"SftpMissingDirectory", [] { return std::make_unique<SftpPlace>(); }, "secret",
     UploadFailure::WriteRefused, "missing/itembase.ini"},
    {"FileMissingDirectory", [] { return std::make_unique<FilePlace>(); }, "secret",
     UploadFailure::WriteRefused, "missing/itembase.ini", "нет такого файла или папки"},
};

class UploadFailureTest : public CatalogueUploadTest,
                          public ::testing::WithParamInterface<FailureCase> {};

TEST_P(UploadFailureTest, KeepsThePublishedCopy) {
    Netrc(GetParam().netrcPassword);
    const auto place = GetParam().start();
    const QString published = QDir(place->Directory()).filePath("itembase.ini");
    WriteFile(published, kOldCatalogue);

    const Outcome outcome = Upload(place->Url(GetParam().path), LargeCatalogue());
    EXPECT_EQ(outcome.replacement, std::nullopt);
    EXPECT_EQ(outcome.failure, GetParam().failure) << outcome.text;
    EXPECT_NE(outcome.text.find(GetParam().says), std::string::npos) << outcome.text;
    EXPECT_EQ(outcome.text.find("secret"), std::string::npos) << outcome.text;
    EXPECT_EQ(Text(ReadFile(published)), Text(kOldCatalogue));
    EXPECT_EQ(Entries(place->Directory()), QStringList{"itembase.ini"});
}

INSTANTIATE_TEST_SUITE_P(Failures, UploadFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CatalogueUploadTest, WebDavConnectionCutMidwayKeepsThePublishedCopy) {
    Netrc("secret");
    const WebDavPlace place("dav/");
    const QString published = QDir(place.Directory()).filePath("itembase.ini");
    WriteFile(published, kOldCatalogue);
    const CuttingRelay relay(place.Port(), 65'536);

    const Outcome outcome = Upload(
        "http://127.0.0.1:" + std::to_string(relay.Port()) + "/dav/itembase.ini", LargeCatalogue());
    EXPECT_TRUE(relay.Cut()) << outcome.text;
    EXPECT_EQ(outcome.failure, UploadFailure::Transfer) << outcome.text;
    EXPECT_EQ(Text(ReadFile(published)), Text(kOldCatalogue));
    EXPECT_EQ(Entries(place.Directory()), QStringList{"itembase.ini"});
}

TEST_F(CatalogueUploadTest, SftpConnectionCutMidwayKeepsThePublishedCopy) {
    const SftpPlace place;
    const QString published = QDir(place.Directory()).filePath("itembase.ini");
    WriteFile(published, kOldCatalogue);
    const CuttingRelay relay(place.Server().Port(), 65'536);
    {
        QFile knownHosts(home_.filePath(".ssh/known_hosts"));
        ASSERT_TRUE(knownHosts.open(QIODevice::ReadWrite));
        QByteArray entry = knownHosts.readAll();
        knownHosts.write(entry.replace("]:" + QByteArray::number(place.Server().Port()) + ' ',
                                       "]:" + QByteArray::number(relay.Port()) + ' '));
    }

    const Outcome outcome =
        Upload(place.Server().Url("itembase.ini", relay.Port()), LargeCatalogue());
    EXPECT_TRUE(relay.Cut()) << outcome.text;
    EXPECT_EQ(outcome.failure, UploadFailure::Transfer) << outcome.text;
    EXPECT_EQ(Text(ReadFile(published)), Text(kOldCatalogue));
    EXPECT_EQ(Entries(place.Directory()), QStringList{"itembase.ini"});
}

// Root may write anywhere, so the read-only folder is tried by a child that is not root.
TEST_F(CatalogueUploadTest, FileReadOnlyFolderKeepsThePublishedCopy) {
    const FilePlace place;
    const QString published = QDir(place.Directory()).filePath("itembase.ini");
    WriteFile(published, kOldCatalogue);
    const QByteArray folder = place.Directory().toLocal8Bit();
    ASSERT_EQ(chmod(folder.constData(), 0555), 0);

    const pid_t child = fork();
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        const Outcome outcome = Upload(place.Url("itembase.ini"));
        _exit(outcome.failure == UploadFailure::WriteRefused ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    chmod(folder.constData(), 0700);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not refused as a write, 3: could not drop root";
    EXPECT_EQ(Text(ReadFile(published)), Text(kOldCatalogue));
    EXPECT_EQ(Entries(place.Directory()), QStringList{"itembase.ini"});
}

TEST_F(CatalogueUploadTest, WebDavWithoutMoveWritesInPlaceAndTellsWhetherOverAFile) {
    Netrc("secret");
    const WebDavPlace place("putonly/");
    const QString published = QDir(place.Directory()).filePath("itembase.ini");

    const Outcome fresh = Upload(place.Url("itembase.ini"), kOldCatalogue);
    EXPECT_EQ(fresh.text, "");
    EXPECT_EQ(fresh.replacement, Replacement::WrittenInPlace);
    EXPECT_EQ(Text(ReadFile(published)), Text(kOldCatalogue));

    const Outcome over = Upload(place.Url("itembase.ini"));
    EXPECT_EQ(over.text, "");
    EXPECT_EQ(over.replacement, Replacement::OverwrittenInPlace);
    EXPECT_EQ(Text(ReadFile(published)), Text(kNewCatalogue));
    EXPECT_EQ(Entries(place.Directory()), QStringList{"itembase.ini"});
}

TEST_F(CatalogueUploadTest, GivenCredentialsServeWithoutNetrc) {
    for (const Protocol& protocol : {kProtocols[0], kProtocols[1]}) {
        SCOPED_TRACE(protocol.name);
        const auto place = protocol.start();
        CatalogueUpload upload(kTestLimits);
        upload.SetCredentials({"keeper", "secret"});
        EXPECT_EQ(Upload(place->Url("itembase.ini"), kNewCatalogue, &upload).replacement,
                  Replacement::Renamed);
        EXPECT_EQ(Text(ReadFile(QDir(place->Directory()).filePath("itembase.ini"))),
                  Text(kNewCatalogue));
        upload.SetCredentials({"keeper", "wrong"});
        EXPECT_EQ(Upload(place->Url("itembase.ini"), kNewCatalogue, &upload).failure,
                  UploadFailure::LoginRefused);
    }
}

TEST_F(CatalogueUploadTest, UserInAddressIsLookedUpInNetrc) {
    WriteFile(home_.filePath(".netrc"), "machine 127.0.0.1 login other password nothing\n"
                                        "machine 127.0.0.1 login keeper password secret\n");
    chmod(home_.filePath(".netrc").toLocal8Bit().constData(), 0600);
    const FtpPlace place({});
    const std::string url = "ftp://keeper@" + place.Url("itembase.ini").substr(6);
    EXPECT_EQ(Upload(url).replacement, Replacement::Renamed);
}

// A password others may read is no secret: the file is left unread, as ssh leaves such a key.
TEST_F(CatalogueUploadTest, NetrcOthersMayReadIsNotUsed) {
    const FtpPlace place({});
    for (const mode_t mode : {0644, 0640, 0604}) {
        SCOPED_TRACE(mode);
        Netrc("secret");
        chmod(home_.filePath(".netrc").toLocal8Bit().constData(), mode);
        EXPECT_TRUE(NetrcOpenToOthers());
        EXPECT_EQ(Upload(place.Url("itembase.ini")).failure, UploadFailure::LoginRefused);
    }
    chmod(home_.filePath(".netrc").toLocal8Bit().constData(), 0600);
    EXPECT_FALSE(NetrcOpenToOthers());
    EXPECT_EQ(Upload(place.Url("itembase.ini")).replacement, Replacement::Renamed);
}

// FTP with explicit TLS, against vsftpd that requires it or only offers it. TLS is used when
// chosen or when the server asks for it, the certificate is checked, and once TLS is in play
// nothing goes in plain text: an untrusted certificate fails the upload.
struct TlsCase {
    const char* name;
    bool serverRequires;
    bool chosen;
    bool trusted;
    std::optional<UploadFailure> failure;
    // What the message must say, beside the address.
    const char* says = "";
};

void PrintTo(const TlsCase& tls, std::ostream* out) {
    *out << tls.name;
}

const TlsCase kTlsCases[] = {
    {"RequiredTriedWhenTheServerAsks", true, false, true, std::nullopt},
    {"RequiredAndChosen", true, true, true, std::nullopt},
    {"OptionalNotChosenGoesPlain", false, false, true, std::nullopt},
    {"OptionalAndChosen", false, true, true, std::nullopt},
    {"RequiredUntrustedNamesWhatTheServerSaid", true, false, false, UploadFailure::Transfer,
     "подлинность сервера не подтверждена"},
    {"ChosenUntrustedNeverFallsBackToPlain", false, true, false, UploadFailure::Transfer,
     "подлинность сервера не подтверждена"},
};

class FtpTlsTest : public CatalogueUploadTest, public ::testing::WithParamInterface<TlsCase> {};

TEST_P(FtpTlsTest, UsesTlsWhenChosenOrAskedFor) {
    const TlsCase& tls = GetParam();
    const VsftpdTestServer server(tls.serverRequires);
    const QString published = QDir(server.Root()).filePath("itembase.ini");
    WriteFile(published, kOldCatalogue);
    CatalogueUpload upload(kTestLimits);
    if (tls.chosen)
        upload.RequireFtpTls();
    if (tls.trusted)
        upload.TrustAuthorities(server.CaFile());

    const Outcome outcome = Upload(server.Url("itembase.ini"), kNewCatalogue, &upload);
    EXPECT_EQ(outcome.failure, tls.failure) << outcome.text;
    EXPECT_NE(outcome.text.find(tls.says), std::string::npos) << outcome.text;
    if (tls.serverRequires && !tls.chosen && tls.failure) {
        EXPECT_NE(outcome.text.find("«530 Anonymous sessions must use encryption.»"),
                  std::string::npos)
            << outcome.text;
    }
    EXPECT_EQ(Text(ReadFile(published)), Text(tls.failure ? kOldCatalogue : kNewCatalogue));
    EXPECT_EQ(Entries(server.Root()), QStringList{"itembase.ini"});
    // A second upload of the same object (the page) goes to the server as the first did.
    if (!tls.failure) {
        EXPECT_EQ(Upload(server.Url("itembase.html"), kOldCatalogue, &upload).replacement,
                  Replacement::Renamed);
    }
}

INSTANTIATE_TEST_SUITE_P(Tls, FtpTlsTest, ::testing::ValuesIn(kTlsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// vsftpd lists names that begin with a dot only when asked to (LIST -a).
TEST_F(CatalogueUploadTest, StaleTemporaryFilesGoFromAServerThatHidesDotFiles) {
    const VsftpdTestServer server(false);
    const QStringList kept = LeaveFiles(QDir(server.Root()), true);
    EXPECT_EQ(Upload(server.Url("itembase.ini")).text, "");
    EXPECT_EQ(SortedEntries(server.Root()), kept);
}

// ftps:// begins with TLS; a server that starts it on request greets in plain text, which
// OpenSSL calls a "wrong version number".
TEST_F(CatalogueUploadTest, FtpsAtAServerThatStartsTlsOnRequestSaysToAskForIt) {
    const VsftpdTestServer server(true);
    CatalogueUpload upload(kTestLimits);
    upload.TrustAuthorities(server.CaFile());
    const std::string plain = server.Url("itembase.ini");
    const std::string implicit = "ftps" + plain.substr(3);
    const Outcome outcome = Upload(implicit, kNewCatalogue, &upload);
    EXPECT_EQ(outcome.failure, UploadFailure::BadAddress);
    EXPECT_EQ(outcome.text, "не удалось опубликовать " + implicit +
                                ": сервер не начинает соединение с TLS, как ждёт ftps://; он, "
                                "видимо, включает TLS по запросу: укажите " +
                                plain + " с --tls");
    EXPECT_EQ(Entries(server.Root()), QStringList{});
}

TEST_F(CatalogueUploadTest, ProgressReachesTheTotal) {
    Netrc("secret");
    const FilePlace place;
    CatalogueUpload upload(kTestLimits);
    std::int64_t lastSent = -1;
    std::int64_t lastTotal = -1;
    upload.SetProgress([&](std::int64_t sent, std::int64_t total) {
        lastSent = sent;
        lastTotal = total;
    });
    EXPECT_EQ(Upload(place.Url("itembase.ini"), LargeCatalogue(), &upload).replacement,
              Replacement::Renamed);
    EXPECT_EQ(lastTotal, LargeCatalogue().size());
    EXPECT_EQ(lastSent, LargeCatalogue().size());
}

struct AddressCase {
    const char* name;
    std::string url;
    std::string text;
};

void PrintTo(const AddressCase& address, std::ostream* out) {
    *out << address.name;
}

const AddressCase kBadAddresses[] = {
    {"PasswordInAddressIsRefusedAndMasked", "ftp://keeper:secret@127.0.0.1:1/itembase.ini",
     "адрес ftp://keeper:***@127.0.0.1:1/itembase.ini не подходит: пароль в адресе не "
     "принимается, он остался бы в истории команд; запишите его в ~/.netrc"},
    {"UnknownScheme", "gopher://127.0.0.1:1/itembase.ini",
     "адрес gopher://127.0.0.1:1/itembase.ini не подходит: публикуются адреса ftp://, ftps://, "
     "sftp://, http://, https:// и file://"},
    {"NoFileName", "ftp://127.0.0.1:1/catalogue/",
     "адрес ftp://127.0.0.1:1/catalogue/ не подходит: в конце нужно имя файла"},
    {"NotAnAddress", "http://[c", "адрес http://[c не подходит: это не адрес"},
    {"EncodedSlashInName", "ftp://127.0.0.1:1/a%2Fb.ini",
     "адрес ftp://127.0.0.1:1/a%2Fb.ini не подходит: в имени файла недопустимые символы"},
    {"FileOnAnotherHost", "file://server/share/itembase.ini",
     "адрес file://server/share/itembase.ini не подходит: file:// ведёт только в файлы этой "
     "машины"},
};

class BadAddressTest : public CatalogueUploadTest,
                       public ::testing::WithParamInterface<AddressCase> {};

TEST_P(BadAddressTest, IsRefusedBeforeAnyConnection) {
    const Outcome outcome = Upload(GetParam().url);
    EXPECT_EQ(outcome.failure, UploadFailure::BadAddress);
    EXPECT_EQ(outcome.text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Addresses, BadAddressTest, ::testing::ValuesIn(kBadAddresses),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CatalogueUploadTest, RefusedConnectionIsATransferFailure) {
    const Outcome outcome = Upload("ftp://127.0.0.1:" + std::to_string(FreePort()) + "/x.ini");
    EXPECT_EQ(outcome.failure, UploadFailure::Transfer);
    EXPECT_NE(outcome.text.find("нет соединения с сервером"), std::string::npos) << outcome.text;
}

// A server that takes the connection and never says a word: no upload began, so no temporary
// file can be on it.
TEST_F(CatalogueUploadTest, SilentServerLeavesNoTemporaryFileToMention) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

    const Outcome outcome =
        Upload("ftp://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x.ini");
    close(listener);
    EXPECT_EQ(outcome.failure, UploadFailure::Transfer);
    EXPECT_NE(outcome.text.find("сервер не отвечает"), std::string::npos) << outcome.text;
    EXPECT_EQ(outcome.text.find("временный файл"), std::string::npos) << outcome.text;
}

TEST(AddressBeside, ReplacesTheSuffixOfTheFileName) {
    const struct {
        QString url;
        QString beside;
    } cases[] = {
        {"ftp://h/dir/itembase.ini", "ftp://h/dir/itembase.html"},
        {"https://h/itembase.ini?x=1", "https://h/itembase.html?x=1"},
        {"sftp://h/~/catalogue", "sftp://h/~/catalogue.html"},
        {"file:///srv/my.dir/catalogue", "file:///srv/my.dir/catalogue.html"},
        {"ftp://h/dir/.hidden", "ftp://h/dir/.hidden.html"},
    };
    for (const auto& row : cases)
        EXPECT_EQ(AddressBeside(row.url, "html").toStdString(), row.beside.toStdString());
}

} // namespace
