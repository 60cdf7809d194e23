#pragma once

#include "terminaldevice.h"

#include <QElapsedTimer>
#include <QString>

#include <cstdio>
#include <optional>

// The keeper's terminal, for every command that talks to it: questions asked on it, a line of
// progress redrawn on it, and the signals that must not leave it or a server in a bad state.
class Terminal {
public:
    // The terminal itself, /dev/tty, not standard input: a catalogue may come through a pipe
    // while the keeper still sits at the terminal, and a script without one must fail rather
    // than wait.
    Terminal() = default;
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // False when the program runs without a terminal (from a script or cron).
    bool Open() const;

    // Writes prompt and reads one line, without echo when echo is false; a signal meanwhile
    // restores the echo before the program ends. Nothing when there is no terminal or the
    // input ends before a line does.
    std::optional<QString> Ask(const QString& prompt, bool echo) const;

    // A line of progress on stream, redrawn in place. It shows only when the stream is a
    // terminal and only once the work has taken more than a second since the line was made, and
    // is redrawn at most every 100 ms until the work is finished: a pipe, a log or a quick run
    // never sees it.
    class ProgressLine {
    public:
        explicit ProgressLine(std::FILE* stream);
        // Ends the line if it was shown.
        ~ProgressLine();
        ProgressLine(const ProgressLine&) = delete;
        ProgressLine& operator=(const ProgressLine&) = delete;

        // True when a line drawn now would be seen and is due; finished work is always due.
        bool Due(bool finished) const;
        // Draws text over the line when Due(finished).
        void Draw(const QString& text, bool finished);
        // Ends the shown line, so that a message starts on a line of its own.
        void End();

    private:
        std::FILE* stream_;
        bool terminal_;
        bool shown_ = false;
        qint64 lastDrawn_ = 0;
        QElapsedTimer clock_;
    };

    // Notes SIGINT, SIGTERM and SIGHUP while it lives instead of ending the program, so that
    // work under way (an upload) can undo what it began before the tool ends.
    class InterruptWatch {
    public:
        // True once one of the signals came while a watch lived.
        static bool Interrupted() { return InterruptSignals::Noted(); }

    private:
        InterruptSignals signals_;
    };

private:
    TerminalDevice device_;
};
