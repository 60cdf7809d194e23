/*
 * Paints a button-face panel as nested one-pixel frames, outer ones first. The constructor turns
 * the edge lines alone into contents margins, so EdgeWidth has to count the lines that the first
 * loop of paintEvent draws. The second loop then draws the bevel lines further in, on the client
 * area's side. Colours are read from the palette at each paint and none are stored.
 */
#include "bevelpanel.h"

#include <QPainter>
#include <QPalette>

namespace {

// Ranges from 0 to 2: a Raised outer bevel without an inner one gives 1, two bevels give 2.
int EdgeWidth(Bevel inner, Bevel outer, BevelEdge edge) {
    if (edge == BevelEdge::None) {
        return 0;
    }
    return (inner != Bevel::None ? 1 : 0) + (outer != Bevel::None ? 1 : 0);
}

// One pixel frame just inside rect: top and left in topLeft, bottom and right in bottomRight.
void DrawFrame(QPainter& painter, const QRect& rect, const QColor& topLeft,
               const QColor& bottomRight) {
    painter.setPen(topLeft);
    painter.drawLine(rect.topLeft(), rect.topRight());
    painter.drawLine(rect.topLeft(), rect.bottomLeft());
    // Drawn second on purpose of the look: the bottom-left and top-right corner pixels belong to
    // both pairs and end up in bottomRight.
    painter.setPen(bottomRight);
    painter.drawLine(rect.bottomLeft(), rect.bottomRight());
    painter.drawLine(rect.topRight(), rect.bottomRight());
}

struct FrameColours {
    QColor topLeft;
    QColor bottomRight;
};

// The edge follows the 3-D border convention: the outer line uses the strong colours
// (light and dark shadow), the inner line the soft ones (highlight and shadow).
FrameColours EdgeColours(const QPalette& palette, Bevel bevel, bool outerLine) {
    const QColor highlight = palette.color(QPalette::Light);
    const QColor light = palette.color(QPalette::Midlight);
    const QColor shadow = palette.color(QPalette::Dark);
    const QColor darkShadow = palette.color(QPalette::Shadow);
    if (bevel == Bevel::Raised) {
        return outerLine ? FrameColours{light, darkShadow} : FrameColours{highlight, shadow};
    }
    // A bevel other than Raised is coloured as lowered; paintEvent skips None before it gets here.
    return outerLine ? FrameColours{shadow, highlight} : FrameColours{darkShadow, light};
}

FrameColours BevelColours(const QPalette& palette, Bevel bevel) {
    const QColor highlight = palette.color(QPalette::Light);
    const QColor shadow = palette.color(QPalette::Dark);
    return bevel == Bevel::Raised ? FrameColours{highlight, shadow}
                                  : FrameColours{shadow, highlight};
}

} // namespace

BevelPanel::BevelPanel(Bevel inner, Bevel outer, BevelEdge edge, QWidget* parent)
    : QWidget(parent), inner_(inner), outer_(outer), edge_(edge) {
    const int edgeWidth = EdgeWidth(inner, outer, edge);
    setContentsMargins(edgeWidth, edgeWidth, edgeWidth, edgeWidth);
    setBackgroundRole(QPalette::Button);
    // Without the fill a plain child widget would show its parent behind the frames instead of the
    // button face.
    setAutoFillBackground(true);
}

void BevelPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPalette& colours = palette();
    QRect frame = rect().adjusted(0, 0, -1, -1);

    const Bevel edgeLines[] = {outer_, inner_};
    if (edge_ != BevelEdge::None) {
        for (int line = 0; line < 2; ++line) {
            const Bevel bevel = edgeLines[line];
            if (bevel == Bevel::None) {
                continue;
            }
            if (edge_ == BevelEdge::Flat) {
                const QColor colour = colours.color(line == 0 ? QPalette::Dark : QPalette::Button);
                DrawFrame(painter, frame, colour, colour);
            } else {
                const FrameColours lineColours = EdgeColours(colours, bevel, line == 0);
                DrawFrame(painter, frame, lineColours.topLeft, lineColours.bottomRight);
            }
            // Only a drawn line moves the frame inwards, so a skipped bevel leaves no gap.
            frame.adjust(1, 1, -1, -1);
        }
    }

    // The frame carries on from the edge: after two edge lines the outer bevel starts at (2, 2)
    // and the inner one at (3, 3).
    for (const Bevel bevel : edgeLines) {
        if (bevel == Bevel::None) {
            continue;
        }
        const FrameColours lineColours = BevelColours(colours, bevel);
        DrawFrame(painter, frame, lineColours.topLeft, lineColours.bottomRight);
        frame.adjust(1, 1, -1, -1);
    }
}
