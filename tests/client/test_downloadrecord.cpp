#include "downloadrecord.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <ostream>
#include <string>

// The record beside the client's catalogue: read only when it is exactly what the client
// writes, so that a damaged or hand-made one means a whole download, never a wrong 304.

namespace {

const std::string kDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

struct RecordCase {
    const char* name;
    std::string text;
    // Nothing when the record must not be read.
    std::optional<DownloadRecord> expected;
};

void PrintTo(const RecordCase& record, std::ostream* out) {
    *out << record.name;
}

const std::string kHead =
    "url=http://keeper:***@example.org/itembase.ini\nsha256=" + kDigest + "\n";

DownloadRecord Expected(const CopyValidators& validators) {
    return {QStringLiteral("http://keeper:***@example.org/itembase.ini"),
            QByteArray::fromStdString(kDigest), validators};
}

const RecordCase kRecords[] = {
    {"Complete",
     kHead + "etag=W/\"5f-1a\"\nlast-modified=Mon, 14 Dec 2026 10:00:00 GMT\n"
             "modified=1765706400123456789\nsize=4096\n",
     Expected({.etag = "W/\"5f-1a\"",
               .lastModified = "Mon, 14 Dec 2026 10:00:00 GMT",
               .modifiedNs = 1765706400123456789,
               .size = 4096})},
    {"AddressAndDigestOnly", kHead, Expected({})},
    {"FinalAddressAfterRedirects",
     "url=http://keeper:***@example.org/itembase.ini\nfinal=https://mirror.example.net/c.ini\n"
     "sha256=" +
         kDigest + "\netag=\"a\"\n",
     [] {
         DownloadRecord record = Expected({.etag = "\"a\""});
         record.finalUrl = QStringLiteral("https://mirror.example.net/c.ini");
         return record;
     }()},
    {"FinalAddressEmpty", "url=http://example.org/c.ini\nfinal=\nsha256=" + kDigest + "\n",
     std::nullopt},
    {"EmptyFile", "", std::nullopt},
    {"NoDigest", "url=http://example.org/c.ini\netag=\"a\"\n", std::nullopt},
    {"NoAddress", "sha256=" + kDigest + "\netag=\"a\"\n", std::nullopt},
    {"DigestInCapitals",
     "url=http://example.org/c.ini\nsha256=BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF"
     "61F20015AD\n",
     std::nullopt},
    {"DigestCut", "url=http://example.org/c.ini\nsha256=ba7816bf\n", std::nullopt},
    {"UnknownKey", kHead + "expires=never\n", std::nullopt},
    {"LineWithoutEquals", kHead + "etag\n", std::nullopt},
    {"EtagWithControlCharacter", kHead + "etag=\"a\x01b\"\n", std::nullopt},
    {"EtagWithCarriageReturn", kHead + "etag=\"a\"\r\n", std::nullopt},
    {"EtagOverlong", kHead + "etag=\"" + std::string(255, 'e') + "\"\n", std::nullopt},
    {"SizeNegative", kHead + "size=-1\n", std::nullopt},
    {"SizeNoNumber", kHead + "size=12abc\n", std::nullopt},
    {"TimeBeyondRange", kHead + "modified=99999999999999999999\n", std::nullopt},
    {"NoFinalLineEnd", kHead + "size=12", std::nullopt},
};

class RecordTest : public ::testing::TestWithParam<RecordCase> {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString Path() const { return dir_.filePath(".itembase.ini.fetched"); }
    void Write(const std::string& text) const {
        QFile file(Path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(text.data(), qint64(text.size())), qint64(text.size()));
    }

    QTemporaryDir dir_;
};

void ExpectSame(const std::optional<DownloadRecord>& got,
                const std::optional<DownloadRecord>& expected) {
    ASSERT_EQ(got.has_value(), expected.has_value());
    if (!got)
        return;
    EXPECT_EQ(got->url.toStdString(), expected->url.toStdString());
    // A record without a final address came from its address itself.
    EXPECT_EQ(got->finalUrl.toStdString(),
              (expected->finalUrl.isEmpty() ? expected->url : expected->finalUrl).toStdString());
    EXPECT_EQ(got->sha256.toStdString(), expected->sha256.toStdString());
    EXPECT_EQ(got->validators.etag.toStdString(), expected->validators.etag.toStdString());
    EXPECT_EQ(got->validators.lastModified.toStdString(),
              expected->validators.lastModified.toStdString());
    EXPECT_EQ(got->validators.modifiedNs, expected->validators.modifiedNs);
    EXPECT_EQ(got->validators.size, expected->validators.size);
}

TEST_P(RecordTest, ReadsOnlyWhatTheClientWrites) {
    Write(GetParam().text);
    ExpectSame(DownloadRecord::Load(Path()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Records, RecordTest, ::testing::ValuesIn(kRecords),
                         [](const auto& info) { return std::string(info.param.name); });

// What is read was written in the same words: saving a read record gives the same bytes.
TEST(DownloadRecordSave, WritesWhatItReads) {
    const QTemporaryDir dir;
    const QString path = dir.filePath(".itembase.ini.fetched");
    for (const RecordCase& row : kRecords) {
        if (!row.expected)
            continue;
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(row.expected->Save(path));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll().toStdString(), row.text);
    }
}

TEST(DownloadRecordSave, RefusesWhatCouldNotBeReadBack) {
    const QTemporaryDir dir;
    const QString path = dir.filePath(".itembase.ini.fetched");
    DownloadRecord record = Expected({.etag = "\"a\"\r\nX-Injected: 1"});
    EXPECT_FALSE(record.Save(path));
    record = Expected({});
    record.sha256 = "not a digest";
    EXPECT_FALSE(record.Save(path));
    EXPECT_FALSE(QFile::exists(path));
}

TEST(DownloadRecordPath, StandsHiddenBesideTheCatalogue) {
    EXPECT_EQ(DownloadRecord::PathBeside("/home/m/lovard-client/itembase.ini").toStdString(),
              "/home/m/lovard-client/.itembase.ini.fetched");
}

TEST(DownloadRecordDigest, IsTheFilesSha256) {
    const QTemporaryDir dir;
    const struct {
        const char* name;
        QByteArray bytes;
        std::int64_t limit;
        std::optional<std::string> digest;
    } cases[] = {
        // FIPS 180-2's examples.
        {"abc", "abc", 100, kDigest},
        {"empty", "", 100, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"exactly the limit", "abc", 3, kDigest},
        {"over the limit", "abcd", 3, std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const QString path = dir.filePath("itembase.ini");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(row.bytes), row.bytes.size());
        file.close();
        const auto digest = DownloadRecord::FileDigest(path, row.limit);
        EXPECT_EQ(digest ? std::optional(digest->toStdString()) : std::nullopt, row.digest);
    }
    EXPECT_EQ(DownloadRecord::FileDigest(dir.filePath("missing.ini"), 100), std::nullopt);
    // Without a writer, opening a FIFO to read would wait for good.
    const QString fifo = dir.filePath("fifo.ini");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(DownloadRecord::FileDigest(fifo, 100), std::nullopt);
    EXPECT_EQ(DownloadRecord::FileDigest(dir.path(), 100), std::nullopt);
}

} // namespace
