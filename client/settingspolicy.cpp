/*
 * Creates the settings file and tracks, from presses and focus events, whether leaving the address
 * field stores it.
 */
#include "settingspolicy.h"

#include <QFile>

void SettingsPolicy::CreateOwnerOnly(const QString& path) {
    QFile file(path);
    if (!file.exists()) {
        (void)file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
}

void SettingsPolicy::FieldPressed() {
    // A press on a field that already has the focus brings no new focus event to set this.
    enteredByUser_ = true;
}

bool SettingsPolicy::FocusChanged(bool gotFocus, Qt::FocusReason reason, bool modified) {
    if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason) {
        return false;
    }
    if (gotFocus) {
        enteredByUser_ = reason != Qt::OtherFocusReason;
        return false;
    }
    return enteredByUser_ || modified;
}
