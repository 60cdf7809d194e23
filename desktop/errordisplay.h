#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <utility>

// The default error display: what the user sees of an error that no handler caught.

// The text shown for an error's text: a full stop is added unless the text is empty or
// already ends in a character whose code is at most that of the full stop (a blank, "!",
// ",", ")", "-", "." ...).
QString ErrorDisplayText(const QString& errorText);

// The text of a caught error: OperationError's text, std::exception's message (UTF-8), and
// an empty text for anything else.
QString ErrorText(const std::exception_ptr& error);

// The caption of every error display from now on: the application's title. Until one is set,
// the application's name stands in for it.
void SetErrorDisplayCaption(const QString& caption);

// Shows the error in a modal message box with the caption set above, an error icon and an OK
// button; returns when the box is closed. Never throws.
void ShowErrorDisplay(const std::exception_ptr& error) noexcept;

// Runs body; an error escaping it ends it and is shown by the default error display, so
// the program goes on with its next event. Qt cannot carry exceptions through its event loop.
void RunGuarded(const std::function<void()>& body) noexcept;

// A slot for QObject::connect that runs handler through RunGuarded. Every window handler is
// connected through it.
template <class Handler> auto Guarded(Handler handler) {
    return [handler = std::move(handler)]() { RunGuarded(handler); };
}

// The same for a handler that is a member function of the window.
template <class Window> auto Guarded(Window* window, void (Window::*handler)()) {
    return Guarded([window, handler]() { (window->*handler)(); });
}
