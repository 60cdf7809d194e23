#include "tagfilterbox.h"

#include "cataloguelayout.h"

#include <QCompleter>
#include <QLineEdit>
#include <QScopedValueRollback>

namespace {
constexpr int VisibleEntries = 8;

// The entry typed text stands for: the selected entry while the text is still its text (two
// entries may share a text), else the first entry of that text.
int FindEntry(const QComboBox& box, const QString& text) {
    if (box.currentIndex() >= 0 && box.itemText(box.currentIndex()) == text) {
        return box.currentIndex();
    }
    for (int entry = 0; entry < box.count(); ++entry) {
        if (box.itemText(entry) == text) {
            return entry;
        }
    }
    return -1;
}
} // namespace

TagFilterBox::TagFilterBox(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setMaxVisibleItems(VisibleEntries);
    completer()->setCompletionMode(QCompleter::InlineCompletion);
    completer()->setCaseSensitivity(Qt::CaseInsensitive);

    addItem(kEveryItemEntry);
    setCurrentIndex(0);
    reportedEntry_ = currentIndex();
    reportedText_ = currentText();

    connect(this, &QComboBox::editTextChanged, this, &TagFilterBox::FollowText);
    connect(this, &QComboBox::currentIndexChanged, this, &TagFilterBox::ReportIfChanged);
}

void TagFilterBox::Clear() {
    const QScopedValueRollback adjusting(adjusting_, true);
    const QString text = currentText();
    clear();
    setCurrentIndex(-1);
    lineEdit()->setText(text);
    reportedEntry_ = -1;
    reportedText_ = text;
}

void TagFilterBox::AddEntry(const QString& text) {
    const QScopedValueRollback adjusting(adjusting_, true);
    const int selected = currentIndex();
    const QString shown = currentText();
    addItem(text);
    // Adding to an empty list would select the new entry and show its text.
    if (currentIndex() != selected) {
        setCurrentIndex(selected);
    }
    if (lineEdit()->text() != shown) {
        lineEdit()->setText(shown);
    }
}

void TagFilterBox::Select(int entry) {
    const QScopedValueRollback adjusting(adjusting_, true);
    setCurrentIndex(entry);
    reportedEntry_ = currentIndex();
    reportedText_ = currentText();
}

// Leaving the box makes the combo box select the first entry whose text the box shows; the
// user chose nothing by leaving, so the selection and the text are put back, unreported.
void TagFilterBox::focusOutEvent(QFocusEvent* event) {
    const QScopedValueRollback adjusting(adjusting_, true);
    const int entry = currentIndex();
    const QString text = currentText();
    QComboBox::focusOutEvent(event);
    if (currentIndex() != entry) {
        setCurrentIndex(entry);
    }
    if (lineEdit()->text() != text) {
        lineEdit()->setText(text);
    }
}

void TagFilterBox::FollowText(const QString& text) {
    if (adjusting_) {
        return;
    }
    int entry = FindEntry(*this, text);
    QString shown = text;
    if (entry < 0) {
        // Completion ignores case, as the classic drop-down does, and then shows the entry as
        // it is spelt: "ОР" completes to "оружие" and selects it.
        entry = findText(text, Qt::MatchFixedString);
        if (entry >= 0) {
            shown = itemText(entry);
        }
    }
    if (entry != currentIndex() || shown != text) {
        SelectShowing(entry, shown);
    }
    ReportIfChanged();
}

// Selecting an entry makes the combo box set its line edit's text, which would end an inline
// completion in progress; the text, cursor and completed part are put back.
void TagFilterBox::SelectShowing(int entry, const QString& text) {
    const QScopedValueRollback adjusting(adjusting_, true);
    QLineEdit* const edit = lineEdit();
    const int cursor = edit->cursorPosition();
    const int selectionStart = edit->selectionStart();
    const int selectionLength = edit->selectedText().size();

    setCurrentIndex(entry);

    if (edit->text() != text) {
        edit->setText(text);
    }
    if (selectionStart >= 0) {
        if (cursor == selectionStart) {
            edit->setSelection(selectionStart + selectionLength, -selectionLength);
        } else {
            edit->setSelection(selectionStart, selectionLength);
        }
    } else {
        edit->setCursorPosition(cursor);
    }
}

void TagFilterBox::ReportIfChanged() {
    if (adjusting_) {
        return;
    }
    const int entry = currentIndex();
    const QString text = currentText();
    if (entry == reportedEntry_ && text == reportedText_) {
        return;
    }
    reportedEntry_ = entry;
    reportedText_ = text;
    emit Changed();
}
