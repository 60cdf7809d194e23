#include "cataloguepage.h"
#include "httptestserver.h"
#include "inistore.h"
#include "pagedriver.h"
#include "storedtext.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The page as members use it in the two browser engines they have: the tag filter (by place
// or by name in the address), the name search and the orders. A page beside it on the same
// test server drives the page in a frame as a person would (types, chooses) and sends back
// the rows left visible, in the order shown.

namespace {

// Tags: "Броня", a tag whose text reads as a number, and "Броня" registered a second time.
const char* const kCatalogue = R"([global]
qnt=6
tagsqnt=4
[tags]
tag0=Оружие
tag1=Броня
tag2=7
tag3=Броня
[item1]
num=1
name=Меч
qnt=10
tagsqnt=1
tag0=Оружие
[item2]
num=2
name=Ёлочная игрушка
qnt=много
tagsqnt=0
[item3]
num=3
name=Щит
qnt=9
tagsqnt=1
tag0=Броня
[item4]
num=4
name=Ежевика
qnt=007
tagsqnt=1
tag0=7
[item5]
num=5
name=ЁЖ в броне
qnt=-2
tagsqnt=2
tag0=Броня
tag1=Оружие
[item6]
num=6
name=меч короткий
qnt=
tagsqnt=0
)";

struct Scenario {
    const char* name;
    const char* address; // after "itembase.html"
    const char* search;  // typed into the search field
    const char* order;   // chosen in the order list ("" leaves it)
    const char* choose;  // a tag entry chosen in the filter ("" leaves it)
    std::vector<std::string> rows;
    const char* hash; // the address's hash afterwards
};

const std::vector<Scenario> kScenarios = {
    {"everything in catalogue order",
     "",
     "",
     "",
     "",
     {"Меч 10", "Ёлочная игрушка много", "Щит 9", "Ежевика 007", "ЁЖ в броне -2", "меч короткий "},
     ""},
    {"tag by its place", "#tag=2", "", "", "", {"Щит 9", "ЁЖ в броне -2"}, "#tag=2"},
    {"tag by its name",
     "#tag=%D0%91%D1%80%D0%BE%D0%BD%D1%8F",
     "",
     "",
     "",
     {"Щит 9", "ЁЖ в броне -2"},
     "#tag=%D0%91%D1%80%D0%BE%D0%BD%D1%8F"},
    {"a number is a place, not the tag named 7", "#tag=3", "", "", "", {"Ежевика 007"}, "#tag=3"},
    {"unknown name shows everything",
     "#tag=%D0%9D%D0%B5%D1%82",
     "",
     "",
     "",
     {"Меч 10", "Ёлочная игрушка много", "Щит 9", "Ежевика 007", "ЁЖ в броне -2", "меч короткий "},
     "#tag=%D0%9D%D0%B5%D1%82"},
    {"search ignores case", "", "МЕЧ", "", "", {"Меч 10", "меч короткий "}, ""},
    {"search takes ё for е", "", "еж", "", "", {"Ежевика 007", "ЁЖ в броне -2"}, ""},
    {"search takes е for ё", "", "ёлоч", "", "", {"Ёлочная игрушка много"}, ""},
    {"search within a tag", "#tag=1", "меч", "", "", {"Меч 10"}, "#tag=1"},
    {"quantities as numbers, the rest after",
     "",
     "",
     "quantity",
     "",
     {"ЁЖ в броне -2", "Ежевика 007", "Щит 9", "Меч 10", "меч короткий ", "Ёлочная игрушка много"},
     ""},
    {"quantities from the largest",
     "",
     "",
     "quantity-desc",
     "",
     {"Меч 10", "Щит 9", "Ежевика 007", "ЁЖ в броне -2", "меч короткий ", "Ёлочная игрушка много"},
     ""},
    {"names in alphabet order",
     "",
     "",
     "name",
     "",
     {"ЁЖ в броне -2", "Ежевика 007", "Ёлочная игрушка много", "Меч 10", "меч короткий ", "Щит 9"},
     ""},
    {"chosen tag goes into the address by name",
     "",
     "",
     "",
     "1",
     {"Меч 10", "ЁЖ в броне -2"},
     "#tag=%D0%9E%D1%80%D1%83%D0%B6%D0%B8%D0%B5"},
    {"a tag reading as a number goes by place", "", "", "", "3", {"Ежевика 007"}, "#tag=3"},
    {"a second tag of one name goes by place",
     "",
     "",
     "",
     "4",
     {"Щит 9", "ЁЖ в броне -2"},
     "#tag=4"},
};

// The page that drives the catalogue page in a frame, one scenario after the other, and
// reports each one's visible rows to /result/<n>.
std::string DriverPage() {
    QJsonArray scenarios;
    for (const Scenario& scenario : kScenarios)
        scenarios.append(QJsonObject{{"address", QString::fromUtf8(scenario.address)},
                                     {"search", QString::fromUtf8(scenario.search)},
                                     {"order", QString::fromUtf8(scenario.order)},
                                     {"choose", QString::fromUtf8(scenario.choose)}});
    return R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>driver</title></head>
<body><iframe id="frame" width="800" height="600"></iframe><script>
var scenarios = )" +
           QJsonDocument(scenarios).toJson(QJsonDocument::Compact).toStdString() + R"(;
var frame = document.getElementById('frame');
function run(n) {
  if (n >= scenarios.length) { fetch('/done'); return; }
  var scenario = scenarios[n];
  frame.onload = function () {
    var page = frame.contentWindow, doc = frame.contentDocument;
    function fire(element, type) { element.dispatchEvent(new page.Event(type, { bubbles: true })); }
    if (scenario.search) {
      var field = doc.getElementById('search');
      field.focus();
      for (var i = 0; i < scenario.search.length; i++) {
        field.value += scenario.search[i];
        fire(field, 'input');
      }
    }
    if (scenario.order) { doc.getElementById('order').value = scenario.order; fire(doc.getElementById('order'), 'change'); }
    if (scenario.choose) { doc.getElementById('tag').value = scenario.choose; fire(doc.getElementById('tag'), 'change'); }
    var rows = [];
    var all = doc.getElementById('items').rows;
    for (var r = 0; r < all.length; r++)
      if (page.getComputedStyle(all[r]).display !== 'none')
        rows.push(all[r].cells[0].textContent + ' ' + all[r].cells[1].textContent);
    var report = { rows: rows, hash: page.location.hash, count: doc.getElementById('count').textContent,
                   tools: !doc.getElementById('tools').hidden };
    fetch('/result/' + n + '?' + encodeURIComponent(JSON.stringify(report))).then(
      function () { run(n + 1); }, function () { run(n + 1); });
  };
  frame.src = '/itembase.html?' + n + scenario.address;
}
run(0);
</script></body></html>
)";
}

// The page of the test catalogue, stored in dir as the manager stores it.
QByteArray PageOfTheCatalogue(const QTemporaryDir& dir) {
    QFile file(dir.filePath("itembase.ini"));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(StoredAnsi(QString::fromUtf8(kCatalogue)));
    file.close();
    const IniStore store(file.fileName());
    return CataloguePage(store, QDateTime(QDate(2026, 12, 15), QTime(8, 5), QTimeZone::utc()));
}

class PageBrowsersTest : public ::testing::TestWithParam<int> {};

TEST_P(PageBrowsersTest, SearchOrderAndTagAddressShowTheRowsOfTheTable) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray page = PageOfTheCatalogue(dir);

    HttpTestServer server;
    const std::vector<std::string> html{"Content-Type: text/html; charset=utf-8"};
    server.Route("/driver.html", HttpReply("200 OK", DriverPage(), html));
    for (std::size_t n = 0; n < kScenarios.size(); ++n)
        server.Route("/itembase.html?" + std::to_string(n),
                     HttpReply("200 OK", page.toStdString(), html));

    ASSERT_TRUE(QDir(dir.path()).mkdir("profile"));
    const PageBrowser browser = PageBrowsers(dir.filePath("profile"))[std::size_t(GetParam())];
    SCOPED_TRACE(browser.name);
    if (QStandardPaths::findExecutable(browser.program).isEmpty())
        GTEST_FAIL() << browser.program.toStdString() << " is not installed";
    // A browser that never sends the driver's last report fails the test.
    bool done = false;
    const std::vector<QJsonObject> reports =
        DriveInBrowser(browser, server, "/driver.html", kScenarios.size(), done);
    ASSERT_TRUE(done) << "the driver page did not finish";

    for (std::size_t n = 0; n < kScenarios.size(); ++n) {
        const Scenario& scenario = kScenarios[n];
        SCOPED_TRACE(scenario.name);
        std::vector<std::string> rows;
        for (const QJsonValue& row : reports[n]["rows"].toArray())
            rows.push_back(row.toString().toStdString());
        EXPECT_EQ(rows, scenario.rows);
        EXPECT_EQ(reports[n]["hash"].toString().toStdString(), scenario.hash);
        EXPECT_EQ(reports[n]["count"].toString().toStdString(),
                  "Предметов: " + std::to_string(scenario.rows.size()));
        EXPECT_TRUE(reports[n]["tools"].toBool());
    }
}

INSTANTIATE_TEST_SUITE_P(Browsers, PageBrowsersTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == 0 ? "Chromium" : "FirefoxEsr");
                         });

// The page is valid HTML as tidy reads it: no errors.
TEST(PageMarkupTest, TidyFindsNoErrors) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile page(dir.filePath("itembase.html"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write(PageOfTheCatalogue(dir));
    page.close();

    QProcess tidy;
    tidy.start("tidy", {"-errors", "-quiet", "-utf8", page.fileName()});
    ASSERT_TRUE(tidy.waitForFinished(60'000));
    const QString found = QString::fromUtf8(tidy.readAllStandardError());
    EXPECT_EQ(found.toStdString(), "");
    EXPECT_LT(tidy.exitCode(), 2);
}

} // namespace
