// What a client start costs when the catalogue has not changed since the last one, against the
// first start: bytes on the wire (as nginx counts them, request and answer with their headers)
// and the time from the window's creation to its filled grid. The catalogue is 100,000 items,
// served by nginx on the loopback address with its own ETag and Last-Modified.
#include "application.h"
#include "benchcatalogue.h"
#include "inistore.h"
#include "messagebox.h"
#include "testservers.h"
#include "tform1.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kItems = 100'000;
constexpr int kRounds = 5;

struct Start {
    double milliseconds = 0;
    long long wireBytes = 0;
    QByteArray status;
};

// The request and answer bytes of the last line of nginx's log ("GET /x 200 123 456").
Start LastLogged(const QString& log) {
    QFile file(log);
    Start start;
    if (!file.open(QIODevice::ReadOnly))
        return start;
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    const QList<QByteArray> fields = lines.back().split(' ');
    if (fields.size() == 5) {
        start.status = fields[2];
        start.wireBytes = fields[3].toLongLong() + fields[4].toLongLong();
    }
    return start;
}

Start StartClient(const QString& dir, const WebDavTestServer& server) {
    QElapsedTimer timer;
    timer.start();
    {
        const TForm1 window(dir);
        // The load runs on a worker; the window lists it once its result arrives.
        while (window.Loading())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (!window.DownLoadURL1.Catalogue())
            std::fprintf(stderr, "the client did not load the catalogue\n");
    }
    const double milliseconds = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    Start start = LastLogged(server.AccessLog());
    start.milliseconds = milliseconds;
    return start;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("no_proxy", "127.0.0.1,localhost");
    // Before the application names its temporary folders after its title, which nginx's
    // configuration could not hold unquoted.
    const WebDavTestServer server;
    Application application(argc, argv, QStringLiteral("Клиент Ловарда"));
    SetMessageBoxSink([](const MessageBoxRequest&) {});

    const QByteArray catalogue = MakeCatalogue(kItems);
    QFile published(server.Root() + "/open/itembase.ini");
    if (!published.open(QIODevice::WriteOnly) || published.write(catalogue) != catalogue.size())
        return 1;
    published.close();
    const QString url = QString::fromStdString(server.Url("open/itembase.ini"));

    std::vector<double> firstTimes, secondTimes;
    Start first, second;
    for (int round = 0; round < kRounds; ++round) {
        const QTemporaryDir dir;
        IniStore(dir.filePath("cfg.ini")).WriteString("save", "url", url);
        first = StartClient(dir.path(), server);
        second = StartClient(dir.path(), server);
        firstTimes.push_back(first.milliseconds);
        secondTimes.push_back(second.milliseconds);
    }
    const double firstMs = Median(firstTimes);
    const double secondMs = Median(secondTimes);
    std::printf("catalogue: %d items, %lld bytes; median of %d rounds\n", kItems,
                static_cast<long long>(catalogue.size()), kRounds);
    std::printf("first start:  HTTP %s, %lld bytes on the wire, %.1f ms to the filled window\n",
                first.status.constData(), first.wireBytes, firstMs);
    std::printf("second start: HTTP %s, %lld bytes on the wire, %.1f ms to the filled window\n",
                second.status.constData(), second.wireBytes, secondMs);
    std::printf("second/first: bytes %.6f, time %.3f\n",
                static_cast<double>(second.wireBytes) / static_cast<double>(first.wireBytes),
                secondMs / firstMs);
    return 0;
}
