#include "cataloguetool.h"
#include "commands.h"
#include "scopedenvironment.h"
#include "testservers.h"
#include "transferbar.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

namespace {

const QByteArray kCatalogue("[global]\r\nqnt=1\r\ntagsqnt=1\r\n[tags]\r\ntag0=ore\r\n"
                            "[item1]\r\nnum=1\r\nname=<b>iron</b>\r\nqnt=20\r\ntagsqnt=1\r\n"
                            "tag0=ore\r\n");

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

std::string ReadStream(std::FILE* stream) {
    std::string text;
    std::rewind(stream);
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, stream)) > 0;)
        text.append(buffer, got);
    std::fclose(stream);
    return text;
}

class PublishCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(work_.isValid());
        ASSERT_TRUE(home_.isValid());
        setenv("no_proxy", "127.0.0.1,localhost", 1);
        QFile file(Catalogue());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kCatalogue);
    }

    QString Catalogue() const { return work_.filePath("itembase.ini"); }

    void Netrc(const char* password) const {
        const QString path = home_.filePath(".netrc");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("machine 127.0.0.1 login keeper password ") + password + "\n");
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    // The tool as the keeper runs it, in a child of its own session: without a controlling
    // terminal it must never stop to ask for a password.
    ToolRun Tool(const QStringList& arguments) const {
        std::FILE* const out = std::tmpfile();
        std::FILE* const err = std::tmpfile();
        const pid_t child = fork();
        if (child == 0) {
            setsid();
            setenv("HOME", home_.path().toLocal8Bit().constData(), 1);
            // "-" is written to the process's standard output, beside the console's results.
            dup2(fileno(out), STDOUT_FILENO);
            int status = 0;
            {
                Console console(stdout, err);
                status = CatalogueTool(ToolCommands()).Run(arguments, console);
            }
            std::fflush(stdout);
            std::fflush(err);
            _exit(status);
        }
        ToolRun run;
        int status = -1;
        if (waitpid(child, &status, 0) == child && WIFEXITED(status))
            run.status = WEXITSTATUS(status);
        run.out = ReadStream(out);
        run.err = ReadStream(err);
        return run;
    }

    // The tool started as Tool runs it, left running: its pid, and the streams it writes.
    struct Started {
        pid_t pid = -1;
        std::FILE* out = nullptr;
        std::FILE* err = nullptr;
    };
    Started StartTool(const QStringList& arguments) const {
        Started started{-1, std::tmpfile(), std::tmpfile()};
        started.pid = fork();
        if (started.pid == 0) {
            setsid();
            setenv("HOME", home_.path().toLocal8Bit().constData(), 1);
            int status = 0;
            {
                Console console(started.out, started.err);
                status = CatalogueTool(ToolCommands()).Run(arguments, console);
            }
            std::fflush(started.out);
            std::fflush(started.err);
            _exit(status);
        }
        return started;
    }
    static ToolRun Finish(const Started& started) {
        ToolRun run;
        int status = -1;
        if (waitpid(started.pid, &status, 0) == started.pid && WIFEXITED(status))
            run.status = WEXITSTATUS(status);
        run.out = ReadStream(started.out);
        run.err = ReadStream(started.err);
        return run;
    }

    QTemporaryDir work_;
    QTemporaryDir home_;
};

// Written aside and renamed over the catalogue, as the store writes it.
void ReplaceFile(const QString& path, const QByteArray& bytes) {
    QFile file(path + ".new");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    ASSERT_EQ(
        std::rename((path + ".new").toLocal8Bit().constData(), path.toLocal8Bit().constData()), 0);
}

// Waits for what another process does; the test's time limit bounds a wait that never ends.
bool Eventually(const std::function<bool()>& condition) {
    for (int tries = 0; tries < 1'500; ++tries) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

QByteArray WithQuantity(int quantity) {
    QByteArray bytes = kCatalogue;
    return bytes.replace("qnt=20", "qnt=" + QByteArray::number(quantity));
}

TEST_F(PublishCommandTest, PublishesCatalogueAndPageOverFtp) {
    Netrc("secret");
    const FtpTestServer server;
    const std::string url = server.Url("itembase.ini");

    const ToolRun run = Tool({"publish", QString::fromStdString(url), "--html", Catalogue()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "опубликовано: " + url +
                           "\nв каталоге предметов: 1, тегов: 1\nопубликовано: " +
                           server.Url("itembase.html") + "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadFile(QDir(server.Root()).filePath("itembase.ini")), kCatalogue);
    const QByteArray page = ReadFile(QDir(server.Root()).filePath("itembase.html"));
    EXPECT_TRUE(page.startsWith("<!DOCTYPE html>"));
    EXPECT_TRUE(page.contains("&lt;b&gt;iron&lt;/b&gt;"));
}

TEST_F(PublishCommandTest, AddressEndingInSlashTakesTheCatalogueName) {
    Netrc("secret");
    const FtpTestServer server;
    const ToolRun run = Tool({"publish", QString::fromStdString(server.Url("")), Catalogue()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFile(QDir(server.Root()).filePath("itembase.ini")), kCatalogue);
}

// What the server made the tool do differently is said, and only what happened: a file written
// over in place only where one stood, the old copy moved aside only where it was.
TEST_F(PublishCommandTest, ServerWithoutRenameIsSaidPlainly) {
    Netrc("secret");
    const WebDavTestServer dav;
    const FtpTestServer ftp(FtpServerOptions{.noRenameOver = true});
    const std::string davUrl = dav.Url("putonly/itembase.ini");
    const std::string ftpUrl = ftp.Url("itembase.ini");
    const struct {
        const char* name;
        std::string url;
        std::string err;
    } cases[] = {
        {"no MOVE, no file there", davUrl,
         "lovard-catalogue: сервер не переименовывает файлы (WebDAV MOVE), поэтому " + davUrl +
             " записан сразу под своим именем: пока шла загрузка, его могли получить неполным\n"},
        {"no MOVE, a file there", davUrl,
         "lovard-catalogue: сервер не переименовывает файлы (WebDAV MOVE), поэтому " + davUrl +
             " записан поверх прежнего на месте: пока шла загрузка, его могли получить "
             "неполным\n"},
        {"no rename over a file, none there", ftpUrl, ""},
        {"no rename over a file, a file there", ftpUrl,
         "lovard-catalogue: сервер не переименовывает файл поверх прежнего, поэтому прежний " +
             ftpUrl +
             " был на миг отодвинут в сторону: в этот миг его могли не найти, но неполным — "
             "никогда\n"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const ToolRun run = Tool({"publish", QString::fromStdString(row.url), Catalogue()});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, row.err);
    }
    EXPECT_EQ(ReadFile(QDir(dav.Root()).filePath("putonly/itembase.ini")), kCatalogue);
    EXPECT_EQ(ReadFile(QDir(ftp.Root()).filePath("itembase.ini")), kCatalogue);
}

TEST_F(PublishCommandTest, NetrcOthersMayReadIsSaidAndLeftUnread) {
    Netrc("secret");
    chmod(home_.filePath(".netrc").toLocal8Bit().constData(), 0644);
    const FtpTestServer server;
    const ToolRun run =
        Tool({"publish", QString::fromStdString(server.Url("itembase.ini")), Catalogue()});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind("lovard-catalogue: ~/.netrc могут читать другие пользователи, поэтому "
                            "пароли из него не берутся; закройте его: chmod 600 ~/.netrc\n",
                            0),
              0u)
        << run.err;
    EXPECT_NE(run.err.find("сервер не принял имя пользователя или пароль"), std::string::npos)
        << run.err;
    EXPECT_EQ(QDir(server.Root()).entryList(QDir::Files | QDir::Hidden), QStringList{});
}

TEST_F(PublishCommandTest, RefusedLoginWithoutTerminalFailsWithoutThePassword) {
    Netrc("wrong-password");
    const FtpTestServer server;
    const ToolRun run =
        Tool({"publish", QString::fromStdString(server.Url("itembase.ini")), Catalogue()});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("сервер не принял имя пользователя или пароль"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("wrong-password"), std::string::npos) << run.err;
    EXPECT_EQ(QDir(server.Root()).entryList(QDir::Files | QDir::Hidden), QStringList{});
}

TEST_F(PublishCommandTest, RefusedBeforeAnyTransfer) {
    const struct {
        const char* name;
        QStringList arguments;
        std::string err;
    } cases[] = {
        {"no address",
         {"publish"},
         "lovard-catalogue: укажите адрес: lovard-catalogue publish URL [ФАЙЛ]\n"},
        {"password in the address",
         {"publish", "ftp://keeper:hunter2@127.0.0.1:1/itembase.ini", Catalogue()},
         "lovard-catalogue: адрес ftp://keeper:***@127.0.0.1:1/itembase.ini не подходит: пароль "
         "в адресе не принимается, он остался бы в истории команд; запишите его в ~/.netrc\n"},
        {"missing catalogue",
         {"publish", "ftp://127.0.0.1:1/itembase.ini", work_.filePath("missing.ini")},
         "lovard-catalogue: " + work_.filePath("missing.ini").toStdString() + ": файл не найден\n"},
        {"TLS asked for over plain HTTP",
         {"publish", "http://127.0.0.1:1/itembase.ini", "--tls", Catalogue()},
         "lovard-catalogue: --tls действует на ftp://; для шифрования по HTTP укажите "
         "https://\n"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const ToolRun run = Tool(row.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, row.err);
        EXPECT_EQ(run.out, "");
    }
}

TEST_F(PublishCommandTest, RefusesWhatMembersWouldNotSeeUnlessForced) {
    const struct {
        const char* name;
        QByteArray bytes;
        std::string finding;
        std::string published;
    } cases[] = {
        {"re-saved as UTF-8 with its mark",
         "\xEF\xBB\xBF[global]\r\nqnt=1\r\n[item1]\r\nnum=1\r\nname=iron\r\n",
         "файл сохранён в UTF-8, а каталог читается в Windows-1251", "предметов: 0, тегов: 0"},
        {"not a catalogue", "<html><body>404</body></html>\n",
         "это не каталог: нет ни раздела [global], ни разделов предметов",
         "предметов: 0, тегов: 0"},
        {"an item above the count",
         "[global]\r\nqnt=1\r\n[item1]\r\nname=a\r\n[item2]\r\nname=b\r\n",
         "строка 5: [item2]: скрыт предмет «b», количество «0»: за пределами числа предметов 1",
         "предметов: 1, тегов: 0"},
        {"a tag count that is no number",
         "[global]\r\nqnt=1\r\ntagsqnt=one\r\n[tags]\r\ntag0=ore\r\n[item1]\r\nname=a\r\n",
         "строка 3: [global] tagsqnt: число тегов «one» не число", "предметов: 1, тегов: 0"},
    };
    const QString target = work_.filePath("published/itembase.ini");
    ASSERT_TRUE(QDir(work_.path()).mkpath("published"));
    const QString url = QUrl::fromLocalFile(target).toString();
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        QFile::remove(target);
        QFile file(Catalogue());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(row.bytes);
        file.close();

        const ToolRun refused = Tool({"publish", url, Catalogue()});
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.out, "");
        EXPECT_NE(refused.err.find("lovard-catalogue: " + row.finding + "\n"), std::string::npos)
            << refused.err;
        EXPECT_NE(refused.err.find("участники увидят не то, что в файле; ничего не отправлено"),
                  std::string::npos)
            << refused.err;
        EXPECT_FALSE(QFile::exists(target));

        const ToolRun forced = Tool({"publish", url, "--force", Catalogue()});
        EXPECT_EQ(forced.status, 0) << forced.err;
        EXPECT_EQ(forced.out,
                  "опубликовано: " + url.toStdString() + "\nв каталоге " + row.published + "\n");
        EXPECT_EQ(ReadFile(target), row.bytes);
    }
}

TEST_F(PublishCommandTest, ExportsThePageToAFileOrStandardOutput) {
    const QString page = work_.filePath("catalogue.html");
    const ToolRun toFile = Tool({"export", "--html", page, Catalogue()});
    EXPECT_EQ(toFile.status, 0) << toFile.err;
    EXPECT_TRUE(ReadFile(page).contains("&lt;b&gt;iron&lt;/b&gt;"));

    const ToolRun toOutput = Tool({"export", "--html", "-", Catalogue()});
    EXPECT_EQ(toOutput.status, 0) << toOutput.err;
    EXPECT_EQ(toOutput.out, ReadFile(page).toStdString());

    const ToolRun missing = Tool({"export", "--html", page, work_.filePath("missing.ini")});
    EXPECT_EQ(missing.status, 2);
}

// The address is remembered beside the catalogue, without a password, readable by its owner
// only; publish without an address takes it, and --forget removes it.
TEST_F(PublishCommandTest, RemembersAndForgetsTheAddress) {
    const QTemporaryDir target;
    const QString url = QUrl::fromLocalFile(target.filePath("itembase.ini")).toString();
    const QString settings = work_.filePath("publish.ini");

    const ToolRun remembered = Tool({"publish", url, "--remember", "--html", Catalogue()});
    EXPECT_EQ(remembered.status, 0) << remembered.err;
    EXPECT_EQ(remembered.err, "lovard-catalogue: адрес запомнен в " + settings.toStdString() +
                                  ": менеджер публикует каталог после каждого сохранения\n");
    EXPECT_EQ(ReadFile(settings), "[publish]\r\nurl=" + url.toUtf8() + "\r\nhtml=1\r\n");
    struct stat status {};
    ASSERT_EQ(stat(settings.toLocal8Bit().constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFile(target.filePath("itembase.ini")), kCatalogue);

    ReplaceFile(Catalogue(), WithQuantity(7));
    const ToolRun again = Tool({"publish", Catalogue()});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out,
              "опубликовано: " + url.toStdString() +
                  "\nв каталоге предметов: 1, тегов: 1\nопубликовано: " +
                  QUrl::fromLocalFile(target.filePath("itembase.html")).toString().toStdString() +
                  "\n");
    EXPECT_EQ(ReadFile(target.filePath("itembase.ini")), WithQuantity(7));

    const ToolRun forgotten = Tool({"publish", "--forget", Catalogue()});
    EXPECT_EQ(forgotten.status, 0) << forgotten.err;
    EXPECT_EQ(forgotten.out, "адрес публикации забыт: " + settings.toStdString() + "\n");
    EXPECT_FALSE(QFile::exists(settings));
    const ToolRun nothing = Tool({"publish", Catalogue()});
    EXPECT_EQ(nothing.status, 2);
    EXPECT_EQ(nothing.err,
              "lovard-catalogue: укажите адрес: lovard-catalogue publish URL [ФАЙЛ]\n");
    EXPECT_EQ(Tool({"publish", "--forget", Catalogue()}).out, "адрес публикации не был запомнен\n");
}

TEST_F(PublishCommandTest, RemembersNoPassword) {
    const ToolRun run = Tool(
        {"publish", "ftp://keeper:hunter2@127.0.0.1:1/itembase.ini", "--remember", Catalogue()});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "lovard-catalogue: адрес ftp://keeper:***@127.0.0.1:1/itembase.ini не "
                       "запомнен: пароль в адресе не хранится; запишите его в ~/.netrc\n");
    EXPECT_FALSE(QFile::exists(work_.filePath("publish.ini")));
}

// Each new version is published within seconds of its writing, until the tool is stopped.
TEST_F(PublishCommandTest, WatchPublishesEachNewVersionUntilStopped) {
    Netrc("secret");
    const WebDavTestServer server;
    const std::string url = server.Url("dav/itembase.ini");
    const QString published = QDir(server.Root()).filePath("dav/itembase.ini");
    const Started watch =
        StartTool({"publish", QString::fromStdString(url), "--watch", Catalogue()});
    ASSERT_TRUE(Eventually([&] { return ReadFile(published) == kCatalogue; }));
    for (const int quantity : {1, 2, 3}) {
        SCOPED_TRACE(quantity);
        const auto written = std::chrono::steady_clock::now();
        ReplaceFile(Catalogue(), WithQuantity(quantity));
        EXPECT_TRUE(Eventually([&] { return ReadFile(published) == WithQuantity(quantity); }));
        std::cout
            << "[ figure   ] version " << quantity << " on the server after "
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - written).count()
            << " s\n";
    }
    ASSERT_EQ(kill(watch.pid, SIGTERM), 0);
    const ToolRun run = Finish(watch);
    EXPECT_EQ(run.status, 0) << run.err;
    std::string lines;
    for (int i = 0; i < 4; ++i)
        lines += "опубликовано: " + url + "\n";
    EXPECT_EQ(run.out, lines);
    EXPECT_EQ(run.err, "lovard-catalogue: каждая новая версия " + Catalogue().toStdString() +
                           " публикуется; остановить — Ctrl+C\nlovard-catalogue: остановлено\n");
}

// A guild's own certificate authority is trusted when named with --cacert, and never through the
// environment, which a keeper's shell may have set for another program.
TEST_F(PublishCommandTest, TrustsTheAuthoritiesNamedAndNoOthers) {
    const VsftpdTestServer server(true);
    const QString url = QString::fromStdString(server.Url("itembase.ini"));
    const QString missing = work_.filePath("missing.pem");
    const struct {
        const char* name;
        QStringList arguments;
        bool inEnvironment;
        int status;
        std::string says;
    } cases[] = {
        {"named",
         {"publish", url, "--tls", "--cacert", server.CaFile(), Catalogue()},
         false,
         0,
         ""},
        {"named, TLS asked for by the server",
         {"publish", url, "--cacert", server.CaFile(), Catalogue()},
         false,
         0,
         ""},
        {"in SSL_CERT_FILE and CURL_CA_BUNDLE only",
         {"publish", url, "--tls", Catalogue()},
         true,
         2,
         "подлинность сервера не подтверждена"},
        {"a file not there",
         {"publish", url, "--tls", "--cacert", missing, Catalogue()},
         false,
         2,
         "lovard-catalogue: " + missing.toStdString() +
             ": нет такого файла сертификатов или его нельзя прочитать\n"},
        {"over plain HTTP",
         {"publish", "http://127.0.0.1:1/itembase.ini", "--cacert", server.CaFile(), Catalogue()},
         false,
         2,
         "lovard-catalogue: --cacert действует на https://, ftps:// и ftp:// с TLS\n"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        QFile::remove(QDir(server.Root()).filePath("itembase.ini"));
        const std::string authorities = row.inEnvironment ? server.CaFile().toStdString() : "";
        const ScopedEnvironment sslCertFile("SSL_CERT_FILE", authorities);
        const ScopedEnvironment curlCaBundle("CURL_CA_BUNDLE", authorities);
        const ToolRun run = Tool(row.arguments);
        EXPECT_EQ(run.status, row.status) << run.err;
        EXPECT_NE(run.err.find(row.says), std::string::npos) << run.err;
        EXPECT_EQ(ReadFile(QDir(server.Root()).filePath("itembase.ini")),
                  row.status == 0 ? kCatalogue : QByteArray("<missing>"));
    }
}

TEST(TransferBarLine, ShowsShareAndSizes) {
    const struct {
        std::int64_t sent;
        std::int64_t total;
        const char* line;
    } cases[] = {
        {0, 4096, "каталог [----------]   0 % 0/4 КиБ"},
        {1, 4096, "каталог [----------]   0 % 1/4 КиБ"},
        {2048, 4096, "каталог [#####-----]  50 % 2/4 КиБ"},
        {4095, 4096, "каталог [#########-]  99 % 4/4 КиБ"},
        {4096, 4096, "каталог [##########] 100 % 4/4 КиБ"},
        {5000, 4096, "каталог [##########] 100 % 4/4 КиБ"},
        {0, 0, "каталог [----------]   0 % 0/0 КиБ"},
    };
    for (const auto& row : cases)
        EXPECT_EQ(TransferBarLine("каталог", row.sent, row.total, 10).toStdString(), row.line)
            << row.sent << "/" << row.total;
}

} // namespace
