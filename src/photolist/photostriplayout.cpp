#include "photolist/photostriplayout.h"

#include <algorithm>

namespace photostrip {

StripLayout layoutStrip(int width, int height, int photoCount) {
    StripLayout l;
    l.width = width;
    l.columns = std::max(1, width / kColumnPitch);
    // Computed in floating point, then truncated toward zero.
    const double spacing = double(width - kRightReserve - kCellWidth * l.columns) / double(l.columns + 1);
    l.spacing = std::max(0, int(spacing));
    l.rows = (std::max(0, photoCount) + l.columns - 1) / l.columns;
    l.contentHeight = l.rows * (l.spacing + kCellHeight) + l.spacing;
    l.documentHeight = height > l.contentHeight ? height : l.contentHeight;
    return l;
}

QRect cellFrame(const StripLayout& l, int index) {
    const int row = index / l.columns;
    const int column = index % l.columns;
    const int x = column * (l.spacing + kCellWidth) + l.spacing;
    // Counted down from the top, so the first row starts at the top even when
    // the content is shorter than the scroll view.
    const int y = l.documentHeight - (row + 1) * (l.spacing + kCellHeight);
    return QRect(x, y, kCellWidth, kCellHeight);
}

QRect toTopLeft(const QRect& f, int containerHeight) {
    return QRect(f.x(), containerHeight - f.y() - f.height(), f.width(), f.height());
}

}  // namespace photostrip
