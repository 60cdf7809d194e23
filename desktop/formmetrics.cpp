/*
 * Converts layouts designed at 96 DPI into screen pixels and applies them to widgets. Positions,
 * sizes and the font height all pass through the single-number Scaled with one factor, so they
 * grow together.
 */
#include "formmetrics.h"

#include <QFontDatabase>
#include <QScreen>
#include <QWidget>

#include <cmath>

namespace {
constexpr double DesignDpi = 96.0;
constexpr int FontPixelHeight = 11;

// In the order of likeness to Tahoma: narrow humanist sans faces first.
const char* const FontFamilies[] = {"Tahoma", "DejaVu Sans Condensed", "Verdana", "DejaVu Sans"};
} // namespace

FormMetrics FormMetrics::ForScreen(const QScreen* screen) {
    // A screen at 144 DPI gives 1.5.
    return FormMetrics(screen ? screen->logicalDotsPerInch() / DesignDpi : 1.0);
}

// Zero, negative and NaN scales all fail the comparison and become 1.
FormMetrics::FormMetrics(double scale) : scale_(scale > 0 ? scale : 1.0) {}

int FormMetrics::Scaled(int designPixels) const {
    return static_cast<int>(std::lround(designPixels * scale_));
}

QRect FormMetrics::Scaled(const QRect& designRect) const {
    // Each number is rounded by itself, so equal design widths stay equal but a right edge may
    // shift: at 1.25, x 2 and width 2 both become 3 and end at 6, while 4 alone scales to 5.
    return {Scaled(designRect.x()), Scaled(designRect.y()), Scaled(designRect.width()),
            Scaled(designRect.height())};
}

void FormMetrics::Place(QWidget* control, const QRect& designRect) const {
    const QWidget* parent = control->parentWidget();
    // The parent's margins must be set before this, as the offset is taken once and not scaled
    // again.
    const QPoint clientOrigin = parent ? parent->contentsRect().topLeft() : QPoint();
    control->setGeometry(Scaled(designRect).translated(clientOrigin));
}

QFont FormMetrics::Font() const {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // The first installed family wins; with none, the system font's own family stays.
    for (const char* family : FontFamilies) {
        if (QFontDatabase::hasFamily(QString::fromLatin1(family))) {
            font.setFamilies({QString::fromLatin1(family)});
            break;
        }
    }
    font.setPixelSize(Scaled(FontPixelHeight));
    return font;
}

void FormMetrics::SetUpForm(QWidget* form, const QString& caption, QSize designClientSize) const {
    form->setWindowTitle(caption);
    // Changing the flags hides a visible widget, so this belongs before the form is shown.
    form->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                         Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    form->setFixedSize(Scaled(designClientSize.width()), Scaled(designClientSize.height()));
    form->setFont(Font());
    form->setBackgroundRole(QPalette::Button);
    form->setAutoFillBackground(true);
}
