// What a member waits for on the published page of a large catalogue, in headless Chromium and
// Firefox ESR: the page loaded and drawn, each keystroke of a search, a sort and a tag chosen,
// until the browser has laid the page out again and until its next frame. A driver page on the
// same local server times the work with performance.now() around it, the catalogue page in a
// frame of it, and sends the figures back. Also the page's bytes per byte of the catalogue.
//
//   page_bench [items] [typed text] [--browser chromium|firefox-esr] [--limit seconds]
//              [--save page.html] [--page page.html]
//
// 100,000 items and "12" when not given; each browser is given 1,200 s. --save keeps the page
// made, --page times a page kept before (an older build's) instead of making one.
#include "benchcatalogue.h"
#include "cataloguepage.h"
#include "inistore.h"
#include "pagedriver.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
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
    // The typed text enters the script as a one-element JSON array indexed with [0], so JSON does
    // the quoting: 12 becomes var typed = ["12"][0]. In step(), reading offsetHeight makes the
    // browser lay out at once, before the clock is read. nextFrame() sets its timer from inside
    // requestAnimationFrame, so it resolves only after that frame's callbacks have run. The
    // frame's document can be reached from here only because both pages come from the same origin.
    return R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>driver</title></head>
<body><iframe id="frame" width="800" height="600"></iframe><script>
var typed = )" +
           QJsonDocument(QJsonArray{typed}).toJson(QJsonDocument::Compact).toStdString() +
           R"([0];
var frame = document.getElementById('frame');
var sent = 0;
function nextFrame() {
  return new Promise(function (done) { requestAnimationFrame(function () { setTimeout(done, 0); }); });
}
// Each step is sent as soon as it is timed, so that a page too slow to finish still gives the
// steps it did.
function send(result) {
  return fetch('/result/' + sent++ + '?' + encodeURIComponent(JSON.stringify(result)));
}
async function step(name, work) {
  var doc = frame.contentDocument;
  var start = performance.now();
  work(doc, frame.contentWindow);
  void doc.body.offsetHeight;
  var layout = performance.now() - start;
  await nextFrame();
  await send({ step: name, layout: layout, frame: performance.now() - start });
}
function fire(page, element, type) { element.dispatchEvent(new page.Event(type, { bubbles: true })); }
async function run() {
  var start = performance.now();
  await new Promise(function (done) { frame.onload = done; frame.src = '/itembase.html'; });
  var loaded = performance.now() - start;
  void frame.contentDocument.body.offsetHeight;
  var layout = performance.now() - start;
  await nextFrame();
  await send({ step: 'load', onload: loaded, layout: layout, frame: performance.now() - start });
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
  await fetch('/done');
}
run().catch(function (e) { send({ step: 'error ' + e }).then(function () { fetch('/done'); }); });
</script></body></html>
)";
}

// Serves the driver and the catalogue page from one server, points the browser at the driver and
// reads the results out of the server's request lines. No route is set for /result/ or /done: the
// address asked for carries all the data. Ends on /done, at the time limit or when the browser
// exits.
void Run(const PageBrowser& browser, const QByteArray& page, const QString& typed, qint64 limitMs) {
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
    // The steps are printed as their reports arrive.
    std::printf("%s\n", browser.name);
    std::fflush(stdout);
    // The number of steps printed so far is also the number of the next report wanted, as the
    // driver counts its reports from 0.
    std::size_t printed = 0;
    bool done = false;
    // Goes through the whole list of request lines on each call, so it must skip what was printed
    // before. With two steps printed, /result/0 and /result/1 no longer match and only /result/2
    // is taken.
    const auto report = [&] {
        const std::string prefix = "GET /result/";
        for (const std::string& line : server.RequestLines()) {
            done = done || line.rfind("GET /done ", 0) == 0;
            // For "GET /result/3?%7B" the prefix is 12 characters and the question mark is at 13,
            // which leaves "3" as the number. The prefix is tested first because std::stoul throws
            // on text without digits, as other requests would give.
            const std::size_t question = line.find('?');
            if (line.rfind(prefix, 0) != 0 ||
                std::stoul(line.substr(prefix.size(), question - prefix.size())) != printed)
                continue;
            // The query ends at the line's last space, the one before the protocol version.
            // encodeURIComponent turns spaces into %20, so none can occur within the JSON itself.
            const QByteArray query = QByteArray::fromStdString(
                line.substr(question + 1, line.rfind(' ') - question - 1));
            const QJsonObject step =
                QJsonDocument::fromJson(QUrl::fromPercentEncoding(query).toUtf8()).object();
            // A key missing from the JSON reads as 0, so an "error" step, which carries no
            // timings, is printed with 0.0 ms for both.
            std::printf("  %-22s layout %9.1f ms   frame %9.1f ms",
                        qPrintable(step["step"].toString()), step["layout"].toDouble(),
                        step["frame"].toDouble());
            if (step.contains("onload"))
                std::printf("   onload %9.1f ms", step["onload"].toDouble());
            std::printf("\n");
            std::fflush(stdout);
            ++printed;
        }
    };
    QElapsedTimer waited;
    waited.start();
    // report() runs before each test of the condition, so the steps that arrived along with /done
    // are printed before the loop ends. The pause of 200 ms delays only the printing: the times
    // were measured inside the browser.
    for (report(); !done && waited.elapsed() < limitMs && process.state() == QProcess::Running;
         report())
        QThread::msleep(200);
    if (!done)
        std::printf("  (stopped after %lld s)\n", static_cast<long long>(waited.elapsed() / 1000));
    // The browser does not close by itself after /done. Waiting for its end keeps it from still
    // using the profile folder when main() empties that for the next browser.
    process.kill();
    process.waitForFinished();
}

} // namespace

// Makes or reads one page and gives the same bytes to each browser in turn, so that their figures
// can be compared. Returns 2 when the --page file cannot be read; a browser that is absent or does
// not start is only reported.
int main(int argc, char** argv) {
    const QStringList arguments = [&] {
        QStringList list;
        for (int i = 1; i < argc; ++i)
            list.append(QString::fromLocal8Bit(argv[i]));
        return list;
    }();
    QStringList positional;
    QString only, pageFile, saveFile;
    qint64 limitMs = 1'200'000;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // An option takes the argument after it, and the ++i in its branch steps over that value
        // so that it is not read as positional. "--limit 60" gives 60,000 ms. An option in last
        // place gets an empty value, which for --limit means 0.
        const QString value = i + 1 < arguments.size() ? arguments[i + 1] : QString();
        if (argument == "--browser")
            only = value, ++i;
        else if (argument == "--page")
            pageFile = value, ++i;
        else if (argument == "--save")
            saveFile = value, ++i;
        else if (argument == "--limit")
            limitMs = value.toLongLong() * 1000, ++i;
        else
            positional.append(argument);
    }
    const int items = positional.size() > 0 ? positional[0].toInt() : 100'000;
    const QString typed = positional.size() > 1 ? positional[1] : QStringLiteral("12");
    QByteArray page;
    // The catalogue and its store are needed only while the page is made; page keeps its own bytes
    // after this block. With --page the item count is not used.
    if (pageFile.isEmpty()) {
        const CatalogueFile catalogue(items, 200);
        const IniStore store(catalogue.path);
        page = CataloguePage(store, QDateTime::currentDateTime());
        std::printf("%d items: catalogue %lld bytes, page %lld bytes = %.2f bytes per catalogue "
                    "byte\n",
                    items, static_cast<long long>(catalogue.bytes.size()),
                    static_cast<long long>(page.size()),
                    static_cast<double>(page.size()) / static_cast<double>(catalogue.bytes.size()));
    } else {
        QFile file(pageFile);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(pageFile));
            return 2;
        }
        page = file.readAll();
        std::printf("page %s: %lld bytes\n", qPrintable(pageFile),
                    static_cast<long long>(page.size()));
    }
    // Works with --page too, and then writes a copy of the page read. A failed write is reported
    // but does not stop the timing.
    if (!saveFile.isEmpty()) {
        QFile file(saveFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(page) != page.size())
            std::fprintf(stderr, "cannot write %s\n", qPrintable(saveFile));
    }
    // Shows the page's size before the long wait for the browsers, even when the output goes to a
    // pipe or a file.
    std::fflush(stdout);
    QTemporaryDir dir;
    const QString profile = dir.filePath("profile");
    // The profile folder is emptied and made again for each browser, so none starts with the cache
    // or settings of the one before. The list is also built anew each time, and n relies on it
    // keeping the same order.
    for (std::size_t n = 0; n < PageBrowsers(profile).size(); ++n) {
        QDir(profile).removeRecursively();
        QDir().mkpath(profile);
        const PageBrowser browser = PageBrowsers(profile)[n];
        // The name must equal the program's exactly; one that matches no browser times nothing,
        // and the exit code is still 0.
        if (!only.isEmpty() && browser.program != only)
            continue;
        if (QStandardPaths::findExecutable(browser.program).isEmpty())
            std::printf("%s: not installed\n", browser.name);
        else
            Run(browser, page, typed, limitMs);
    }
    return 0;
}
