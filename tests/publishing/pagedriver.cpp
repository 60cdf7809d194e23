/*
 * Starts a headless browser on a page of the test server and gathers what that page sent back. The
 * browser's own output is thrown away, so the request lines logged by the server carry both the
 * end mark and the reports. DriveInBrowser polls them while the browser runs, stops it, then reads
 * the reports out of the same lines.
 */
#include "pagedriver.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QProcess>
#include <QThread>
#include <QUrl>

std::vector<PageBrowser> PageBrowsers(const QString& profile) {
    return {{"Chromium",
             "chromium",
             {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
              "--disable-background-networking", "--disable-component-update", "--disable-sync",
              "--user-data-dir=" + profile}},
            {"Firefox ESR",
             "firefox-esr",
             {"--headless", "--no-remote", "--new-instance", "--profile", profile}}};
}

std::vector<QJsonObject> DriveInBrowser(const PageBrowser& browser, const HttpTestServer& server,
                                        const std::string& driverPath, std::size_t steps,
                                        bool& done, int timeoutMs) {
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(browser.program, QStringList(browser.arguments)
                                       << QString::fromStdString(server.Url(driverPath)));
    // The blank after the path lets "GET /done HTTP/1.1" match but not "GET /done2 HTTP/1.1".
    const auto finished = [&server] {
        for (const std::string& line : server.RequestLines())
            if (line.rfind("GET /done ", 0) == 0)
                return true;
        return false;
    };
    done = false;
    if (process.waitForStarted()) {
        QElapsedTimer waited;
        waited.start();
        while (!finished() && waited.elapsed() < timeoutMs && process.state() == QProcess::Running)
            QThread::msleep(100);
        process.kill();
        process.waitForFinished();
        // Asked again once the browser is gone, so that a /done logged during the last sleep still
        // counts.
        done = finished();
    }

    std::vector<QJsonObject> reports(steps);
    for (const std::string& line : server.RequestLines()) {
        const std::string prefix = "GET /result/";
        if (line.rfind(prefix, 0) != 0)
            continue;
        // "GET /result/2?%7B%7D HTTP/1.1" gives n = 2 and the query %7B%7D, which decodes to {}.
        const std::size_t question = line.find('?');
        const std::size_t n = std::stoul(line.substr(prefix.size(), question - prefix.size()));
        const std::string query = line.substr(question + 1, line.rfind(' ') - question - 1);
        // A later report for the same step replaces the earlier one, and text that is not a JSON
        // object leaves the step empty.
        if (n < steps)
            reports[n] = QJsonDocument::fromJson(
                             QUrl::fromPercentEncoding(QByteArray::fromStdString(query)).toUtf8())
                             .object();
    }
    return reports;
}
