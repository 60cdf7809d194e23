#pragma once

#include <QComboBox>

// The tag filter: an editable drop-down list that completes typed text to a matching entry
// and behaves like a classic editable drop-down. The selected entry changes only by the
// user's hand: choosing an entry from the list (mouse, keys or wheel), or typing. Typed text
// that is an entry's text (letter case aside: the entry's spelling is then shown) selects that
// entry, the selected one when it has that text, otherwise none is selected (the text stays as
// typed). Entering or leaving the box and changes made by the program select nothing.
// Entries are known by their place and keep the order in which they were added.
class TagFilterBox : public QComboBox {
    Q_OBJECT
public:
    explicit TagFilterBox(QWidget* parent = nullptr);

    // Position of the selected entry, -1 when none is selected.
    int SelectedEntry() const { return currentIndex(); }

    // Removes every entry; the displayed text stays and no entry is selected. No Changed.
    void Clear();

    // Appends an entry; the selection and the text stay as they were. No Changed.
    void AddEntry(const QString& text);

    // Selects entry and shows its text, as the program's own doing (putting back what the user
    // chose before a refill). No Changed.
    void Select(int entry);

signals:
    // Once for every change of the selection or the text made by the user.
    void Changed();

protected:
    void focusOutEvent(QFocusEvent* event) override;

private:
    void FollowText(const QString& text);
    void SelectShowing(int entry, const QString& text);
    void ReportIfChanged();

    bool adjusting_ = false;
    int reportedEntry_ = 0;
    QString reportedText_;
};
