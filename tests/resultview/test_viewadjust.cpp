/*
 * Tests for the panorama view's adjustment sliders and its export. The `ViewAdjustTest` fixture
 * builds an `ImageProcessView` over a `FakeEngine`, writes a textured result file and refreshes
 * the view from it. Each test then moves sliders with `setSliderValues`, waits with
 * `waitForAdjustments`, and compares what is shown or written with `applyAdjustments` run on the
 * same source. The free-standing tests stitch through the fake engine's body instead, and check
 * that panoramas held in memory, on disk behind a proxy, or at 16 bits export to identical files.
 */
#include "adjust/dither.h"
#include "adjust/filterchain.h"
#include "fakeengine.h"
#include "imageio/tiledimage.h"
#include "platform/notificationcenter.h"
#include "platform/notificationnames.h"
#include "resultview/imageprocessview.h"
#include "support/scripteddialogs.h"
#include "viewtestsupport.h"

#include <QLabel>
#include <QLayout>
#include <QSignalSpy>
#include <QSlider>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <new>
#include <optional>

namespace {

// Wraps the image's pixels with its own row stride, without copying. The `Mat` shares the
// `QImage`'s buffer.
cv::Mat matOf(const QImage& image) {
    return cv::Mat(image.height(), image.width(), CV_8UC4, const_cast<uchar*>(image.constBits()),
                   size_t(image.bytesPerLine()));
}

class ViewAdjustTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_view = std::make_unique<ImageProcessView>(std::make_unique<FakeEngine>(std::make_shared<FakeEngine::Shared>()));
        m_view->resize(640, 480);
        // A 301 × 203 source, odd in both directions.
        m_source = viewtest::texturedImage({301, 203}, 21);
    }
    // The view goes before the fixture's members, while the cache scope and the scripted dialogs
    // are still in place.
    void TearDown() override { m_view.reset(); }

    void load() {
        viewtest::writeResultFile(m_source);
        m_view->refreshProcessedImg();
        ASSERT_FALSE(m_view->getProcessedImg().isNull());
    }
    cv::Mat shown() const { return matOf(m_view->getProcessedImg()); }
    void layOutPanel() {
        // Labels have no positions until the panel is sized, shown and laid out, and `valueLabels`
        // pairs labels by position.
        m_view->adjustmentPanel()->resize(400, 300);
        m_view->adjustmentPanel()->show();
        m_view->adjustmentPanel()->layout()->activate();
    }
    std::map<QString, QString> valueLabels() const {
        // Captions and their value labels share a grid row.
        std::map<QString, QString> out;
        // Each caption is paired with every label on the same row to its right. If several
        // qualify, the last one found wins.
        const auto labels = m_view->adjustmentPanel()->findChildren<QLabel*>();
        for (QLabel* caption : labels) {
            for (QLabel* value : labels) {
                if (value != caption && value->y() == caption->y() && value->x() > caption->x())
                    out[caption->text()] = value->text();
            }
        }
        return out;
    }

    viewtest::Watchdog m_watchdog{90};
    viewtest::CacheDirScope m_cache;
    ScopedScriptedDialogs m_dialogs;
    std::unique_ptr<ImageProcessView> m_view;
    cv::Mat m_source;
};

TEST_F(ViewAdjustTest, SevenSlidersWithCaptionsAndValueLabels) {
    const auto sliders = m_view->adjustmentPanel()->findChildren<QSlider*>();
    EXPECT_EQ(sliders.size(), 7);
    layOutPanel();
    const auto labels = valueLabels();
    for (const char* caption : {"Saturation", "Brightness", "Contrast", "Exposure", "Sharpen", "Temperature", "Tint"})
        EXPECT_EQ(labels.count(caption), 1u) << caption;
    // Slider fields left out of the initializer are zero.
    m_view->setSliderValues({.contrast = -37, .tint = 5});
    EXPECT_EQ(valueLabels()["Contrast"], "-37");
    EXPECT_EQ(valueLabels()["Tint"], "5");
}

TEST_F(ViewAdjustTest, SliderBeforeAnyResultOnlyChangesItsLabel) {
    layOutPanel();
    QSignalSpy changed(m_view.get(), &ImageProcessView::processedImageChanged);
    // There is no result yet, so the move changes only the label. The wait returns true and no
    // image-changed signal fires.
    m_view->setSliderValues({.brightness = 40});
    EXPECT_EQ(valueLabels()["Brightness"], "40");
    EXPECT_TRUE(m_view->getProcessedImg().isNull());
    EXPECT_TRUE(m_view->waitForAdjustments(1));
    EXPECT_EQ(changed.count(), 0);
}

// A chain run that runs out of memory leaves the last image on screen. It is
// marked and told once, and export refuses it instead of writing the
// previous sliders' image and reporting success.
TEST_F(ViewAdjustTest, FailedAdjustmentIsNeverExported) {
    load();
    m_view->setSliderValues({.brightness = 10});
    ASSERT_TRUE(m_view->waitForAdjustments());
    const cv::Mat before = shown().clone();

    // Every chain run now throws `std::bad_alloc`. Both moves below fail, but only one alert may
    // appear.
    m_view->setChainLoader([](const std::string&) -> cv::Mat { throw std::bad_alloc(); });
    m_view->setSliderValues({.brightness = 30});
    ASSERT_TRUE(m_view->waitForAdjustments());
    m_view->setSliderValues({.brightness = 35});
    ASSERT_TRUE(m_view->waitForAdjustments());
    EXPECT_TRUE(m_view->adjustmentFailed());
    EXPECT_EQ(cv::norm(shown(), before, cv::NORM_INF), 0);
    ASSERT_EQ(m_dialogs->alerts.size(), 1u) << "told once, not per slider tick";
    EXPECT_EQ(m_dialogs->alerts[0].alert.messageText, "The adjustments can't be shown.");
    EXPECT_EQ(m_dialogs->alerts[0].alert.informativeText, "out of memory");

    const std::string path = m_cache.dir().file("export.png");
    QString error;
    // The failed state blocks export synchronously, and `beginSaveImage` reports it through its
    // callback.
    EXPECT_FALSE(m_view->writeImage(QString::fromStdString(path), &error));
    EXPECT_TRUE(error.contains("out of memory")) << error.toStdString();
    std::optional<std::pair<bool, QString>> done;
    ASSERT_TRUE(m_view->beginSaveImage(QString::fromStdString(path), [&](bool saved, const QString& why) {
        done = std::make_pair(saved, why);
    }));
    // Events are pumped until the callback has run.
    ASSERT_TRUE(viewtest::processUntil([&] { return done.has_value(); }));
    EXPECT_FALSE(done->first);
    EXPECT_TRUE(done->second.contains("out of memory"));
    EXPECT_FALSE(m_view->isSaving());
    EXPECT_FALSE(std::filesystem::exists(path));

    // A run that works again clears the mark, and export writes what the sliders say.
    m_view->setChainLoader({});
    m_view->setSliderValues({.brightness = 40});
    ASSERT_TRUE(m_view->waitForAdjustments());
    EXPECT_FALSE(m_view->adjustmentFailed());
    ASSERT_TRUE(m_view->writeImage(QString::fromStdString(path), &error)) << error.toStdString();
    cv::Mat expected;
    // The expected image uses brightness 40 alone. No earlier value may have left a trace.
    cv::cvtColor(applyAdjustments(m_source, paramsFromSliders({.brightness = 40})), expected, cv::COLOR_BGRA2BGR);
    EXPECT_EQ(cv::norm(cv::imread(path, cv::IMREAD_COLOR), expected, cv::NORM_INF), 0);
}

TEST_F(ViewAdjustTest, NewResultShowsTheFileExactlyWithSlidersAtZero) {
    load();
    EXPECT_EQ(m_view->sliderValues(), SliderValues{});
    EXPECT_EQ(cv::norm(shown(), m_source, cv::NORM_INF), 0);
}

// The chain always starts from the file, so the displayed image reflects
// exactly the sliders' current values, whatever came before.
TEST_F(ViewAdjustTest, DisplayedImageFollowsTheCurrentSliders) {
    load();
    QSignalSpy changed(m_view.get(), &ImageProcessView::processedImageChanged);
    // Two moves in a row; only the second set of values may show after the wait.
    m_view->setSliderValues({.contrast = 30});
    m_view->setSliderValues({.contrast = 30, .temperature = -50});
    ASSERT_TRUE(m_view->waitForAdjustments());
    const cv::Mat both = applyAdjustments(m_source, paramsFromSliders({.contrast = 30, .temperature = -50}));
    EXPECT_EQ(cv::norm(shown(), both, cv::NORM_INF), 0);
    m_view->setSliderValues({.temperature = -50});
    ASSERT_TRUE(m_view->waitForAdjustments());
    EXPECT_EQ(cv::norm(shown(), applyAdjustments(m_source, paramsFromSliders({.temperature = -50})), cv::NORM_INF), 0);
    // Empty sliders return exactly to the source.
    m_view->setSliderValues({});
    ASSERT_TRUE(m_view->waitForAdjustments());
    EXPECT_EQ(cv::norm(shown(), m_source, cv::NORM_INF), 0);
    // At least one signal per waited run; more are allowed.
    EXPECT_GE(changed.count(), 3);
    // The placement and scale stay as they were.
    EXPECT_EQ(m_view->getImgScale(), viewgeometry::scaleOf(viewgeometry::fitRect({301, 203}, {640, 480}), {301, 203}));
}

// While the full-size image is still being adjusted (here held up until the
// test lets it go), the screen already shows the sliders' values at screen
// resolution, and a small busy cue turns; it goes once the image is done.
TEST_F(ViewAdjustTest, TheScreenShowsASliderMoveBeforeTheFullImageIsAdjusted) {
    // A 3000 × 2000 source is large enough that the screen copy and the full-size image are
    // different things.
    m_source = viewtest::texturedImage({3000, 2000}, 22);
    load();
    m_view->show();
    std::mutex mutex;
    std::condition_variable changed;
    bool go = false;
    // The loader blocks until `go` is set, holding the full-size run back.
    m_view->setChainLoader([&](const std::string& path) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return go; });
        return SourceCache::shared().load(path);
    });
    // If an assertion returns early, the destructor releases the blocked loader, so no worker
    // thread stays waiting on the mutex.
    struct LetGo {
        std::mutex& mutex;
        std::condition_variable& changed;
        bool& go;
        ~LetGo() {
            {
                std::scoped_lock lock(mutex);
                go = true;
            }
            changed.notify_all();
        }
    } letGo{mutex, changed, go};

    // Grabs the widget, keeps only the image's rectangle inside the grab, and averages the three
    // colour channels' means.
    const auto meanBrightness = [&] {
        const QImage grabbed = m_view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect image = viewgeometry::toQt(m_view->imageRect(), m_view->height()).toAlignedRect() & grabbed.rect();
        const cv::Mat pixels(grabbed.height(), grabbed.width(), CV_8UC4, const_cast<uchar*>(grabbed.constBits()),
                             size_t(grabbed.bytesPerLine()));
        const cv::Scalar mean = cv::mean(pixels(cv::Rect(image.x(), image.y(), image.width(), image.height())));
        return (mean[0] + mean[1] + mean[2]) / 3;
    };
    const double before = meanBrightness();
    QSignalSpy screen(m_view.get(), &ImageProcessView::screenUpdated);
    m_view->setSliderValues({.brightness = 60});
    ASSERT_TRUE(viewtest::processUntil([&] { return m_view->isScreenCurrent(); }, 10)) << "the screen never caught up";
    EXPECT_GE(screen.count(), 1);
    EXPECT_TRUE(m_view->isAdjustingFullSize());
    EXPECT_TRUE(m_view->busyCue()->isVisible());
    // Brightness +60 lifts every channel by 0.6 of the scale: the screen is far brighter.
    const double during = meanBrightness();
    EXPECT_GT(during, before + 60) << before << " " << during;

    {
        // The full-size run is let go only after the screen has been checked.
        std::scoped_lock lock(mutex);
        go = true;
    }
    changed.notify_all();
    ASSERT_TRUE(m_view->waitForAdjustments());
    EXPECT_FALSE(m_view->isAdjustingFullSize());
    EXPECT_FALSE(m_view->busyCue()->isVisible());
    // Within 6 levels of the screen-resolution preview.
    EXPECT_NEAR(meanBrightness(), during, 6.0) << "the full image looks as its screen part did";
}

// A burst of slider ticks: runs coalesce, and what stays shown is the last value.
TEST_F(ViewAdjustTest, BurstOfTicksEndsOnTheLastValue) {
    load();
    // 41 moves from −100 to 100 in steps of 5. The last is v = 100: exposure 100 / 10 = 10,
    // sharpen 100.
    for (int v = -100; v <= 100; v += 5) m_view->setSliderValues({.exposure = v / 10, .sharpen = v});
    ASSERT_TRUE(m_view->waitForAdjustments());
    EXPECT_EQ(cv::norm(shown(), applyAdjustments(m_source, paramsFromSliders({.exposure = 10, .sharpen = 100})),
                       cv::NORM_INF),
              0);
}

// The chain reads the file each time; with the file gone it keeps working on
// the result as it was loaded.
TEST_F(ViewAdjustTest, ChainKeepsWorkingWhenTheFileDisappears) {
    load();
    // The result file is removed and the shared cache cleared, so the file cannot be decoded
    // again.
    std::filesystem::remove(stitchResultPath());
    SourceCache::shared().clear();
    m_view->setSliderValues({.brightness = -20});
    ASSERT_TRUE(m_view->waitForAdjustments());
    EXPECT_EQ(cv::norm(shown(), applyAdjustments(m_source, paramsFromSliders({.brightness = -20})), cv::NORM_INF), 0);
}

TEST_F(ViewAdjustTest, SliderMovesDoNotDecodeTheUnchangedFileAgain) {
    load();
    // Decodes counted before the moves. Three slider moves must add none.
    const uint64_t decodes = SourceCache::shared().decodeCount();
    for (int v : {10, 20, 30}) {
        m_view->setSliderValues({.saturation = v});
        ASSERT_TRUE(m_view->waitForAdjustments());
    }
    EXPECT_EQ(SourceCache::shared().decodeCount(), decodes);
}

// Export writes the adjusted panorama at its full size whatever the zoom,
// even right after a slider move whose run has not come back yet.
TEST_F(ViewAdjustTest, SaveWritesTheCurrentAdjustmentsAtFullSize) {
    load();
    // Maximum zoom shows that export does not follow the screen's scale.
    m_view->setImgScale(m_view->scaleRange().maxScale);
    const SliderValues sliders{.saturation = 25, .brightness = -5, .sharpen = 40, .tint = 30};
    // The save below follows without waiting for the adjustment run.
    m_view->setSliderValues(sliders);
    const std::string path = m_cache.dir().file("export.png");
    ASSERT_TRUE(m_view->saveImage(QString::fromStdString(path)));
    const cv::Mat written = cv::imread(path, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(written.size(), m_source.size());
    ASSERT_EQ(written.type(), CV_8UC3);   // opaque: written without alpha
    cv::Mat expected;
    cv::cvtColor(applyAdjustments(m_source, paramsFromSliders(sliders)), expected, cv::COLOR_BGRA2BGR);
    EXPECT_EQ(cv::norm(written, expected, cv::NORM_INF), 0);
    EXPECT_TRUE(m_dialogs->alerts.empty());

    const std::string jpf = m_cache.dir().file("export.jpf");
    // JPEG 2000 goes through the same save and reads back at full size.
    ASSERT_TRUE(m_view->saveImage(QString::fromStdString(jpf)));
    EXPECT_EQ(cv::imread(jpf).size(), m_source.size());
}

TEST_F(ViewAdjustTest, FailedSaveIsReportedAndKeepsTheOldFile) {
    load();
    // The folder does not exist. The alert must name the path.
    EXPECT_FALSE(m_view->saveImage(QString::fromStdString(m_cache.dir().file("no/such/folder/out.png"))));
    ASSERT_EQ(m_dialogs->alerts.size(), 1u);
    EXPECT_EQ(m_dialogs->alerts[0].alert.messageText, "The image can't be saved.");
    EXPECT_TRUE(m_dialogs->alerts[0].alert.informativeText.contains("no/such/folder/out.png"));

    // A target that cannot be replaced (a folder of that name) stays as it was.
    const std::string blocked = m_cache.dir().file("taken.png");
    // A directory with content stands where the file would go. Its contents must stay.
    std::filesystem::create_directory(blocked);
    std::ofstream(blocked + "/inside.txt") << "keep";
    EXPECT_FALSE(m_view->saveImage(QString::fromStdString(blocked)));
    EXPECT_EQ(m_dialogs->alerts.size(), 2u);
    EXPECT_TRUE(std::filesystem::exists(blocked + "/inside.txt"));
}

// The export reports failures itself, so this save says why and shows nothing.
TEST_F(ViewAdjustTest, WriteImageIsSilentAndGivesTheReason) {
    load();
    const std::string good = m_cache.dir().file("quiet.bmp");
    QString error;
    // `writeImage` raises no alert on success or failure; the reason comes back in `error`.
    ASSERT_TRUE(m_view->writeImage(QString::fromStdString(good), &error));
    EXPECT_EQ(cv::imread(good).size(), m_source.size());
    const QString bad = QString::fromStdString(m_cache.dir().file("no/such/folder/out.png"));
    EXPECT_FALSE(m_view->writeImage(bad, &error));
    EXPECT_TRUE(error.contains(bad));
    EXPECT_TRUE(m_dialogs->alerts.empty());
}

TEST_F(ViewAdjustTest, SaveWithoutAnImageWritesNothing) {
    const std::string path = m_cache.dir().file("none.png");
    // Nothing is loaded, so there is no file and no alert.
    EXPECT_FALSE(m_view->saveImage(QString::fromStdString(path)));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(m_dialogs->alerts.empty());
}

}  // namespace

namespace {

// A panorama handed over as the engine hands one it composed in strips: a
// tiled file of the canvas and the crop.
DiskPanorama diskPanorama(const std::string& path, const cv::Mat& canvasBgra, cv::Rect crop) {
    cv::Mat bgr;
    cv::cvtColor(canvasBgra, bgr, cv::COLOR_BGRA2BGR);
    // The BGR canvas goes into the tiled file in one append. The crop then selects the panorama
    // within it.
    TiledImageWriter writer(path, bgr.size());
    writer.append(bgr);
    writer.finish();
    return DiskPanorama(path, crop);
}

// Stitches once through `shared`, whose body hands over the result.
void stitchOnce(ImageProcessView& view, FakeEngine::Shared& shared) {
    // `release` is called with one past the stitches started so far before the stitch notification
    // is posted. The wait ends once the view's thread has ended and it holds an image.
    release(shared, shared.started + 1);
    NotificationCenter::defaultCenter().post(notif::kStitch, QStringList{"a", "b"});
    ASSERT_TRUE(viewtest::processUntil([&] { return view.isEndThreadStatus() && !view.getProcessedImg().isNull(); }));
}

}  // namespace

// A panorama too large to hold is shown and adjusted through a proxy, and
// exported at full size in strips: the same file the in-memory path writes
// for the same sliders (sharpening across strip edges included).
TEST(ProxyView, ExportInStripsGivesTheInMemoryFile) {
    viewtest::Watchdog watchdog(90);
    viewtest::CacheDirScope cache;
    ScopedScriptedDialogs dialogs;
    const cv::Mat canvas = viewtest::texturedImage({900, 700}, 5);
    const cv::Rect crop(17, 9, 860, 660);
    const SliderValues sliders{.saturation = 20, .contrast = 15, .sharpen = 60, .temperature = -25};

    // Saves three formats one after another, waiting on each callback before starting the next.
    auto exportAll = [&](ImageProcessView& view, const std::string& prefix) {
        for (const char* ext : {"png", "jpg", "tif"}) {
            const std::string file = cache.dir().file(prefix + "." + ext);
            std::optional<bool> saved;
            QString why;
            ASSERT_TRUE(view.beginSaveImage(QString::fromStdString(file), [&](bool ok, const QString& error) {
                saved = ok;
                why = error;
            }));
            ASSERT_TRUE(viewtest::processUntil([&] { return saved.has_value(); }));
            EXPECT_TRUE(*saved) << why.toStdString();
        }
    };

    // In memory: the cropped panorama itself. (One view at a time: every
    // view answers the stitch notification.)
    {
        auto memoryShared = std::make_shared<FakeEngine::Shared>();
        // This view lives in its own block and is destroyed before the proxied view exists.
        ImageProcessView inMemory(std::make_unique<FakeEngine>(memoryShared));
        memoryShared->body = [&](int, bool) -> const char* {
            // Delivered in memory: the cropped canvas itself.
            memoryShared->engine->deliver(canvas(crop).clone(), PanoramaInfo{});
            return nullptr;
        };
        stitchOnce(inMemory, *memoryShared);
        ASSERT_FALSE(inMemory.isProxy());
        inMemory.setSliderValues(sliders);
        exportAll(inMemory, "memory");
    }

    // On disk, above a lowered proxy threshold.
    auto diskShared = std::make_shared<FakeEngine::Shared>();
    ImageProcessView proxied(std::make_unique<FakeEngine>(diskShared));
    // The crop's 860 × 660 = 567,600 pixels exceed 1e5, so the view must proxy. The proxy image is
    // checked below to be at most 5e4 pixels.
    proxied.setProxyLimits(1e5, 5e4);
    const DiskPanorama disk = diskPanorama(cache.dir().file("canvas.tif"), canvas, crop);
    diskShared->body = [&](int, bool) -> const char* {
        diskShared->engine->deliverLarge(disk, PanoramaInfo{});
        return nullptr;
    };
    stitchOnce(proxied, *diskShared);
    ASSERT_TRUE(proxied.isProxy());
    EXPECT_LE(double(proxied.getProcessedImg().width()) * proxied.getProcessedImg().height(), 5e4);
    proxied.setSliderValues(sliders);

    std::vector<std::string> memoryFiles, diskFiles;
    for (const char* ext : {"png", "jpg", "tif"}) {
        memoryFiles.push_back(cache.dir().file(std::string("memory.") + ext));
        diskFiles.push_back(cache.dir().file(std::string("disk.") + ext));
    }
    exportAll(proxied, "disk");
    // Each disk export must match the in-memory file of the same format byte for byte.
    for (size_t i = 0; i < memoryFiles.size(); ++i) {
        SCOPED_TRACE(diskFiles[i]);
        const cv::Mat written = cv::imread(diskFiles[i], cv::IMREAD_UNCHANGED);
        EXPECT_EQ(written.size(), crop.size());
        std::ifstream a(memoryFiles[i], std::ios::binary), b(diskFiles[i], std::ios::binary);
        const std::string bytesA{std::istreambuf_iterator<char>(a), {}}, bytesB{std::istreambuf_iterator<char>(b), {}};
        EXPECT_FALSE(bytesA.empty());
        EXPECT_TRUE(bytesA == bytesB) << "differs from the in-memory export";
    }
    EXPECT_TRUE(dialogs->alerts.empty());
}

namespace {

// A deep panorama is shown through its dithered 8-bit copy and exported at
// its own depth with the sliders applied at full depth: in memory (read
// again from the result file) as on disk behind a proxy, the same files;
// 16 bits in TIFF and PNG unless 8 are asked for, dithered into JPEG.
TEST(DeepView, ShowsAnEightBitCopyAndExportsSixteenBits) {
    viewtest::Watchdog watchdog(90);
    viewtest::CacheDirScope cache;
    ScopedScriptedDialogs dialogs;
    cv::Mat canvas;
    // A scale of 200 keeps 8-bit levels within 16 bits.
    viewtest::texturedImage({700, 500}, 9).convertTo(canvas, CV_16U, 200.0);
    // Per-channel ramps fill the low bits. Adding 65535 to alpha saturates it at full, so the
    // panorama is opaque.
    for (int x = 0; x < canvas.cols; ++x) canvas.col(x) += cv::Scalar(11 * x, 9 * x, 7 * x, 65535);
    const cv::Rect crop(13, 7, 660, 470);
    const cv::Mat deep = canvas(crop).clone();
    const SliderValues sliders{.saturation = 20, .contrast = 15, .sharpen = 60, .temperature = -25};
    const AdjustmentParams params = paramsFromSliders(sliders);
    struct Export { const char* ext; int depth; int written; };
    // Depth 0 is the format's default: 16 bits for TIFF and PNG, 8 bits for JPEG. PNG asked for 8
    // is written at 8.
    const Export exports[] = {{"tif", 0, CV_16UC3}, {"png", 0, CV_16UC3}, {"png", 8, CV_8UC3}, {"jpg", 0, CV_8UC3}};
    auto exportAll = [&](ImageProcessView& view, const std::string& prefix) {
        for (const Export& e : exports) {
            // File names such as `memory0.tif` and `memory8.png` keep both PNG depths apart.
            const std::string file = cache.dir().file(prefix + std::to_string(e.depth) + "." + e.ext);
            std::optional<bool> saved;
            QString why;
            ASSERT_TRUE(view.beginSaveImage(QString::fromStdString(file), [&](bool ok, const QString& error) {
                saved = ok;
                why = error;
            }, true, e.depth));
            ASSERT_TRUE(viewtest::processUntil([&] { return saved.has_value(); }));
            EXPECT_TRUE(*saved) << why.toStdString();
            EXPECT_EQ(cv::imread(file, cv::IMREAD_UNCHANGED).type(), e.written) << file;
        }
    };

    {
        auto shared = std::make_shared<FakeEngine::Shared>();
        ImageProcessView inMemory(std::make_unique<FakeEngine>(shared));
        shared->body = [&](int, bool) -> const char* {
            shared->engine->deliver(deep.clone(), PanoramaInfo{});
            return nullptr;
        };
        stitchOnce(inMemory, *shared);
        ASSERT_FALSE(inMemory.isProxy());
        EXPECT_TRUE(inMemory.isDeepPanorama());
        // The displayed image is exactly the dithered 8-bit copy of the deep panorama.
        EXPECT_EQ(cv::norm(matOf(inMemory.getProcessedImg()), ditheredToEightBits(deep), cv::NORM_INF), 0);
        inMemory.setSliderValues(sliders);
        exportAll(inMemory, "memory");
        cv::Mat expected;
        cv::cvtColor(applyAdjustments(deep, params), expected, cv::COLOR_BGRA2BGR);
        // The 16-bit TIFF equals the sliders applied to the 16-bit data, not to the 8-bit copy.
        EXPECT_EQ(cv::norm(cv::imread(cache.dir().file("memory0.tif"), cv::IMREAD_UNCHANGED), expected, cv::NORM_INF), 0)
            << "the sliders applied at 16 bits";
    }

    auto diskShared = std::make_shared<FakeEngine::Shared>();
    ImageProcessView proxied(std::make_unique<FakeEngine>(diskShared));
    proxied.setProxyLimits(1e5, 5e4);
    cv::Mat canvasBgr;
    cv::cvtColor(canvas, canvasBgr, cv::COLOR_BGRA2BGR);
    {
        // The canvas is stored at 16 bits, so the proxied view reads deep rows from disk.
        TiledImageWriter writer(cache.dir().file("canvas.tif"), canvasBgr.size(), 3, CV_16U);
        writer.append(canvasBgr);
        writer.finish();
    }
    const DiskPanorama disk(cache.dir().file("canvas.tif"), crop);
    diskShared->body = [&](int, bool) -> const char* {
        diskShared->engine->deliverLarge(disk, PanoramaInfo{});
        return nullptr;
    };
    stitchOnce(proxied, *diskShared);
    ASSERT_TRUE(proxied.isProxy());
    EXPECT_TRUE(proxied.isDeepPanorama());
    proxied.setSliderValues(sliders);
    exportAll(proxied, "disk");
    for (const Export& e : exports) {
        // Names match those built by `exportAll`, so each disk file meets its in-memory
        // counterpart.
        const std::string name = std::to_string(e.depth) + "." + e.ext;
        SCOPED_TRACE(name);
        std::ifstream a(cache.dir().file("memory" + name), std::ios::binary), b(cache.dir().file("disk" + name), std::ios::binary);
        const std::string bytesA{std::istreambuf_iterator<char>(a), {}}, bytesB{std::istreambuf_iterator<char>(b), {}};
        EXPECT_FALSE(bytesA.empty());
        EXPECT_TRUE(bytesA == bytesB) << "differs from the in-memory export";
    }
    EXPECT_TRUE(dialogs->alerts.empty());
}

}  // namespace
