#pragma once

#include "httptestserver.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

// A headless browser that opens a driver page on a test server; the driver page works the
// catalogue page in a frame as a person would and reports each step to /result/<n>?<JSON>,
// then requests /done.
struct PageBrowser {
    const char* name;
    QString program;
    QStringList arguments; // the address comes after
};

// Chromium (0) and Firefox ESR (1), with their profile in the folder given.
std::vector<PageBrowser> PageBrowsers(const QString& profile);

// Runs browser on server's driverPath until the driver's /done (or timeoutMs, or the browser's
// end) and gives the reports of steps 0 to steps-1 as the driver sent them, empty for a step
// that sent none. False in done when the driver never finished.
std::vector<QJsonObject> DriveInBrowser(const PageBrowser& browser, const HttpTestServer& server,
                                        const std::string& driverPath, std::size_t steps,
                                        bool& done, int timeoutMs = 120'000);
