#pragma once

#include <QLineEdit>
#include <QPointer>

class QLabel;

// An edit with its caption label on its left: the label is a sibling sized to its text
// (or to a size set), its right edge 3 pixels left of the edit, vertically centred on it, and it
// follows the edit wherever the edit is placed.
class LabeledEdit : public QLineEdit {
    Q_OBJECT
public:
    LabeledEdit(const QString& labelText, QWidget* parent);

    QLabel* EditLabel() const;

    // Gives the label a fixed size instead of its text's, so that it starts where it was
    // designed to whatever the font: a text ending in blanks then reads left-aligned there.
    void SetLabelSize(const QSize& size);

protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void PlaceLabel();

    QPointer<QLabel> label_;
    QSize labelSize_;
};
