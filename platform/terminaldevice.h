#pragma once

#include "filehandle.h"

#include <QByteArray>

#include <cstdio>
#include <memory>
#include <optional>

// The terminal the program was started from (/dev/tty), whatever its standard streams are.
class TerminalDevice {
public:
    TerminalDevice();

    // False when the program runs without a terminal (from a script or cron).
    bool Open() const { return file_.Valid(); }

    // Writes prompt and reads one line (without its line end), without echo when echo is false;
    // a signal meanwhile restores the echo before the program ends. Nothing when there is no
    // terminal or the input ends before a line does.
    std::optional<QByteArray> Ask(const QByteArray& prompt, bool echo) const;

    // Whether the stream writes to a terminal.
    static bool IsTerminal(std::FILE* stream);

private:
    FileHandle file_;
};

// Notes the signals that ask the program to end (interrupt, terminate, hang-up) while it lives,
// instead of ending it; the handling before is restored when it goes.
class InterruptSignals {
public:
    InterruptSignals();
    ~InterruptSignals();
    InterruptSignals(const InterruptSignals&) = delete;
    InterruptSignals& operator=(const InterruptSignals&) = delete;

    // True once one of the signals came while any of these lived.
    static bool Noted();

private:
    struct Previous;
    std::unique_ptr<Previous> previous_;
};
