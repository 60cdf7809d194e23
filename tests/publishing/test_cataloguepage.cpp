#include "cataloguelisting.h"
#include "cataloguepage.h"
#include "inistore.h"
#include "referencecatalogue.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUrl>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

const QDateTime kDate(QDate(2026, 12, 15), QTime(8, 5), QTimeZone::utc());
const QString kHostileName = QStringLiteral("<script>document.title='сломано'</script>");
const QString kHostileTag = QStringLiteral("<img src=x onerror=\"document.title='сломано'\">");

using Rows = std::vector<std::pair<std::string, std::string>>;

// The catalogue of the page tests: tags carried several times, by nobody, twice by one item,
// missing from the global list, a missing item tag that meets its default, blanks and markup.
void FillCatalogue(IniStore& store) {
    IniStore::Batch batch(store);
    const QStringList tags{"Оружие", "Руда", kHostileTag, "Никем", "Полученный", " Руда", "Руда"};
    // The count reaches one past the tags written; a stray key keeps it within the section.
    store.WriteInteger("global", "tagsqnt", static_cast<int>(tags.size()) + 1);
    for (int k = 0; k < tags.size(); ++k)
        store.WriteString("tags", TagKey(k), tags[k]);
    store.WriteString("tags", TagKey(static_cast<int>(tags.size()) + 2), "Лишний");
    const struct {
        QString name;
        QString quantity;
        QStringList tags;
        int storedTagCount;
    } items[] = {
        {"Меч", "1", {"Оружие"}, 1},
        {"Железо  в слитках", "20", {"Руда", "Руда"}, 2},
        {kHostileName, "<b>3</b>", {kHostileTag, "Оружие"}, 2},
        {"Без тегов", "0", {}, 0},
        {"Тег потерян", "5", {"Руда"}, 2}, // tag1 missing: reads "Полученный"
        {"Сплав", "7 шт.", {" Руда"}, 1},
    };
    store.WriteInteger("global", "qnt", static_cast<int>(std::size(items)));
    int itemNo = 0;
    for (const auto& item : items) {
        const QString section = ItemSection(++itemNo);
        store.WriteInteger(section, "num", itemNo);
        store.WriteString(section, "name", item.name);
        store.WriteString(section, "qnt", item.quantity);
        store.WriteInteger(section, "tagsqnt", item.storedTagCount);
        for (int j = 0; j < item.tags.size(); ++j)
            store.WriteString(section, TagKey(j), item.tags[j]);
    }
    batch.Commit();
}

// What the programs list for that catalogue, worked out by hand: the filter's entries, and the
// rows under each of them.
const QStringList kEntries{"Все",        "Оружие", "Руда", kHostileTag, "Никем",
                           "Полученный", " Руда",  "Руда", "Ошибка"};

Rows Expected(int entry) {
    const Rows items{
        {"Меч", "1"},       {"Железо  в слитках", "20"}, {kHostileName.toStdString(), "<b>3</b>"},
        {"Без тегов", "0"}, {"Тег потерян", "5"},        {"Сплав", "7 шт."}};
    // Item numbers (from 1) listed under each entry.
    const std::vector<std::vector<int>> listed{
        {1, 2, 3, 4, 5, 6}, // Все
        {1, 3},             // Оружие
        {2, 5},             // Руда, carried twice by item 2
        {3},                // the hostile tag
        {},                 // Никем
        {5},                // "Полученный" meets item 5's missing tag1
        {6},                // " Руда" is another tag than "Руда"
        {2, 5},             // "Руда" standing twice in the global list
        {},                 // the missing global tag reads "Заданный", which nobody carries
    };
    Rows rows;
    for (const int itemNo : listed[static_cast<size_t>(entry)])
        rows.push_back(items[static_cast<size_t>(itemNo - 1)]);
    return rows;
}

Rows ReferenceRows(const QByteArray& file, int entry) {
    Rows rows;
    for (const ReferenceCatalogue::Row& row : ReferenceCatalogue(file).Listing(entry))
        rows.emplace_back(row.name.toStdString(), row.quantity.toStdString());
    return rows;
}

// Text as the markup around it stands for it; the serialisers here write only these references.
QString Unescaped(QString html) {
    return html.replace("&lt;", "<")
        .replace("&gt;", ">")
        .replace("&quot;", "\"")
        .replace("&#39;", "'")
        .replace("&nbsp;", QChar(0xA0))
        .replace("&amp;", "&");
}

class CataloguePageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        FillCatalogue(store_);
    }

    QByteArray FileBytes() const {
        QFile file(dir_.filePath("itembase.ini"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QString WritePage() {
        const QString path = dir_.filePath("itembase.html");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(CataloguePage(store_, kDate));
        return path;
    }

    // The document as a headless Chromium leaves it after loading address and running the
    // page's script.
    QString BrowserDom(const QString& address) {
        QTemporaryDir profile;
        QProcess browser;
        browser.setProcessChannelMode(QProcess::SeparateChannels);
        browser.setStandardErrorFile(QProcess::nullDevice());
        browser.start(QStringLiteral("chromium"),
                      {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                       "--no-first-run", "--disable-background-networking",
                       "--disable-component-update", "--disable-sync",
                       "--user-data-dir=" + profile.path(), "--dump-dom", address});
        if (!browser.waitForFinished(60'000)) {
            browser.kill();
            browser.waitForFinished();
            ADD_FAILURE() << "chromium did not finish";
        }
        return QString::fromUtf8(browser.readAllStandardOutput());
    }

    // The rows a person sees: those not hidden, as name and quantity.
    static Rows VisibleRows(const QString& dom) {
        static const QRegularExpression row(QStringLiteral(
            R"re(<tr data-tags="[^"]*"( hidden="")?><td>(.*?)</td><td>(.*?)</td></tr>)re"));
        Rows rows;
        for (const auto& match : row.globalMatch(dom))
            if (match.captured(1).isEmpty())
                rows.emplace_back(Unescaped(match.captured(2)).toStdString(),
                                  Unescaped(match.captured(3)).toStdString());
        return rows;
    }

    QTemporaryDir dir_;
    IniStore store_{dir_.filePath("itembase.ini")};
};

TEST_F(CataloguePageTest, FilterListsTagsAfterAllInCatalogueOrder) {
    const QString page = QString::fromUtf8(CataloguePage(store_, kDate));
    static const QRegularExpression option(
        QStringLiteral(R"re(<option value="(\d+)">(.*?)</option>)re"));
    QStringList shown;
    int expectedValue = 0;
    for (const auto& match : option.globalMatch(page)) {
        EXPECT_EQ(match.captured(1).toInt(), expectedValue++);
        shown.append(Unescaped(match.captured(2)));
    }
    EXPECT_EQ(shown, kEntries);
}

// The hand-made table above is what the reference reader makes of the file too.
TEST_F(CataloguePageTest, TheExpectedRowsAreTheReferencesReading) {
    const QByteArray file = FileBytes();
    EXPECT_EQ(ReferenceCatalogue(file).TagEntries(), kEntries);
    for (int entry = 0; entry < kEntries.size(); ++entry)
        EXPECT_EQ(ReferenceRows(file, entry), Expected(entry)) << "entry " << entry;
}

TEST_F(CataloguePageTest, CatalogueTextIsEscapedAndPageLoadsNothing) {
    const QString page = QString::fromUtf8(CataloguePage(store_, kDate));
    EXPECT_FALSE(page.contains(kHostileName));
    EXPECT_FALSE(page.contains(kHostileTag));
    EXPECT_FALSE(page.contains("<b>3</b>"));
    EXPECT_TRUE(page.contains(kHostileName.toHtmlEscaped()));
    EXPECT_TRUE(page.contains(kHostileTag.toHtmlEscaped()));
    EXPECT_EQ(page.count("<script"), 1);
    EXPECT_FALSE(page.contains(QRegularExpression(QStringLiteral(R"(<[^>]*\s(src|href)=)"))));
    EXPECT_TRUE(page.contains(R"(<html lang="ru">)"));
    EXPECT_TRUE(page.contains(
        R"(<time datetime="2026-12-15T08:05:00+00:00">15 декабря 2026, 08:05</time>)"));
}

TEST_F(CataloguePageTest, EmptyCatalogueShowsAllAndNoRows) {
    const IniStore empty(dir_.filePath("missing.ini"));
    const QString page = QString::fromUtf8(CataloguePage(empty, kDate));
    EXPECT_TRUE(page.contains(R"(<option value="0">Все</option>)"));
    EXPECT_FALSE(page.contains(R"(<option value="1">)"));
    EXPECT_FALSE(page.contains("<tr data-tags"));
    EXPECT_TRUE(page.contains(R"(<p id="empty">)"));
}

// In a real browser, every choice shows exactly the rows the programs' grid lists for it, and
// markup in the catalogue stays text.
TEST_F(CataloguePageTest, BrowserShowsWhatTheGridListsForEveryChoice) {
    const QString page = WritePage();
    const int entries = static_cast<int>(kEntries.size());
    for (int entry = 0; entry < entries; ++entry) {
        SCOPED_TRACE("entry " + std::to_string(entry));
        const QString dom =
            BrowserDom(QUrl::fromLocalFile(page).toString() + "#tag=" + QString::number(entry));
        ASSERT_TRUE(dom.contains("</html>")) << dom.toStdString();
        EXPECT_EQ(VisibleRows(dom), Expected(entry));
        EXPECT_TRUE(dom.contains("<title>Каталог Ловарда</title>"));
        EXPECT_FALSE(dom.contains("<img")) << "the hostile tag became an element";
        EXPECT_EQ(dom.count("<script"), 1) << "the hostile name became an element";
        EXPECT_TRUE(dom.contains("Предметов: " + QString::number(Expected(entry).size())));
    }
}

TEST_F(CataloguePageTest, BrowserShowsEverythingForNoOrUnknownChoice) {
    const QString page = QUrl::fromLocalFile(WritePage()).toString();
    for (const QString& suffix : {QString(), QStringLiteral("#tag=99")}) {
        SCOPED_TRACE(suffix.toStdString());
        EXPECT_EQ(VisibleRows(BrowserDom(page + suffix)), Expected(0));
    }
}

} // namespace
