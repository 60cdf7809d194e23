#include "cataloguepage.h"
#include "httptestserver.h"
#include "inistore.h"
#include "pagedriver.h"
#include "referencecatalogue.h"
#include "storedtext.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

// The page of a catalogue of 100,000 items in headless Chromium and Firefox ESR, worked as a
// person would (the address, typing, the order, the filter, scrolling to the middle and the
// end), and a page on a phone's width, with script and without. The large catalogue follows a
// rule, and what the page should list follows from the rule alone.

namespace {

using Rows = std::vector<std::string>; // "name quantity", as the browser tests report a row

constexpr int kItems = 100'000;
const QStringList kTags{"Оружие", "Броня", "Зелья", "Ёлки"};
const QStringList kWords{"Алмаз", "Ёлка", "Железо"};

// Item n of the rule (1 to kItems): its name is a word and a number, unique; its quantity is a
// number, negative for some, or "много"; it carries tag t when n is a multiple of kEvery[t].
constexpr int kEvery[] = {2, 3, 7, 5};
struct RuleItem {
    int word = 0;
    int number = 0;
    QString name;
    QString quantity;
};
RuleItem ItemOfRule(int n) {
    const int word = (n / 10) % 3;
    const int number = static_cast<int>((static_cast<long long>(n) * 7919) % 100'003);
    return {word, number, kWords[word] + ' ' + QString::number(number),
            n % 10 == 4 ? QStringLiteral("много") : QString::number((n * 37) % 1000 - 500)};
}
bool CarriesTag(int n, int tag) {
    return n % kEvery[tag] == 0;
}

QString CatalogueText(int items) {
    QString text = QStringLiteral("[global]\nqnt=%1\ntagsqnt=%2\n[tags]\n").arg(items).arg(4);
    for (int t = 0; t < kTags.size(); ++t)
        text += QStringLiteral("tag%1=%2\n").arg(t).arg(kTags[t]);
    for (int n = 1; n <= items; ++n) {
        const RuleItem item = ItemOfRule(n);
        QStringList carried;
        for (int t = 0; t < kTags.size(); ++t)
            if (CarriesTag(n, t))
                carried.append(QStringLiteral("tag%1=%2\n").arg(carried.size()).arg(kTags[t]));
        text += QStringLiteral("[item%1]\nnum=%1\nname=%2\nqnt=%3\ntagsqnt=%4\n")
                    .arg(n)
                    .arg(item.name, item.quantity)
                    .arg(carried.size()) +
                carried.join(QString());
    }
    return text;
}

// The items of the rule listed under entry (0 for "Все"), whose name holds wanted with case
// and "ё" ignored, in the order chosen: by name the word's place in the alphabet, then the
// number; by quantity the numbers, then "много" in catalogue order.
Rows Listed(int items, int entry, const QString& wanted, const std::string& order) {
    const auto folded = [](const QString& text) {
        return text.toLower().replace(QChar(u'ё'), QChar(u'е'));
    };
    std::vector<RuleItem> rule(std::size_t(items) + 1);
    std::vector<int> listed;
    for (int n = 1; n <= items; ++n) {
        rule[std::size_t(n)] = ItemOfRule(n);
        if ((entry == 0 || CarriesTag(n, entry - 1)) &&
            folded(rule[std::size_t(n)].name).contains(folded(wanted)))
            listed.push_back(n);
    }
    const auto name = [&](int n) {
        return std::pair(rule[std::size_t(n)].word, rule[std::size_t(n)].number);
    };
    const auto quantity = [&](int n) {
        bool number = false;
        const int value = rule[std::size_t(n)].quantity.toInt(&number);
        return number ? double(value) : NAN;
    };
    const auto byQuantity = [&](int direction) {
        return [=](int a, int b) {
            const double x = quantity(a), y = quantity(b);
            if (std::isnan(x) || std::isnan(y))
                return !std::isnan(x) && std::isnan(y);
            return direction * x < direction * y;
        };
    };
    if (order == "name")
        std::stable_sort(listed.begin(), listed.end(),
                         [&](int a, int b) { return name(a) < name(b); });
    if (order == "name-desc")
        std::stable_sort(listed.begin(), listed.end(),
                         [&](int a, int b) { return name(b) < name(a); });
    if (order == "quantity")
        std::stable_sort(listed.begin(), listed.end(), byQuantity(1));
    if (order == "quantity-desc")
        std::stable_sort(listed.begin(), listed.end(), byQuantity(-1));
    Rows rows;
    for (const int n : listed)
        rows.push_back(
            (rule[std::size_t(n)].name + ' ' + rule[std::size_t(n)].quantity).toStdString());
    return rows;
}

// Drives the page one step after the other, each in a new frame of the width asked, with or
// without script; reports the count, the address's hash, whether "Нет предметов." shows, the
// rows drawn at the top, in the middle and at the end of the list, and whether the page fits
// its width: the widest point of the page, and the quantities whose right edge lies beyond it.
const char kDriver[] =
    R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>driver</title></head>
<body><script>
var steps = STEPS;
function fire(page, element, type) { element.dispatchEvent(new page.Event(type, { bubbles: true })); }
// The driver's own frame: a page without script runs no callbacks.
function settled() {
  return new Promise(function (done) { requestAnimationFrame(function () { setTimeout(done, 0); }); });
}
function shownRows(page, doc) {
  var body = doc.getElementById('items');
  var all = body ? body.rows : doc.querySelectorAll('tbody tr');
  var rows = [];
  for (var r = 0; r < all.length; r++)
    if (page.getComputedStyle(all[r]).display !== 'none')
      rows.push(all[r].cells[0].textContent + ' ' + all[r].cells[1].textContent);
  return rows;
}
async function work(step, page, doc) {
  var report = {};
  if (step.scripts) {
    if (step.search) {
      var field = doc.getElementById('search');
      field.focus();
      for (var i = 0; i < step.search.length; i++) { field.value += step.search[i]; fire(page, field, 'input'); }
    }
    if (step.order) { doc.getElementById('order').value = step.order; fire(page, doc.getElementById('order'), 'change'); }
    if (step.choose) { doc.getElementById('tag').value = step.choose; fire(page, doc.getElementById('tag'), 'change'); }
    report.count = doc.getElementById('count').textContent;
    report.hash = page.location.hash;
    report.empty = !doc.getElementById('empty').hidden;
  }
  await settled();
  report.top = shownRows(page, doc);
  var width = doc.documentElement.clientWidth, outside = [];
  doc.querySelectorAll('tbody tr').forEach(function (row) {
    if (row.cells.length === 2 && row.cells[1].getBoundingClientRect().right > width + 0.5)
      outside.push(row.cells[1].textContent);
  });
  report.fits = doc.documentElement.scrollWidth <= width && outside.length === 0;
  if (step.scripts) {
    page.scrollTo(0, doc.documentElement.scrollHeight / 2);
    await settled();
    report.middle = shownRows(page, doc);
    page.scrollTo(0, doc.documentElement.scrollHeight);
    await settled();
    report.end = shownRows(page, doc);
  }
  return report;
}
function run(n) {
  if (n >= steps.length) { fetch('/done'); return; }
  var step = steps[n];
  var old = document.getElementById('frame');
  if (old) old.parentNode.removeChild(old);
  var frame = document.createElement('iframe');
  frame.id = 'frame';
  frame.width = step.width;
  frame.height = 600;
  if (!step.scripts) frame.setAttribute('sandbox', 'allow-same-origin');
  frame.onload = function () {
    work(step, frame.contentWindow, frame.contentDocument).then(function (report) {
      return fetch('/result/' + n + '?' + encodeURIComponent(JSON.stringify(report)));
    }).then(function () { run(n + 1); }, function () { run(n + 1); });
  };
  frame.src = step.page + '?' + n + step.address;
  document.body.appendChild(frame);
}
run(0);
</script></body></html>
)";

struct Step {
    const char* name;
    std::string page; // "/large.html" or "/phone.html"
    QString address;  // after the page's name
    QString search;
    std::string order;
    std::string choose;
    int width;
    bool scripts;
};

std::string DriverPage(const std::vector<Step>& steps) {
    QJsonArray list;
    for (const Step& step : steps)
        list.append(QJsonObject{{"page", QString::fromStdString(step.page)},
                                {"address", step.address},
                                {"search", step.search},
                                {"order", QString::fromStdString(step.order)},
                                {"choose", QString::fromStdString(step.choose)},
                                {"width", step.width},
                                {"scripts", step.scripts}});
    std::string page = kDriver;
    page.replace(page.find("STEPS"), 5,
                 QJsonDocument(list).toJson(QJsonDocument::Compact).toStdString());
    return page;
}

Rows RowsOf(const QJsonValue& value) {
    Rows rows;
    for (const QJsonValue& row : value.toArray())
        rows.push_back(row.toString().toStdString());
    return rows;
}

// Where drawn, a run of rows of expected, in its order: its place, or npos.
std::size_t PlaceIn(const Rows& expected, const Rows& drawn) {
    if (drawn.empty() || drawn.size() > expected.size())
        return std::string::npos;
    const auto at = std::search(expected.begin(), expected.end(), drawn.begin(), drawn.end());
    return at == expected.end() ? std::string::npos : std::size_t(at - expected.begin());
}

QByteArray PageOf(const QTemporaryDir& dir, const QString& name, const QString& text) {
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(StoredAnsi(text));
    file.close();
    const IniStore store(file.fileName());
    return CataloguePage(store, QDateTime(QDate(2026, 12, 15), QTime(8, 5), QTimeZone::utc()));
}

// A quantity too long for a phone's width, among short ones.
const QString kLongQuantity = QStringLiteral(
    "очень много, больше, чем помещается в одну строку на телефоне, и ещё немного сверху");
const char* const kPhoneCatalogue = R"([global]
qnt=3
tagsqnt=0
[item1]
num=1
name=Меч
qnt=1
tagsqnt=0
[item2]
num=2
name=Свиток
qnt=LONG
tagsqnt=0
[item3]
num=3
name=Щит
qnt=25
tagsqnt=0
)";
const Rows kPhoneRows{"Меч 1", ("Свиток " + kLongQuantity).toStdString(), "Щит 25"};

// The rule's listing is what the reference reader makes of a catalogue written by the rule.
TEST(LargePageRuleTest, TheRuleListsWhatTheReferenceReads) {
    constexpr int items = 120;
    const ReferenceCatalogue reference(StoredAnsi(CatalogueText(items)));
    ASSERT_EQ(reference.TagEntries(), QStringList{"Все"} + kTags);
    for (int entry = 0; entry <= kTags.size(); ++entry) {
        Rows read;
        for (const ReferenceCatalogue::Row& row : reference.Listing(entry))
            read.push_back((row.name + ' ' + row.quantity).toStdString());
        EXPECT_EQ(read, Listed(items, entry, QString(), "")) << "entry " << entry;
    }
}

class LargePageTest : public ::testing::TestWithParam<int> {};

TEST_P(LargePageTest, SearchOrderTagAndScrollAtOneHundredThousandItems) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString armour = QString::fromUtf8(QUrl::toPercentEncoding(QStringLiteral("Броня")));
    const QString firs = QString::fromUtf8(QUrl::toPercentEncoding(QStringLiteral("Ёлки")));
    const struct {
        Step step;
        int entry;
        std::string hash;
    } cases[] = {
        {{"everything in catalogue order", "/large.html", "", "", "", "", 800, true}, 0, ""},
        {{"tag by name, search, names in order", "/large.html", "#tag=" + armour, "ЁЛКА 1", "name",
          "", 800, true},
         2,
         ("#tag=" + armour).toStdString()},
        {{"tag by place, quantities from the largest", "/large.html", "#tag=1", "", "quantity-desc",
          "", 800, true},
         1,
         "#tag=1"},
        {{"search, names from the end", "/large.html", "", "железо 99", "name-desc", "", 800, true},
         0,
         ""},
        {{"tag chosen, quantities from the smallest", "/large.html", "", "", "quantity", "4", 800,
          true},
         4,
         ("#tag=" + firs).toStdString()},
        {{"nothing found", "/large.html", "#tag=3", "нет такого", "", "", 800, true}, 3, "#tag=3"},
        {{"a phone", "/phone.html", "", "", "", "", 390, true}, 0, ""},
        {{"a phone without script", "/phone.html", "", "", "", "", 390, false}, 0, ""},
    };
    std::vector<Step> steps;
    for (const auto& each : cases)
        steps.push_back(each.step);

    HttpTestServer server;
    const std::vector<std::string> html{"Content-Type: text/html; charset=utf-8"};
    server.Route("/driver.html", HttpReply("200 OK", DriverPage(steps), html));
    const std::string large = PageOf(dir, "large.ini", CatalogueText(kItems)).toStdString();
    const std::string phone =
        PageOf(dir, "phone.ini", QString::fromUtf8(kPhoneCatalogue).replace("LONG", kLongQuantity))
            .toStdString();
    for (std::size_t n = 0; n < steps.size(); ++n)
        server.Route(steps[n].page + "?" + std::to_string(n),
                     HttpReply("200 OK", steps[n].page == "/large.html" ? large : phone, html));

    ASSERT_TRUE(QDir(dir.path()).mkdir("profile"));
    const PageBrowser browser = PageBrowsers(dir.filePath("profile"))[std::size_t(GetParam())];
    SCOPED_TRACE(browser.name);
    if (QStandardPaths::findExecutable(browser.program).isEmpty())
        GTEST_FAIL() << browser.program.toStdString() << " is not installed";
    bool done = false;
    const std::vector<QJsonObject> reports =
        DriveInBrowser(browser, server, "/driver.html", steps.size(), done, 240'000);
    ASSERT_TRUE(done) << "the driver page did not finish";

    for (std::size_t n = 0; n < steps.size(); ++n) {
        const Step& step = steps[n];
        const QJsonObject& report = reports[n];
        SCOPED_TRACE(step.name);
        const bool onPhone = step.page == "/phone.html";
        const Rows expected =
            onPhone ? kPhoneRows : Listed(kItems, cases[n].entry, step.search, step.order);
        const Rows top = RowsOf(report["top"]);
        if (onPhone) {
            EXPECT_EQ(top, expected);
            EXPECT_TRUE(report["fits"].toBool()) << "a quantity lies beyond the screen";
        } else {
            // The top of the list, a run from its middle and its end; never the whole list.
            EXPECT_EQ(PlaceIn(expected, top), expected.empty() ? std::string::npos : 0);
            EXPECT_LT(top.size(), 500U);
            const Rows middle = RowsOf(report["middle"]);
            const Rows end = RowsOf(report["end"]);
            if (!expected.empty()) {
                EXPECT_NE(PlaceIn(expected, middle), std::string::npos);
                EXPECT_EQ(PlaceIn(expected, end), expected.size() - end.size());
            }
            EXPECT_EQ(report["empty"].toBool(), expected.empty());
        }
        if (step.scripts) {
            EXPECT_EQ(report["count"].toString().toStdString(),
                      "Предметов: " + std::to_string(expected.size()));
            EXPECT_EQ(report["hash"].toString().toStdString(), cases[n].hash);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Browsers, LargePageTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == 0 ? "Chromium" : "FirefoxEsr");
                         });

} // namespace
