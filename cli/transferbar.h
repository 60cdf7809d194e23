#pragma once

#include "terminal.h"

#include <QString>

#include <cstdint>
#include <cstdio>

// A progress bar for one transfer on the keeper's terminal. It shows only when the stream is a
// terminal and only once the transfer has taken more than a second, so a pipe, a log or a quick
// upload never sees it; the line is ended when the bar goes.
class TransferBar {
public:
    TransferBar(std::FILE* stream, const QString& label);

    void Update(std::int64_t sent, std::int64_t total);

private:
    QString label_;
    Terminal::ProgressLine line_;
};

// "label [#########-----------]  45 % 120/266 КиБ": width marks, a share of total rounded down
// (a bar is full only when everything has gone), sizes in KiB rounded up.
QString TransferBarLine(const QString& label, std::int64_t sent, std::int64_t total,
                        int width = 30);
