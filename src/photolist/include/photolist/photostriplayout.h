#pragma once

#include <QRect>

// Where the thumbnail cells go in the strip. Pure arithmetic, so it can be
// checked without a window.
//
// Strip coordinates: origin at the bottom left of the document, y up, in
// device-independent pixels. toTopLeft() is the single place where they are
// turned into Qt's top-left, y-down widget coordinates.
namespace photostrip {

inline constexpr int kCellWidth = 160;
inline constexpr int kCellHeight = 130;
inline constexpr int kColumnPitch = 200;   // one column per 200 pixels of width
inline constexpr int kRightReserve = 10;   // kept free at the right, beyond the spacing

// Children of a cell, in the cell's own bottom-left coordinates.
inline constexpr QRect kImageFrame{2, 19, 156, 109};
inline constexpr QRect kNameLabelFrame{-5, 0, 170, 17};
inline constexpr QRect kChooseButtonFrame{0, 0, kCellWidth, kCellHeight};

struct StripLayout {
    int width = 0;            // W: the scroll view's width
    int columns = 1;          // C
    int spacing = 0;          // S: left and top margin, gap between columns and rows
    int rows = 0;             // R
    int contentHeight = 0;    // Hc
    int documentHeight = 0;   // D: the taller of the scroll view and the content
};

// Layout of `photoCount` cells in a scroll view of `width` x `height`.
// Below 200 pixels of width the strip keeps one column, and the spacing
// never goes negative.
StripLayout layoutStrip(int width, int height, int photoCount);

// Frame of cell `index` in strip coordinates (bottom-left origin).
QRect cellFrame(const StripLayout& layout, int index);

// A frame given with its origin at the bottom left of a container
// `containerHeight` high, in the container's top-left coordinates.
QRect toTopLeft(const QRect& bottomLeftFrame, int containerHeight);

}  // namespace photostrip
