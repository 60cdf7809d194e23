/*
 * Keeps a caption label beside an edit although the two are siblings, which Qt does not move
 * together. Construction, moves, resizes, font changes and SetLabelSize therefore all end in
 * PlaceLabel, which works out the label's whole geometry afresh.
 */
#include "labelededit.h"

#include <QEvent>
#include <QLabel>

namespace {
constexpr int LabelSpacing = 3;
}

LabeledEdit::LabeledEdit(const QString& labelText, QWidget* parent)
    : QLineEdit(parent), label_(new QLabel(labelText, parent)) {
    label_->setBuddy(this);
    PlaceLabel();
}

QLabel* LabeledEdit::EditLabel() const {
    return label_;
}

void LabeledEdit::moveEvent(QMoveEvent* event) {
    QLineEdit::moveEvent(event);
    PlaceLabel();
}

void LabeledEdit::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    PlaceLabel();
}

void LabeledEdit::changeEvent(QEvent* event) {
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        PlaceLabel();
    }
}

void LabeledEdit::SetLabelSize(const QSize& size) {
    labelSize_ = size;
    PlaceLabel();
}

void LabeledEdit::PlaceLabel() {
    // The label belongs to the parent and can be destroyed before the edit; the QPointer is then
    // null.
    if (!label_) {
        return;
    }
    const QFontMetrics metrics = label_->fontMetrics();
    const QSize labelSize =
        labelSize_.isValid() ? labelSize_
                             : QSize(metrics.horizontalAdvance(label_->text()), metrics.height());
    // An edit at x 100 and 21 high puts a 40 by 13 label at x 57, 4 pixels below the edit's top.
    label_->setGeometry(x() - LabelSpacing - labelSize.width(),
                        y() + (height() - labelSize.height()) / 2, labelSize.width(),
                        labelSize.height());
}
