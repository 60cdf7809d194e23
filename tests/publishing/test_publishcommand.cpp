#include "cataloguetool.h"
#include "commands.h"
#include "testservers.h"
#include "transferbar.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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

    QTemporaryDir work_;
    QTemporaryDir home_;
};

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
