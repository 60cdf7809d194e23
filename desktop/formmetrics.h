#pragma once

#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>

class QScreen;
class QWidget;

// The windows are laid out in pixels at 96 pixels per inch. FormMetrics turns those design
// pixels into pixels on the current screen and supplies the windows' font.
class FormMetrics {
public:
    // Scale of the screen's logical DPI against 96. It is 1 where Qt's own high-DPI scaling
    // already enlarges everything (Qt then reports 96 logical DPI).
    static FormMetrics ForScreen(const QScreen* screen);

    explicit FormMetrics(double scale);

    int Scaled(int designPixels) const;
    QRect Scaled(const QRect& designRect) const;

    // Sets control's geometry from a design rectangle relative to its parent's client area
    // (the parent's contentsRect()).
    void Place(QWidget* control, const QRect& designRect) const;

    // Place for a control being created: returns it, placed.
    template <class Control> Control* Placed(Control* control, const QRect& designRect) const {
        Place(control, designRect);
        return control;
    }

    // Tahoma 8 pt (11 pixels) where installed, otherwise the closest installed sans font at
    // the same pixel height.
    QFont Font() const;

    // Makes form a fixed-size main window: the caption, a client area of the design size that
    // cannot be resized, system menu and minimise box only, button-face background, Font().
    void SetUpForm(QWidget* form, const QString& caption, QSize designClientSize) const;

private:
    double scale_;
};
