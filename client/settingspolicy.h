#pragma once

#include <QString>
#include <Qt>

// The client's rules for its settings file, apart from the window that applies them: how the
// file is created, and which departure from the address field stores the field.
class SettingsPolicy {
public:
    // Makes path an empty file readable and writable by its owner only (mode 0600) when there
    // is none: the address may hold a password. An existing file keeps its mode, which the
    // store's writes keep as well. A failure is left to show in the write that follows, with
    // the store's message.
    static void CreateOwnerOnly(const QString& path);

    // The user pressed the mouse on the field: they went there themselves.
    void FieldPressed();

    // The field got (gotFocus) or lost the focus for reason; modified tells whether its text
    // was edited since it was last stored. True when this departure stores the field:
    // - another window or the field's own context menu taking the focus is no departure;
    // - the focus put there by the program ("Опции") is no visit by the user, so leaving
    //   stores only an edited text, and the text loaded with the catalogue does not overwrite
    //   an address another program stored since;
    // - any other arrival is the user's, and leaving then stores the text, edited or not.
    bool FocusChanged(bool gotFocus, Qt::FocusReason reason, bool modified);

private:
    bool enteredByUser_ = false;
};
