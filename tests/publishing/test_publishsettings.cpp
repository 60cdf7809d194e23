#include "operationerror.h"
#include "publishsettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <string>

namespace {

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

class PublishSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString Catalogue() const { return dir_.filePath("itembase.ini"); }
    QString Settings() const { return dir_.filePath("publish.ini"); }

    QTemporaryDir dir_;
};

TEST_F(PublishSettingsTest, LiesBesideTheCatalogue) {
    EXPECT_EQ(PublishSettings(Catalogue()).Path(), Settings());
    EXPECT_EQ(PublishSettings(dir_.filePath("sub/../other.ini")).Path(),
              QDir(dir_.filePath("sub/..")).absolutePath() + "/publish.ini");
}

// What is remembered is read back as it was given, and the file holds it as the store writes it.
TEST_F(PublishSettingsTest, RemembersAndReadsBack) {
    const struct {
        const char* name;
        PublishTarget given;
        QByteArray file;
        PublishTarget read;
    } cases[] = {
        {"address only",
         {.url = "ftp://keeper@ftp.example.org/guild/itembase.ini"},
         "[publish]\r\nurl=ftp://keeper@ftp.example.org/guild/itembase.ini\r\n",
         {.url = "ftp://keeper@ftp.example.org/guild/itembase.ini"}},
        {"page, TLS and authorities",
         {.url = "ftp://example.org/a.ini", .html = true, .tls = true, .caFile = "/etc/ca.pem"},
         "[publish]\r\nurl=ftp://example.org/a.ini\r\nhtml=1\r\ntls=1\r\ncacert=/etc/ca.pem\r\n",
         {.url = "ftp://example.org/a.ini", .html = true, .tls = true, .caFile = "/etc/ca.pem"}},
        {"Cyrillic in the path, as the code page holds it",
         {.url = "file:///srv/гильдия/itembase.ini"},
         "[publish]\r\nurl=file:///srv/\xE3\xE8\xEB\xFC\xE4\xE8\xFF/itembase.ini\r\n",
         {.url = "file:///srv/гильдия/itembase.ini"}},
        {"a letter the code page lacks, percent-encoded",
         {.url = "https://dav.example.org/café/itembase.ini"},
         "[publish]\r\nurl=https://dav.example.org/caf%C3%A9/itembase.ini\r\n",
         {.url = "https://dav.example.org/caf%C3%A9/itembase.ini"}},
        {"blanks around the address dropped",
         {.url = "  http://example.org/x.ini\t"},
         "[publish]\r\nurl=http://example.org/x.ini\r\n",
         {.url = "http://example.org/x.ini"}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        PublishSettings settings(Catalogue());
        settings.Remember(row.given);
        EXPECT_EQ(ReadFile(Settings()), row.file);
        EXPECT_EQ(settings.Read(), std::optional<PublishTarget>(row.read));
    }
}

TEST_F(PublishSettingsTest, IsReadableByItsOwnerOnly) {
    PublishSettings(Catalogue()).Remember({.url = "ftp://example.org/x.ini"});
    struct stat status {};
    ASSERT_EQ(stat(Settings().toLocal8Bit().constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// A password would sit in a file beside the catalogue, which is copied and backed up with it.
TEST_F(PublishSettingsTest, RefusesAnAddressWithAPassword) {
    PublishSettings settings(Catalogue());
    settings.Remember({.url = "ftp://example.org/kept.ini"});
    const QByteArray before = ReadFile(Settings());
    const struct {
        const char* name;
        QString url;
        QString says;
    } cases[] = {
        {"ftp", "ftp://keeper:hunter2@example.org/x.ini",
         "адрес ftp://keeper:***@example.org/x.ini не запомнен: пароль в адресе не хранится; "
         "запишите его в ~/.netrc"},
        {"https, empty user", "https://:hunter2@example.org/x.ini",
         "адрес https://:***@example.org/x.ini не запомнен: пароль в адресе не хранится; "
         "запишите его в ~/.netrc"},
        {"sftp", "sftp://keeper:hunter2@example.org/~/x.ini",
         "адрес sftp://keeper:***@example.org/~/x.ini не запомнен: пароль в адресе не хранится; "
         "запишите его в ~/.netrc"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        try {
            settings.Remember({.url = row.url, .html = true});
            ADD_FAILURE() << "remembered";
        } catch (const OperationError& error) {
            EXPECT_EQ(error.Text().toStdString(), row.says.toStdString());
        }
        EXPECT_EQ(ReadFile(Settings()), before);
        EXPECT_FALSE(ReadFile(Settings()).contains("hunter2"));
    }
}

TEST_F(PublishSettingsTest, ForgetRemovesTheFileItMade) {
    PublishSettings settings(Catalogue());
    EXPECT_FALSE(settings.Forget());
    settings.Remember({.url = "ftp://example.org/x.ini", .html = true});
    EXPECT_TRUE(settings.Forget());
    EXPECT_FALSE(QFile::exists(Settings()));
    EXPECT_EQ(settings.Read(), std::nullopt);
    EXPECT_FALSE(settings.Forget());
}

// A section the keeper added by hand is theirs: only the address goes.
TEST_F(PublishSettingsTest, ForgetKeepsWhatElseStandsInTheFile) {
    QFile file(Settings());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[notes]\r\nwho=keeper\r\n[publish]\r\nurl=ftp://example.org/x.ini\r\n");
    file.close();
    EXPECT_TRUE(PublishSettings(Catalogue()).Forget());
    EXPECT_EQ(ReadFile(Settings()), "[notes]\r\nwho=keeper\r\n");
}

TEST_F(PublishSettingsTest, NothingRememberedReadsAsNothing) {
    const struct {
        const char* name;
        std::optional<QByteArray> file;
    } cases[] = {
        {"no file", std::nullopt},
        {"no section", QByteArray("[other]\r\nurl=ftp://example.org/x.ini\r\n")},
        {"empty address", QByteArray("[publish]\r\nurl=  \r\nhtml=1\r\n")},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        QFile::remove(Settings());
        if (row.file) {
            QFile file(Settings());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*row.file);
        }
        EXPECT_EQ(PublishSettings(Catalogue()).Read(), std::nullopt);
    }
}

} // namespace
