#include "photolist/photostriplayout.h"
#include "photolist/thumbnailcell.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace photostrip;

TEST(StripLayout, ColumnsSpacingRowsAndCellCorners) {
    struct Corner { int index; QPoint bottomLeft; };
    struct Case {
        int width, height, photos;
        int columns, spacing, rows, contentHeight, documentHeight;
        std::vector<Corner> corners;
    };
    const std::vector<Case> cases = {
        {600, 400, 5, 3, 27, 2, 341, 400, {{0, {27, 243}}, {2, {401, 243}}, {3, {27, 86}}, {4, {214, 86}}}},
        // Taller than the scroll view: the document grows and scrolls.
        {800, 300, 9, 4, 30, 3, 510, 510, {{0, {30, 350}}, {8, {30, 30}}}},
        {200, 300, 3, 1, 15, 3, 450, 450, {{0, {15, 305}}, {2, {15, 15}}}},
        // An empty list: nothing but the spacing, and the document fills the view.
        {600, 400, 0, 3, 27, 0, 27, 400, {}},
        // Narrower than one column: still one column, spacing never negative.
        {180, 300, 2, 1, 5, 2, 275, 300, {{0, {5, 165}}, {1, {5, 30}}}},
        {150, 300, 2, 1, 0, 2, 260, 300, {{0, {0, 170}}, {1, {0, 40}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " with " << c.photos);
        const StripLayout l = layoutStrip(c.width, c.height, c.photos);
        EXPECT_EQ(l.width, c.width);
        EXPECT_EQ(l.columns, c.columns);
        EXPECT_EQ(l.spacing, c.spacing);
        EXPECT_EQ(l.rows, c.rows);
        EXPECT_EQ(l.contentHeight, c.contentHeight);
        EXPECT_EQ(l.documentHeight, c.documentHeight);
        for (const Corner& corner : c.corners) {
            const QRect f = cellFrame(l, corner.index);
            EXPECT_EQ(f.topLeft(), corner.bottomLeft) << "photo " << corner.index;   // y is up: this is the bottom left
            EXPECT_EQ(f.size(), QSize(kCellWidth, kCellHeight));
        }
    }
}

TEST(StripLayout, FlipToTopLeftPutsTheFirstRowAtTheTop) {
    const StripLayout l = layoutStrip(600, 400, 5);
    // Seen from the top: the first row starts one spacing down, rows one cell and one spacing apart.
    EXPECT_EQ(toTopLeft(cellFrame(l, 0), l.documentHeight), QRect(27, 27, 160, 130));
    EXPECT_EQ(toTopLeft(cellFrame(l, 4), l.documentHeight), QRect(214, 184, 160, 130));
    // Inside a cell: 2 above the image, the image 109 high, the label in the bottom 17.
    EXPECT_EQ(toTopLeft(kImageFrame, kCellHeight), QRect(2, 2, 156, 109));
    EXPECT_EQ(toTopLeft(kNameLabelFrame, kCellHeight), QRect(-5, 113, 170, 17));
    EXPECT_EQ(toTopLeft(kChooseButtonFrame, kCellHeight), QRect(0, 0, 160, 130));
}

TEST(PhotoCaption, LastComponentWithoutItsExtensionOnOneLine) {
    struct Case { const char* path; const char* caption; };
    for (const Case& c : {Case{"/a/b/pano.part1.JPG", "pano.part1"}, Case{"/a/b/noextension", "noextension"},
                          Case{"/a/.hidden", ".hidden"}, Case{"/a/line\nbreak.jpg", "line break"},
                          Case{"/a/Ärger 写真.jpg", "Ärger 写真"}, Case{"relative.png", "relative"}}) {
        EXPECT_EQ(photoCaption(QString::fromUtf8(c.path)), QString::fromUtf8(c.caption)) << c.path;
    }
}

}  // namespace
