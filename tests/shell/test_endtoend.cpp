// The whole app, put together as the program entry does it: photos in,
// Stitch, the result, a slider, an export in every format, the rating
// prompt's answers, and quitting.

#include "cli/samplescene.h"
#include "photolist/photoslistview.h"
#include "platform/notificationnames.h"
#include "platform/userdefaults.h"
#include "resultview/viewtestsupport.h"
#include "shell/appdelegate.h"
#include "shell/buildinfo.h"
#include "shell/exportdialog.h"
#include "shell/mainview.h"
#include "shell/ratingprompt.h"
#include "shell/spinningindicator.h"
#include "shell/titlebarview.h"
#include "shelltestsupport.h"
#include "support/recordingurlopener.h"
#include "support/scripteddialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QToolButton>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

namespace {

using shelltest::runFor;
using shelltest::runUntil;

// A written file decoded in full, as 8-bit BGR. OpenCV reads JPEG 2000; Qt
// reads GIF, which this OpenCV cannot.
cv::Mat readBack(const QString& path) {
    // JPEG 2000 files go to OpenCV, which already returns BGR, and every other format is decoded
    // by Qt.
    if (path.endsWith(QLatin1String(".jpf"))) return cv::imread(QFile::encodeName(path).toStdString(), cv::IMREAD_COLOR);
    QImageReader reader(path);
    // Converting to RGB888 drops alpha and palettes, so every format compares as three 8-bit
    // channels.
    const QImage image = reader.read().convertToFormat(QImage::Format_RGB888);
    if (image.isNull()) return {};
    // Wraps Qt's pixels without copying and passes bytesPerLine as the row step, since Qt pads
    // scanlines. The image outlives rgb until cvtColor has written a separate bgr.
    cv::Mat rgb(image.height(), image.width(), CV_8UC3, const_cast<uchar*>(image.constBits()), size_t(image.bytesPerLine()));
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

class EndToEnd : public shelltest::AppIdentity {
protected:
    void SetUp() override {
        AppIdentity::SetUp();
        // Terminations are counted instead of ending the process, so the quit check at the end can
        // see them.
        m_delegate.setTerminate([this] { ++m_nTerminations; });
        // As main() does it.
        m_delegate.applicationWillFinishLaunching();
        m_mainView = new MainView;
        m_window.setCentralWidget(m_mainView);
        m_delegate.setWindow(&m_window);
        m_delegate.setViewTitleBar(new TitleBarView);
        m_delegate.setImportAction([view = m_mainView] { view->onImport(); });
        m_delegate.setStitchAction([view = m_mainView] { view->onStitch(); });
        // Keeps the delegate's Stitch action enabled only while the main view can stitch.
        QObject::connect(m_mainView, &MainView::canStitchChanged, &m_delegate, &AppDelegate::setStitchEnabled);
        m_delegate.applicationDidFinishLaunching();
        m_window.resize(1400, 900);
        m_window.show();
    }
    void TearDown() override {
        QApplication::setQuitOnLastWindowClosed(false);
        AppIdentity::TearDown();
    }

    // Runs an export to `format` into the output folder and waits for the
    // rating prompt that follows it; the file's path.
    QString exportAndWaitForThePrompt(int format, int answer) {
        const QString folder = QString::fromStdString(m_out.path().string());
        // Queues the save panel's answer (OK, the chosen format, the output folder) and the rating
        // alert's answer before the click, because the scripted dialogs consume answers in order.
        m_dialogs->savePanelAnswers.push_back({kPanelOK, {}, {format}, folder});
        m_dialogs->alertAnswers.push_back(answer);
        // The alert count is taken before the click, so the wait ends only on a new prompt.
        const size_t alerts = m_dialogs->alerts.size();
        m_mainView->btnExport()->click();
        const QString ext = ExportDialog::extensionFromTitle(ExportDialog::formatTitles().at(format));
        // The expected name is the panel's default stem untitled_stitcher with the chosen format's
        // extension.
        const QString path = folder + QStringLiteral("/untitled_stitcher.") + ext;
        EXPECT_TRUE(runUntil([&] { return m_dialogs->alerts.size() > alerts; }, 60)) << "no rating prompt after " << ext.toStdString();
        EXPECT_TRUE(QFileInfo::exists(path));
        return path;
    }

    // Members are built in declaration order, so the watchdog, cache directory, scripted dialogs,
    // URL opener and output folder exist before the delegate and window and are destroyed after
    // them.
    viewtest::Watchdog m_watchdog{150};
    viewtest::CacheDirScope m_cache;
    ScopedScriptedDialogs m_dialogs;
    ScopedRecordingUrlOpener m_opener;
    testsupport::TempDir m_out;
    AppDelegate m_delegate;
    QMainWindow m_window;
    MainView* m_mainView = nullptr;   // the window's
    int m_nTerminations = 0;
};

TEST_F(EndToEnd, ImportStitchAdjustExportInEveryFormatThenRateAndQuit) {
    // The weir photos when ../shared is there, else the built-in sample.
    std::vector<std::string> photos = testsupport::photoSet("weir");
    // m_dir comes from the AppIdentity base.
    if (photos.empty()) photos = samplescene::write(m_dir.file("sample"));
    ASSERT_GE(photos.size(), 2u);
    QStringList paths;
    for (const std::string& p : photos) paths << QString::fromStdString(p);

    ASSERT_TRUE(runUntil([&] { return !m_mainView->btnImport()->text().isEmpty(); }, 3)) << "initView";
    viewtest::Recorder seen({notif::kScaleChanged, notif::kScaleRangeChanged, notif::kUpdateStatusInfo});

    // Opened together, as from the command line: one import, in order.
    PhotosListView* list = m_mainView->photosListView();
    // Hidden first, so the check below shows that opening files brings the list back.
    list->hide();
    for (const QString& p : paths) ASSERT_TRUE(m_delegate.applicationOpenFile(p));
    // The files arrive as one import, so the wait compares the whole list rather than the first
    // path.
    ASSERT_TRUE(runUntil([&] { return list->imgPaths().size() == paths.size(); }));
    EXPECT_EQ(list->imgPaths(), paths);
    EXPECT_FALSE(list->isHidden());

    // Stitch: the list goes, the result comes.
    ASSERT_TRUE(list->btnStitch()->isEnabled());
    list->btnStitch()->click();
    EXPECT_TRUE(list->isHidden());
    EXPECT_TRUE(m_mainView->btnDragImg()->isHidden());
    EXPECT_FALSE(m_mainView->zoomBar()->isHidden());
    ImageProcessView* view = m_mainView->processImgView();
    // Ready only when the image exists, the worker has ended and the status label shows the final
    // size, so the reads that follow are stable.
    ASSERT_TRUE(runUntil([&] {
        return !view->getProcessedImg().isNull() && view->isEndThreadStatus() &&
               m_mainView->labelStatusInfo()->text() == MainView::sizeText(view->imageSize());
    }, 120)) << "no panorama";
    const std::vector<QString> statuses = seen.statuses();
    ASSERT_GE(statuses.size(), 2u);
    // The recorder saw the in-progress status first and a cleared status last.
    EXPECT_EQ(statuses.front(), QStringLiteral("Panorama photo is being generated."));
    EXPECT_EQ(statuses.back(), QString());
    EXPECT_FALSE(m_mainView->progress()->isAnimating());
    const QSizeF panorama = view->imageSize();
    EXPECT_GT(panorama.width(), QImageReader(paths.front()).size().width()) << "wider than one photo";

    // The zoom bar mirrors the result view.
    const auto scales = seen.named(notif::kScaleChanged);
    const auto ranges = seen.named(notif::kScaleRangeChanged);
    ASSERT_FALSE(scales.empty());
    ASSERT_FALSE(ranges.empty());
    const float scale = scales.back().object.toFloat();
    EXPECT_EQ(scale, view->getImgScale());
    // The label shows the scale as a locale-formatted percentage with two decimals; a scale of 0.5
    // gives "50.00%" in an English locale.
    EXPECT_EQ(m_mainView->labelScale()->text(), QLocale().toString(100.0 * double(scale), 'f', 2) + QLatin1Char('%'));
    EXPECT_NEAR(m_mainView->sliderScaleValue(), scale, 0.001);
    EXPECT_EQ(m_mainView->scaleSliderMapping().minScale, ranges.back().userInfo.value("minScale").toFloat());
    EXPECT_EQ(m_mainView->scaleSliderMapping().maxScale, ranges.back().userInfo.value("maxScale").toFloat());
    EXPECT_EQ(m_mainView->btnZoom()->toolTip(), QStringLiteral("Normal View"));

    // A slider moves; the export carries its effect.
    const auto sliders = view->adjustmentPanel()->findChildren<QSlider*>();
    // The adjustment panel must hold exactly seven sliders, and the index below depends on their
    // order.
    ASSERT_EQ(sliders.size(), 7);
    sliders[1]->setValue(25);   // brightness
    ASSERT_TRUE(view->waitForAdjustments());
    cv::Mat adjusted;
    // The adjusted bitmap is BGRA, and dropping alpha gives the reference that every exported file
    // is compared to.
    cv::cvtColor(view->adjustedBitmap(), adjusted, cv::COLOR_BGRA2BGR);

    // Every format, each followed by the rating prompt; "Remind me later" each time.
    struct Format { int index; double meanError; };
    // Each pair is a format index in ExportDialog::formatTitles order and the largest mean
    // per-channel difference allowed. Zero demands an exact match, and the other values allow for
    // formats that do not reproduce pixels exactly.
    for (const Format f : {Format{0, 0.0}, Format{1, 4.0}, Format{2, 4.0}, Format{3, 0.0}, Format{4, 0.0}, Format{5, 12.0}}) {
        const QString path = exportAndWaitForThePrompt(f.index, kAlertOtherReturn);
        SCOPED_TRACE(path.toStdString());
        const auto& panel = m_dialogs->savePanels.back();
        // Each time, the panel offers PNG and the same default name, whatever format was picked
        // the time before.
        EXPECT_EQ(panel.request.nameFieldValue, QStringLiteral("untitled_stitcher.png"));
        EXPECT_EQ(panel.request.selectedFormat, 0);
        EXPECT_EQ(m_dialogs->alerts.back().alert.messageText, QStringLiteral("Rate the app please"));
        const cv::Mat back = readBack(path);
        ASSERT_EQ(back.cols, int(panorama.width()));
        ASSERT_EQ(back.rows, int(panorama.height()));
        // Mean absolute difference per channel: the L1 norm over all pixels divided by the pixel
        // count times 3.
        const double meanError = cv::norm(back, adjusted, cv::NORM_L1) / double(back.total() * 3);
        EXPECT_LE(meanError, f.meanError);
    }
    EXPECT_EQ(m_dialogs->savePanels.size(), 6u);
    // A fresh RatingPrompt reads the stored state, so this shows nothing was saved.
    EXPECT_FALSE(RatingPrompt(nullptr).isAnswered()) << "\"Remind me later\" stores nothing";

    // "Rate it now": recorded, and the store page opens; no prompt after that.
    exportAndWaitForThePrompt(0, kAlertDefaultReturn);
    ASSERT_EQ(m_opener.opened().size(), 1u);
    EXPECT_EQ(m_opener.opened()[0], buildinfo::storeUrl());
    EXPECT_TRUE(RatingPrompt(nullptr).isAnswered());
    const size_t alerts = m_dialogs->alerts.size();
    m_dialogs->savePanelAnswers.push_back({kPanelOK, {}, {3}, QString::fromStdString(m_out.path().string())});
    // Called directly; with the prompt answered for this build, no alert may follow.
    m_mainView->onExport();
    // Waits a fixed time because there is no event to wait for when the prompt stays away.
    runFor(1.4);
    // Eight panels: six formats, the "Rate it now" export and this one.
    EXPECT_EQ(m_dialogs->savePanels.size(), 8u);
    EXPECT_EQ(m_dialogs->alerts.size(), alerts) << "answered for this build";

    // A new build asks again; "No, thanks" holds, also after a restart.
    QCoreApplication::setApplicationVersion(buildinfo::buildVersion() + QStringLiteral(".1"));
    // Changing the application version makes the earlier answer count for an older build, so the
    // prompt returns. The alternate answer is "No, thanks" and opens no page.
    exportAndWaitForThePrompt(4, kAlertAlternateReturn);
    EXPECT_EQ(m_opener.opened().size(), 1u);
    // Switching the settings file away and back reloads it from disk, as a restart would.
    UserDefaults::standard().useFile({});
    UserDefaults::standard().useFile(settingsFile());
    // The refusal is stored as true under ratingKey in the INI file itself.
    EXPECT_TRUE(QSettings(settingsFile(), QSettings::IniFormat).value(RatingPrompt::ratingKey()).toBool());
    const size_t before = m_dialogs->alerts.size();
    m_mainView->alertRate();
    EXPECT_EQ(m_dialogs->alerts.size(), before);

    // Closing asks first: Cancel keeps the app, Quit ends it.
    m_dialogs->alertAnswers = {kAlertAlternateReturn, kAlertDefaultReturn};
    // The first close gets the alternate answer, Cancel, so the window stays and terminate is not
    // called. The second close gets the default answer, Quit.
    m_window.close();
    EXPECT_EQ(m_dialogs->alerts.back().alert.messageText, QStringLiteral("Quit the app?"));
    EXPECT_TRUE(m_window.isVisible());
    EXPECT_EQ(m_nTerminations, 0);
    m_window.close();
    EXPECT_FALSE(m_window.isVisible());
    EXPECT_EQ(m_nTerminations, 1);
}

}  // namespace
