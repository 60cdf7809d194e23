#pragma once

#include <QString>

#include <functional>

// Modal message boxes with one OK button, shown without an owner window.

enum class MessageIcon { Information, Error };

struct MessageBoxRequest {
    MessageIcon icon = MessageIcon::Information;
    QString caption;
    QString text;
    bool operator==(const MessageBoxRequest&) const = default;
};

// Receives every message box instead of the screen; tests install one so that no box
// waits for a click.
using MessageBoxSink = std::function<void(const MessageBoxRequest&)>;

// Shows the box and returns when it is closed, or hands it to the installed sink.
void ShowMessageBox(const MessageBoxRequest& request);

// An information message with the given caption.
void ShowInformation(const QString& text, const QString& caption);

// Installs a sink (an empty one restores the real boxes) and returns the one it replaces.
MessageBoxSink SetMessageBoxSink(MessageBoxSink sink);
