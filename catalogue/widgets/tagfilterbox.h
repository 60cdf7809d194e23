#pragma once

#include <QComboBox>

// The tag filter: an editable drop-down list that completes typed text to a matching entry
// and behaves like a classic editable drop-down. When its text is an entry's text (letter case
// aside: the entry's spelling is then shown) that entry is selected, otherwise none is (the
// text stays as typed). Entries keep the
// order in which they were added.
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

signals:
    // Once for every change of the selection or the text made by the user.
    void Changed();

private:
    void FollowText(const QString& text);
    void SelectShowing(int entry, const QString& text);
    void ReportIfChanged();

    bool adjusting_ = false;
    int reportedEntry_ = 0;
    QString reportedText_;
};
