// What a member waits for on the published page of a large catalogue, in headless Chromium and
// Firefox ESR: the page loaded and drawn, each keystroke of a search, a sort and a tag chosen,
// until the browser has laid the page out again and until its next frame. A driver page on the
// same local server times the work with performance.now() around it, the catalogue page in a
// frame of it, and sends the figures back. Also the page's bytes per byte of the catalogue.
//
//   page_bench [items] [typed text]      (100,000 items and "12" when not given)
#include "benchcatalogue.h"
#include "cataloguepage.h"
#include "httptestserver.h"
#include "inistore.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Each step reports the milliseconds until the page is laid out again ("layout") and until the
// frame after it ("frame").
std::string DriverPage(const QString& typed) {
    return R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>driver</title></head>
<body><iframe id="frame" width="800" height="600"></iframe><script>
var typed = )" +
           QJsonDocument(QJsonArray{typed}).toJson(QJsonDocument::Compact).toStdString() +
           R"([0];
var frame = document.getElementById('frame');
var results = [];
function nextFrame() {
  return new Promise(function (done) { requestAnimationFrame(function () { setTimeout(done, 0); }); });
}
function report() {
  return fetch('/result?' + encodeURIComponent(JSON.stringify(results))).then(function () { return fetch('/done'); });
}
async function step(name, work) {
  var doc = frame.contentDocument;
  var start = performance.now();
  work(doc, frame.contentWindow);
  void doc.body.offsetHeight;
  var layout = performance.now() - start;
  await nextFrame();
  results.push({ step: name, layout: layout, frame: performance.now() - start });
}
function fire(page, element, type) { element.dispatchEvent(new page.Event(type, { bubbles: true })); }
async function run() {
  var start = performance.now();
  await new Promise(function (done) { frame.onload = done; frame.src = '/itembase.html'; });
  var loaded = performance.now() - start;
  void frame.contentDocument.body.offsetHeight;
  var layout = performance.now() - start;
  await nextFrame();
  results.push({ step: 'load', onload: loaded, layout: layout, frame: performance.now() - start });
  for (var i = 0; i < typed.length; i++) {
    var c = typed[i];
    await step('key ' + c, function (doc, page) {
      var field = doc.getElementById('search');
      field.value += c;
      fire(page, field, 'input');
    });
  }
  await step('clear search', function (doc, page) {
    var field = doc.getElementById('search');
    field.value = '';
    fire(page, field, 'input');
  });
  for (const how of ['name', 'quantity-desc', '']) {
    await step('order "' + how + '"', function (doc, page) {
      var order = doc.getElementById('order');
      order.value = how;
      fire(page, order, 'change');
    });
  }
  await step('tag 5', function (doc, page) {
    var select = doc.getElementById('tag');
    select.value = '5';
    fire(page, select, 'change');
  });
  await step('scroll to the end', function (doc, page) {
    page.scrollTo(0, doc.documentElement.scrollHeight);
    fire(page, page, 'scroll');
  });
  await report();
}
run().catch(function (e) { results.push({ step: 'error ' + e }); report(); });
</script></body></html>
)";
}

struct Browser {
    const char* name;
    QString program;
    QStringList arguments;
};

std::vector<Browser> Browsers(const QString& profile) {
    return {{"Chromium",
             "chromium",
             {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
              "--disable-background-networking", "--disable-component-update", "--disable-sync",
              "--user-data-dir=" + profile}},
            {"Firefox ESR",
             "firefox-esr",
             {"--headless", "--no-remote", "--new-instance", "--profile", profile}}};
}

void Run(const Browser& browser, const QByteArray& page, const QString& typed) {
    HttpTestServer server;
    const std::vector<std::string> html{"Content-Type: text/html; charset=utf-8"};
    server.Route("/driver.html", HttpReply("200 OK", DriverPage(typed), html));
    server.Route("/itembase.html", HttpReply("200 OK", page.toStdString(), html));
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(browser.program, QStringList(browser.arguments)
                                       << QString::fromStdString(server.Url("/driver.html")));
    if (!process.waitForStarted()) {
        std::printf("%s: not started\n", browser.name);
        return;
    }
    const auto line = [&server](const std::string& prefix) {
        for (const std::string& request : server.RequestLines())
            if (request.rfind(prefix, 0) == 0)
                return request;
        return std::string();
    };
    QElapsedTimer waited;
    waited.start();
    while (line("GET /done ").empty() && waited.elapsed() < 1'200'000 &&
           process.state() == QProcess::Running)
        QThread::msleep(200);
    process.kill();
    process.waitForFinished();
    const std::string result = line("GET /result?");
    if (result.empty()) {
        std::printf("%s: no result\n", browser.name);
        return;
    }
    const std::size_t question = result.find('?');
    const QByteArray query =
        QByteArray::fromStdString(result.substr(question + 1, result.rfind(' ') - question - 1));
    const QJsonArray steps =
        QJsonDocument::fromJson(QUrl::fromPercentEncoding(query).toUtf8()).array();
    std::printf("%s\n", browser.name);
    for (const QJsonValue& value : steps) {
        const QJsonObject step = value.toObject();
        std::printf("  %-22s layout %9.1f ms   frame %9.1f ms", qPrintable(step["step"].toString()),
                    step["layout"].toDouble(), step["frame"].toDouble());
        if (step.contains("onload"))
            std::printf("   onload %9.1f ms", step["onload"].toDouble());
        std::printf("\n");
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    const int items = argc > 1 ? std::stoi(argv[1]) : 100'000;
    const QString typed = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("12");
    const CatalogueFile catalogue(items, 200);
    const IniStore store(catalogue.path);
    const QByteArray page = CataloguePage(store, QDateTime::currentDateTime());
    std::printf("%d items: catalogue %lld bytes, page %lld bytes = %.2f bytes per catalogue byte\n",
                items, static_cast<long long>(catalogue.bytes.size()),
                static_cast<long long>(page.size()),
                static_cast<double>(page.size()) / static_cast<double>(catalogue.bytes.size()));
    std::fflush(stdout);
    QTemporaryDir dir;
    const QString profile = dir.filePath("profile");
    for (std::size_t n = 0; n < Browsers(profile).size(); ++n) {
        QDir(profile).removeRecursively();
        QDir().mkpath(profile);
        const Browser browser = Browsers(profile)[n];
        if (QStandardPaths::findExecutable(browser.program).isEmpty())
            std::printf("%s: not installed\n", browser.name);
        else
            Run(browser, page, typed);
    }
    return 0;
}
