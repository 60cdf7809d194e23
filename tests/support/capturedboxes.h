#pragma once

#include "messagebox.h"

#include <QList>

// Collects the message boxes shown while it lives instead of showing them.
class CapturedBoxes {
public:
    CapturedBoxes()
        : previous_(
              SetMessageBoxSink([this](const MessageBoxRequest& request) { shown << request; })) {}
    ~CapturedBoxes() { SetMessageBoxSink(previous_); }
    CapturedBoxes(const CapturedBoxes&) = delete;
    CapturedBoxes& operator=(const CapturedBoxes&) = delete;

    QList<MessageBoxRequest> shown;

private:
    MessageBoxSink previous_;
};
