#pragma once

#include <QWidget>

enum class Bevel { None, Lowered, Raised };

// How the edge around the panel is drawn: Tile in the two bevels' 3-D colours, Flat in
// plain shadow and face colours.
enum class BevelEdge { None, Tile, Flat };

// A button-face panel with the classic 3-D look: an edge of one pixel per bevel around the
// panel, then the outer and the inner bevel line inside it. The edge is outside the client
// area, so it is the panel's contents margin: children are placed relative to contentsRect().
class BevelPanel : public QWidget {
    Q_OBJECT
public:
    BevelPanel(Bevel inner, Bevel outer, BevelEdge edge, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Bevel inner_;
    Bevel outer_;
    BevelEdge edge_;
};
