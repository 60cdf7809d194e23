#pragma once

#include "terminal.h"

#include <QByteArray>
#include <QString>

#include <cstdio>

// Where the tool's output goes: results on stdout, messages and progress on stderr, so that
// a pipe carries nothing but results.
class Console {
public:
    Console(std::FILE* out, std::FILE* err);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    void Write(const QByteArray& bytes);
    void WriteLine(const QString& line); // UTF-8
    // A message to the user, one line, named after the program.
    void Message(const QString& line);

    // "label: done/total", shown only on a terminal and only once the work has taken more
    // than a second; a pipe or a quick run never sees it.
    void Progress(const QString& label, int done, int total);

private:
    std::FILE* out_;
    std::FILE* err_;
    Terminal::ProgressLine progress_;
};
