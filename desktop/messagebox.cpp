/*
 * Routes each message to a replaceable sink or, without one, to a modal box; ShowInformation takes
 * the same route.
 */
#include "messagebox.h"

#include <QMessageBox>

#include <utility>

namespace {

MessageBoxSink& InstalledSink() {
    static MessageBoxSink sink;
    return sink;
}

QMessageBox::Icon BoxIcon(MessageIcon icon) {
    switch (icon) {
    case MessageIcon::Error:
        return QMessageBox::Critical;
    case MessageIcon::Information:
        break;
    }
    return QMessageBox::Information;
}

} // namespace

void ShowMessageBox(const MessageBoxRequest& request) {
    // The sink is called through a reference to the stored one, so it must not replace itself
    // while running.
    if (const MessageBoxSink& sink = InstalledSink()) {
        sink(request);
        return;
    }
    QMessageBox box(BoxIcon(request.icon), request.caption, request.text, QMessageBox::Ok);
    // A nested event loop runs here, so other handlers may run before this returns.
    box.exec();
}

void ShowInformation(const QString& text, const QString& caption) {
    ShowMessageBox(MessageBoxRequest{MessageIcon::Information, caption, text});
}

MessageBoxSink SetMessageBoxSink(MessageBoxSink sink) {
    return std::exchange(InstalledSink(), std::move(sink));
}
