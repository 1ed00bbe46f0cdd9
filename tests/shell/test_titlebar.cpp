/*
 * Checks that the title bar view follows the window-title notification, that dragging it moves its
 * window by the distance from the press, and that the accessory helpers place a view across the
 * top of a window. The pure helper functions are checked with worked numbers first. The same
 * behaviour is then checked through real widgets, mouse events and layouts.
 */
#include "platform/notificationcenter.h"
#include "platform/notificationnames.h"
#include "shell/titlebarview.h"
#include "shell/windowaccessoryview.h"
#include "shelltestsupport.h"

#include <QApplication>
#include <QMainWindow>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using shelltest::AppIdentity;

using TitleBar = AppIdentity;

// Posting the window-title notification with a full path turns the title into the initial name, a
// dash and the path's last component. titleChanged hands listeners that same string.
TEST_F(TitleBar, ShowsTheNameThenTheFileOfSetWindowTitle) {
    TitleBarView view;
    EXPECT_EQ(view.title(), QStringLiteral("Seamline"));
    QString mirrored;
    QObject::connect(&view, &TitleBarView::titleChanged, [&](const QString& t) { mirrored = t; });
    NotificationCenter::defaultCenter().post(notif::kSetWindowTitle, QStringLiteral("/home/ann/Pictures/pano.png"));
    EXPECT_EQ(view.title(), QStringLiteral("Seamline - pano.png"));
    EXPECT_EQ(mirrored, view.title());
}

// Trailing slashes are ignored, so "/a/b/" gives "b". The root alone stays "/", empty stays empty,
// and dots inside a file name are kept whole.
TEST(TitleBarView, LastPathComponent) {
    struct Case { const char* path; const char* last; };
    for (const Case& c : {Case{"/a/b/pano.png", "pano.png"}, Case{"pano.png", "pano.png"}, Case{"/a/b/", "b"},
                          Case{"/", "/"}, Case{"", ""}, Case{"/a/my.pano.tif", "my.pano.tif"}}) {
        EXPECT_EQ(TitleBarView::lastPathComponent(QString::fromUtf8(c.path)), QString::fromUtf8(c.last)) << c.path;
    }
}

TEST(TitleBarView, DragMovesTheWindowByExactlyTheMouseDistance) {
    // The arguments are the window origin at the press, the global press point and the current
    // global point. The delta (30, -20) added to (200, 150) gives (230, 130).
    EXPECT_EQ(TitleBarView::draggedWindowOrigin(QPoint(200, 150), QPoint(260, 170), QPoint(290, 150)), QPoint(230, 130));

    // Through real mouse events on a window (the offscreen platform cannot
    // move windows itself, so the view moves it).
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* view = new TitleBarView;
    layout->addWidget(view);
    layout->addStretch();
    window.resize(400, 300);
    window.move(200, 150);
    window.show();
    const QPoint origin = window.pos();
    const QPoint local(60, 15);
    const QPoint down = view->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, down, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &press);
    const QPoint moved = down + QPoint(30, -20);
    QMouseEvent drag(QEvent::MouseMove, view->mapFromGlobal(moved), moved, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &drag);
    EXPECT_EQ(window.pos(), origin + QPoint(30, -20));
    // Later drag events still measure from the press.
    const QPoint further = down + QPoint(-5, 40);
    QMouseEvent drag2(QEvent::MouseMove, view->mapFromGlobal(further), further, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &drag2);
    // Adding each move to the previous one would leave the window at origin + (25, 20). It sits at
    // origin + (-5, 40) because the offset is always taken from the press.
    EXPECT_EQ(window.pos(), origin + QPoint(-5, 40));
}

TEST(WindowAccessory, ViewLiesAgainstTheFramesTopAsWideAsTheContent) {
    // Bottom-left convention: a 30 high view in a 600 high frame sits at y 570.
    const QRectF frame(0, 0, 800, 600);
    const QRectF content(0, 0, 800, 570);
    for (qreal x : {0.0, 12.0}) {
        // The view keeps its x, takes the content's width of 800 and keeps its height of 30. Its y
        // is the frame height less the view height, 600 - 30 = 570.
        const QRectF placed = windowaccessory::titleBarViewFrame(frame, content, QRectF(x, 100, 120, 30));
        EXPECT_EQ(placed, QRectF(x, 570, 800, 30));
        // Flipping maps y to height - y - h, so 600 - 570 - 30 = 0 puts the view at the top in
        // Qt's top-left coordinates.
        EXPECT_EQ(windowaccessory::flipped(placed, 600), QRectF(x, 0, 800, 30)) << "top of the window in Qt";
    }
    // The bar's height is the frame height less the content height, 600 - 570.
    EXPECT_EQ(windowaccessory::titleBarHeight(frame, content), 30);
    // Flipping twice within the same height gives back the original rectangle.
    EXPECT_EQ(windowaccessory::flipped(windowaccessory::flipped(QRectF(1, 2, 3, 4), 50), 50), QRectF(1, 2, 3, 4));
}

TEST(WindowAccessory, MainWindowKeepsTheViewOnTopAcrossItsWidth) {
    QMainWindow window;
    window.setCentralWidget(new QWidget);
    window.resize(800, 600);
    auto* view = new QWidget;
    view->setFixedHeight(30);
    windowaccessory::addViewToTitleBar(window, view, 55);
    window.show();
    EXPECT_EQ(view->geometry(), QRect(0, 0, 800, 30));
    EXPECT_EQ(windowaccessory::heightOfTitleBar(window), 30);
    window.resize(1000, 500);
    // The resize reaches the layout only once posted events run and the layout activates, so the
    // checks below see the new width.
    QApplication::sendPostedEvents();
    window.layout()->activate();
    EXPECT_EQ(view->geometry(), QRect(0, 0, 1000, 30));
    // The central widget starts below the view, so the view takes space from the content rather
    // than covering it.
    EXPECT_EQ(window.centralWidget()->geometry().top(), 30);
}

}  // namespace
