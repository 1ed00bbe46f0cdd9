// The main view from the keyboard and for screen readers: every control that
// takes the focus shows it plainly on the dark theme, and controls that show
// no words of their own have names.

#include "photolist/photoslistview.h"
#include "photolist/thumbnailcell.h"
#include "platform/notificationcenter.h"
#include "platform/notificationnames.h"
#include "resultview/viewtestsupport.h"
#include "shell/mainview.h"
#include "shell/theme.h"
#include "shelltestsupport.h"
#include "support/scripteddialogs.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QToolButton>

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

namespace {

using shelltest::runUntil;

// Builds a themed main window with two photos listed, the first selected, and a panorama shown, so
// every control under test is visible and enabled before each test.
class KeyboardAndScreenReaders : public ::testing::Test {
protected:
    void SetUp() override {
        // The theme is applied before the view is built; TearDown clears the style sheet again.
        theme::apply(*qApp);
        m_view = new MainView;
        m_window.setCentralWidget(m_view);
        m_window.resize(1360, 860);
        m_window.show();
        QApplication::setActiveWindow(&m_window);
        // The window must be active for setFocus to give a control the focus.
        ASSERT_TRUE(runUntil([&] { return QApplication::activeWindow() == &m_window; }));
        ASSERT_TRUE(runUntil([&] { return !m_view->btnImport()->text().isEmpty(); }, 3)) << "initView";
        // The drop hint takes its picture's size once the layout has run.
        ASSERT_TRUE(runUntil([&] { return m_view->btnDragImg()->width() >= m_view->btnDragImg()->iconSize().width(); }, 3));
        // Photos in the list, one selected, and a panorama: every control enabled.
        QStringList photos;
        for (const char* name : {"one.jpg", "two.jpg"}) {
            photos << QString::fromStdString(m_dir.file(name));
            // Each photo is a plain 40 × 30 image of one colour written into the temp folder.
            cv::imwrite(photos.back().toStdString(), cv::Mat(30, 40, CV_8UC3, cv::Scalar(90, 60, 30)));
        }
        m_view->photosListView()->updatePhotos(photos);
        // Clicking the cell's choose button is what selects the first photo.
        m_view->photosListView()->cellOfPhoto(0)->chooseButton()->click();
        viewtest::writeResultFile(viewtest::texturedImage({800, 400}));
        m_view->processImgView()->refreshProcessedImg();
    }
    void TearDown() override { qApp->setStyleSheet({}); }

    // Pixels around `control` that change clearly when it takes the focus.
    int focusRingPixels(QWidget* control) {
        // The area is widened by 4 px on each side, so a ring drawn just outside the control's
        // edges is counted.
        const QRect around = QRect(control->mapTo(&m_window, QPoint(0, 0)), control->size()).adjusted(-4, -4, 4, 4);
        // Clearing any existing focus first gives a baseline image without a ring.
        if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
        const QImage without = m_window.grab(around).toImage();
        control->setFocus(Qt::TabFocusReason);
        EXPECT_TRUE(control->hasFocus()) << control->metaObject()->className();
        const QImage with = m_window.grab(around).toImage();
        int changed = 0;
        for (int y = 0; y < with.height(); ++y) {
            for (int x = 0; x < with.width(); ++x) {
                const QColor a = without.pixelColor(x, y), b = with.pixelColor(x, y);
                const int diff = std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
                // A pixel counts only when some channel moves by 80 or more, so faint hover or
                // anti-alias shifts are ignored.
                changed += diff >= 80;
            }
        }
        return changed;
    }

    static QString accessibleName(QWidget* w) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        // Returns an empty name when the widget has no accessible interface.
        return a ? a->text(QAccessible::Name) : QString();
    }

    viewtest::Watchdog m_watchdog{120};
    viewtest::CacheDirScope m_cache;
    ScopedScriptedDialogs m_dialogs;
    testsupport::TempDir m_dir;
    QMainWindow m_window;
    // Owned by m_window after setCentralWidget, so it is not deleted here.
    MainView* m_view = nullptr;
};

TEST_F(KeyboardAndScreenReaders, EveryControlShowsAVisibleFocusRing) {
    PhotosListView* list = m_view->photosListView();
    QWidget* adjustment = m_view->processImgView()->adjustmentPanel()->findChild<QSlider*>();
    std::vector<std::pair<const char*, QWidget*>> controls{
        {"Import", m_view->btnImport()},         {"Export", m_view->btnExport()},
        {"drop hint", m_view->btnDragImg()},     {"add", list->btnAddFiles()},
        {"remove", list->btnRemoveFile()},       {"remove all", list->btnRemoveAllFile()},
        {"Stitch", list->btnStitch()},           {"photo strip", list->scrollViewPhoto()},
        {"adjustment slider", adjustment},
    };
    auto check = [&] {
        for (const auto& [what, control] : controls) {
            ASSERT_TRUE(control && control->isVisible() && control->isEnabled()) << what;
            // Each control must be reachable with Tab, not just by a click.
            ASSERT_NE(control->focusPolicy() & Qt::TabFocus, 0) << what << " is out of the Tab order";
            const int ring = focusRingPixels(control);
            // A ring along the control's edges: at least its longer side's length.
            EXPECT_GE(ring, std::max(control->width(), control->height())) << what;
        }
    };
    check();
    // The zoom bar comes with the first stitch, and the drop hint goes.
    m_view->dealStitch();
    // After a stitch, only the zoom controls are checked in the second pass.
    controls = {{"zoom toggle", m_view->btnZoom()}, {"zoom slider", m_view->sliderScale()}};
    check();
}

TEST_F(KeyboardAndScreenReaders, ControlsWithoutWordsHaveNames) {
    PhotosListView* list = m_view->photosListView();
    const std::vector<std::pair<QWidget*, QString>> named{
        {list->btnAddFiles(), "Add Files"},
        {list->btnRemoveFile(), "Remove Selected Files"},
        {list->btnRemoveAllFile(), "Remove All Files"},
        {list->scrollViewPhoto(), "Photos"},
        {list->cellOfPhoto(1)->chooseButton(), "two"},
        {m_view->btnDragImg(), "Choose photos"},
        {m_view->btnZoom(), "Zoom to Fit"},
        {m_view->sliderScale(), "Zoom level"},
    };
    for (const auto& [widget, name] : named) EXPECT_EQ(accessibleName(widget), name);
    m_view->btnZoom()->click();
    // The zoom toggle's name changes with its state, naming what the next click will do.
    EXPECT_EQ(accessibleName(m_view->btnZoom()), QStringLiteral("Normal View")) << "the name follows what a click does";

    // Each adjustment slider is named by its caption, which hands it the focus.
    const auto labels = m_view->processImgView()->adjustmentPanel()->findChildren<QLabel*>();
    int sliders = 0;
    for (QLabel* label : labels) {
        // Labels without a buddy are plain captions and are skipped.
        if (!label->buddy()) continue;
        ++sliders;
        EXPECT_EQ(accessibleName(label->buddy()), label->text());
    }
    // Exactly seven captions are tied to sliders.
    EXPECT_EQ(sliders, 7);
}

TEST_F(KeyboardAndScreenReaders, StitchFollowsThePhotoList) {
    bool canStitch = m_view->canStitch();
    QObject::connect(m_view, &MainView::canStitchChanged, [&](bool can) { canStitch = can; });
    EXPECT_TRUE(canStitch);
    shelltest::NotificationRecorder stitches(notif::kStitch);
    m_view->onStitch();
    EXPECT_EQ(stitches.posts.size(), 1u);
    // Removing the selected photo leaves one, and canStitchChanged drives canStitch false, so the
    // second onStitch posts nothing.
    m_view->photosListView()->onRemoveFiles();
    EXPECT_FALSE(canStitch) << "one photo left";
    m_view->onStitch();
    EXPECT_EQ(stitches.posts.size(), 1u);
}

}  // namespace
