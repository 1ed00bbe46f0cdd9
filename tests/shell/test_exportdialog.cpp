#include "platform/mainthread.h"
#include "platform/userdefaults.h"
#include "shell/exportdialog.h"
#include "shelltestsupport.h"
#include "support/scripteddialogs.h"

#include <QElapsedTimer>
#include <QLocale>

#include <gtest/gtest.h>

namespace {

using shelltest::runFor;
using shelltest::runUntil;

// The order matters because the panel's format index points into this list: index 1 is JPEG and
// index 4 is TIFF, as the rename cases below use.
TEST(ExportFormats, SixTitlesInOrderWithTheirExtensions) {
    const QStringList expected{"PNG (*.png)", "JPEG (*.jpg)", "JPEG 2000 (*.jpf)", "BMP (*.bmp)", "TIFF (*.tif)", "GIF (*.gif)"};
    EXPECT_EQ(ExportDialog::formatTitles(), expected);
    QStringList extensions;
    for (const QString& title : ExportDialog::formatTitles()) extensions << ExportDialog::extensionFromTitle(title);
    EXPECT_EQ(extensions, (QStringList{"png", "jpg", "jpf", "bmp", "tif", "gif"}));
}

TEST(ExportFormats, NameFollowsThePickedFormat) {
    struct Case { const char* name; int format; const char* renamed; };
    // Only the text after the last dot is replaced. "Pano.PNG" with index 0 still becomes "png",
    // so the case of the old extension is not kept. "pano." gets "bmp" after its existing dot
    // rather than a second dot. ".hidden" counts as having no extension, so ".png" is appended.
    for (const Case& c : {Case{"untitled_stitcher.png", 1, "untitled_stitcher.jpg"},
                          Case{"untitled_stitcher.jpg", 2, "untitled_stitcher.jpf"},
                          Case{"pano", 4, "pano.tif"},                  // no extension: one is added
                          Case{"my.pano.png", 5, "my.pano.gif"},        // only the last extension goes
                          Case{"pano.bmp", 3, "pano.bmp"},              // same extension: unchanged
                          Case{"Pano.PNG", 0, "Pano.png"},
                          Case{"pano.", 3, "pano.bmp"},
                          Case{".hidden", 0, ".hidden.png"}}) {
        const auto change = ExportDialog::changeFileFormat(ExportDialog::formatTitles().at(c.format), QString::fromUtf8(c.name));
        EXPECT_EQ(change.nameFieldValue, QString::fromUtf8(c.renamed)) << c.name;
        // Whatever the name was, the panel is limited to the one extension of the picked format.
        EXPECT_EQ(change.allowedFileTypes, QStringList{ExportDialog::extensionFromTitle(ExportDialog::formatTitles().at(c.format))});
    }
}

// A result view stand-in: says whether it has an image and is idle, and
// records the paths it is asked to save.
class ExportFlow : public ::testing::Test {
protected:
    void SetUp() override {
        // The first m_nImageAnswersLeft checks answer true regardless of m_bImage, and after that
        // m_bImage decides. With 1 answer left, check 0 gives 0<1, true; check 1 gives 1<1, false,
        // so m_bImage answers.
        m_export.setSource({[this] { return m_nImageChecks++ < m_nImageAnswersLeft || m_bImage; },
                            [this] { return m_bIdle; },
                            [this](const QString& path, ExportSource::SaveDone done) {
                                // Records the path and the milliseconds since SetUp started the
                                // clock, at the moment the save begins.
                                m_vSaves.push_back({path, m_clock.elapsed()});
                                auto finish = [this, done] {
                                    m_vSaveEnds.push_back(m_clock.elapsed());
                                    // On failure the dialog gets this message, which the
                                    // failed-save test expects to see as the alert's informative
                                    // text.
                                    done(m_bSaveWorks, m_bSaveWorks ? QString() : QStringLiteral("disk full"));
                                };
                                // With a positive duration, the end is posted to the main thread
                                // with m_export as context, so done arrives later from the event
                                // loop. Otherwise done runs inside the save call itself.
                                if (m_fSaveSeconds > 0) mainthread::runAfterDelay(m_fSaveSeconds, &m_export, finish);
                                else finish();
                            }});
        // The rating prompt is replaced by a timestamp recorder, so the tests can measure its
        // delay.
        m_export.setAlertRate([this] { m_vRatings.push_back(m_clock.elapsed()); });
        m_clock.start();
    }

    // at is the milliseconds elapsed on m_clock when the save began.
    struct Save { QString path; qint64 at; };
    // Declared before m_export, so the scripted dialogs exist for the dialog's whole life.
    ScopedScriptedDialogs m_dialogs;
    ExportDialog m_export{nullptr};
    QElapsedTimer m_clock;
    bool m_bImage = true;
    int m_nImageChecks = 0;
    int m_nImageAnswersLeft = 0;   // "true" answers before m_bImage counts
    bool m_bIdle = true;
    bool m_bSaveWorks = true;
    double m_fSaveSeconds = 0;     // how long a save takes to report its end
    std::vector<Save> m_vSaves;
    std::vector<qint64> m_vSaveEnds;
    std::vector<qint64> m_vRatings;
};

// With no panorama, exportImage returns before any panel or alert.
TEST_F(ExportFlow, WithoutAPanoramaNothingHappens) {
    m_bImage = false;
    m_export.exportImage();
    EXPECT_TRUE(m_dialogs->savePanels.empty());
    EXPECT_TRUE(m_dialogs->alerts.empty());
}

TEST_F(ExportFlow, BusyWorkerGetsTheAlertAndNoPanel) {
    struct Case { const char* why; bool idle; int imageAnswers; bool image; };
    // Both cases end in the same "processing" alert. In the first, the worker is not idle. In the
    // second, the first image check answers true and the next one answers false.
    for (const Case& c : {Case{"worker busy", false, 0, true}, Case{"panorama gone when asked again", true, 1, false}}) {
        SCOPED_TRACE(c.why);
        // The fixture is shared by both loop passes, so the alerts and image counters are reset
        // each pass for the size check to count only this case.
        m_dialogs->alerts.clear();
        m_bIdle = c.idle;
        m_bImage = c.image;
        m_nImageChecks = 0;
        m_nImageAnswersLeft = c.imageAnswers;
        m_export.exportImage();
        EXPECT_TRUE(m_dialogs->savePanels.empty());
        ASSERT_EQ(m_dialogs->alerts.size(), 1u);
        const AlertSpec& alert = m_dialogs->alerts.front().alert;
        // The alert is shown as a sheet, not as a free window.
        EXPECT_TRUE(m_dialogs->alerts.front().sheet);
        EXPECT_EQ(alert.messageText, QString());
        EXPECT_EQ(alert.informativeText, QStringLiteral("Image is in processing. Please wait a moment."));
        EXPECT_EQ(alert.defaultButton, QStringLiteral("OK"));
        EXPECT_TRUE(alert.alternateButton.isEmpty() && alert.otherButton.isEmpty());
    }
}

// The panel tells the size of what is about to be written.
TEST(ExportPanel, TellsThePanoramasSize) {
    // Uses its own scripted dialogs and a source whose save does nothing, because only the panel's
    // request is inspected.
    ScopedScriptedDialogs dialogs;
    ExportDialog exporter(nullptr);
    ExportSource source{[] { return true; }, [] { return true; }, [](const QString&, ExportSource::SaveDone) {}};
    // 9290 × 2312 = 21,478,480 pixels, which shows with one decimal as 21.5 MP.
    source.panoramaSize = [] { return QSizeF(9290, 2312); };
    exporter.setSource(source);
    exporter.exportImage();
    ASSERT_EQ(dialogs->savePanels.size(), 1u);
    // The default locale is used, so the expected digit grouping and decimal mark match whatever
    // the dialog formats with.
    const QLocale locale;
    EXPECT_EQ(dialogs->savePanels[0].request.summary,
              QStringLiteral("Panorama: %1 \u00d7 %2 pixels (%3 MP)")
                  .arg(locale.toString(9290), locale.toString(2312), locale.toString(21.5, 'f', 1)));
}

TEST_F(ExportFlow, CancelWritesNothing) {
    // The panel picks format 1 and then cancels.
    m_dialogs->savePanelAnswers = {{kPanelCancel, {}, {1}, QStringLiteral("/tmp")}};
    m_export.exportImage();
    ASSERT_EQ(m_dialogs->savePanels.size(), 1u);
    // Gives any delayed save time to fire before checking that none came.
    runFor(0.3);
    EXPECT_TRUE(m_vSaves.empty());
    EXPECT_TRUE(m_vRatings.empty());
}

TEST_F(ExportFlow, OkSavesAfterTheDelayThenPromptsARatingASecondLater) {
    testsupport::TempDir dir;
    const QString folder = QString::fromStdString(dir.path().string());
    // The first answer keeps the name and picks format 1, so the field becomes
    // untitled_stitcher.jpg. The second answer types "pano" and picks format 4, so the save path
    // ends in pano.tif.
    m_dialogs->savePanelAnswers = {{kPanelOK, {}, {1}, folder}, {kPanelOK, QStringLiteral("pano"), {4}, folder}};

    m_export.exportImage();
    ASSERT_EQ(m_dialogs->savePanels.size(), 1u);
    const auto& panel = m_dialogs->savePanels.front();
    EXPECT_EQ(panel.request.nameFieldValue, QStringLiteral("untitled_stitcher.png"));
    EXPECT_EQ(panel.request.selectedFormat, 0);
    EXPECT_EQ(panel.request.formatTitles, ExportDialog::formatTitles());
    EXPECT_EQ(panel.request.allowedFileTypes, QStringList{"png"});
    EXPECT_TRUE(panel.request.canCreateDirectories);
    // nameFieldValues logs each value the panel's name field took; the last one follows the format
    // pick.
    EXPECT_EQ(panel.nameFieldValues.back(), QStringLiteral("untitled_stitcher.jpg"));
    EXPECT_EQ(panel.allowedFileTypes, QStringList{"jpg"});
    EXPECT_TRUE(m_vSaves.empty()) << "the save waits for the delay";

    ASSERT_TRUE(runUntil([&] { return !m_vRatings.empty(); }));
    ASSERT_EQ(m_vSaves.size(), 1u);
    EXPECT_EQ(m_vSaves[0].path, folder + QStringLiteral("/untitled_stitcher.jpg"));
    // The save starts only after a delay of at least 45 ms from the start.
    EXPECT_GE(m_vSaves[0].at, 45);
    // The bounds sit a little under the nominal one-second delay, so timer coarseness does not
    // fail the test.
    EXPECT_GE(m_vRatings[0] - m_vSaves[0].at, 950) << "the rating prompt comes a second after the save";

    // The next export starts again from PNG and the default name.
    m_export.exportImage();
    // Nothing from the JPEG pick carries over into the second panel's request.
    ASSERT_EQ(m_dialogs->savePanels.size(), 2u);
    EXPECT_EQ(m_dialogs->savePanels[1].request.nameFieldValue, QStringLiteral("untitled_stitcher.png"));
    EXPECT_EQ(m_dialogs->savePanels[1].request.selectedFormat, 0);
    EXPECT_EQ(m_dialogs->savePanels[1].request.allowedFileTypes, QStringList{"png"});
    ASSERT_TRUE(runUntil([&] { return m_vSaves.size() == 2; }));
    EXPECT_EQ(m_vSaves[1].path, folder + QStringLiteral("/pano.tif"));
}

// The rating prompt counts its second from the end of the write, which may
// come long after the save began.
TEST_F(ExportFlow, RatingPromptWaitsForTheWriteToEnd) {
    // The write reports its end half a second after it begins, through the delayed finish.
    m_fSaveSeconds = 0.5;
    // An empty format pick keeps PNG.
    m_dialogs->savePanelAnswers = {{kPanelOK, {}, {}, QStringLiteral("/tmp")}};
    m_export.exportImage();
    ASSERT_TRUE(runUntil([&] { return !m_vRatings.empty(); }));
    ASSERT_EQ(m_vSaveEnds.size(), 1u);
    EXPECT_GE(m_vSaveEnds[0] - m_vSaves[0].at, 450);
    EXPECT_GE(m_vRatings[0] - m_vSaveEnds[0], 950);
}

TEST_F(ExportFlow, FailedSaveIsReportedAndGetsNoRatingPrompt) {
    m_bSaveWorks = false;
    m_dialogs->savePanelAnswers = {{kPanelOK, {}, {}, QStringLiteral("/nonexistent-folder")}};
    m_export.exportImage();
    ASSERT_TRUE(runUntil([&] { return !m_vSaves.empty(); }));
    ASSERT_EQ(m_dialogs->alerts.size(), 1u);
    EXPECT_EQ(m_dialogs->alerts[0].alert.messageText, QStringLiteral("The panorama could not be saved."));
    EXPECT_EQ(m_dialogs->alerts[0].alert.informativeText, QStringLiteral("disk full"));
    // Waits past the one-second rating delay, so a prompt would have shown up by now.
    runFor(1.3);
    EXPECT_TRUE(m_vRatings.empty());
}

TEST_F(ExportFlow, PanoramaGoneBeforeTheDelayedSaveSkipsItQuietly) {
    m_dialogs->savePanelAnswers = {{kPanelOK, {}, {}, QStringLiteral("/tmp")}};
    m_export.exportImage();
    // The panorama disappears between the panel's answer and the delayed save.
    m_bImage = false;   // a new stitch released it
    runFor(0.3);
    EXPECT_TRUE(m_vSaves.empty());
    EXPECT_TRUE(m_dialogs->alerts.empty());
}

// The panel's option to keep the photos' metadata is on at first and stays as
// the person left it, across exports and runs.
TEST_F(ExportFlow, PhotoMetadataOptionIsRemembered) {
    // The settings go to a file in a temp folder, so the remembered choice is kept apart from
    // other runs.
    testsupport::TempDir dir;
    const QString settings = QString::fromStdString(dir.file("settings.ini"));
    UserDefaults::standard().useFile(settings);
    const QString folder = QString::fromStdString(dir.path().string());
    m_dialogs->savePanelAnswers = {{kPanelOK, {}, {}, folder}, {kPanelCancel, {}, {}, folder}};
    // The first panel's answer unticks its only option.
    m_dialogs->savePanelOptions = {{false}};

    m_export.exportImage();
    ASSERT_EQ(m_dialogs->savePanels.size(), 1u);
    // An 8-bit panorama gets only the metadata option, with no depth choice.
    ASSERT_EQ(m_dialogs->savePanels[0].request.options.size(), 1u) << "no depth to choose for an 8-bit panorama";
    EXPECT_FALSE(m_dialogs->savePanels[0].request.options[0].title.isEmpty());
    EXPECT_TRUE(m_dialogs->savePanels[0].request.options[0].checked);
    // keepsPhotoMetadata reads the stored choice, which the panel's answer already set to off.
    EXPECT_FALSE(ExportDialog::keepsPhotoMetadata());
    ASSERT_TRUE(runUntil([&] { return !m_vSaves.empty(); }));

    // Reopening the same file shows that the choice lives in the file, not only in memory.
    UserDefaults::standard().useFile(settings);   // as a new run reads it
    m_export.exportImage();
    ASSERT_EQ(m_dialogs->savePanels.size(), 2u);
    EXPECT_FALSE(m_dialogs->savePanels[1].request.options.at(0).checked);
    UserDefaults::standard().useFile({});
}

// For a deep panorama the panel also offers its 16 bits in PNG and TIFF:
// on at first, remembered as the person leaves it, and what the save is
// given as the depth; an 8-bit panorama is saved at its own depth.
TEST_F(ExportFlow, DeepPanoramaOffersSixteenBits) {
    testsupport::TempDir dir;
    UserDefaults::standard().useFile(QString::fromStdString(dir.file("settings.ini")));
    ExportSource source{[] { return true; }, [] { return true; }, [](const QString&, ExportSource::SaveDone) {}};
    source.isDeep = [] { return true; };
    m_export.setSource(source);
    // Both panels are cancelled, yet the second one still shows the first one's unticked 16-bit
    // option, so the choice is stored even on Cancel.
    m_dialogs->savePanelAnswers = {{kPanelCancel, {}, {}, {}}, {kPanelCancel, {}, {}, {}}};
    // Keeps metadata ticked and unticks 16 bits.
    m_dialogs->savePanelOptions = {{true, false}};
    m_export.exportImage();
    m_export.exportImage();
    ASSERT_EQ(m_dialogs->savePanels.size(), 2u);
    const std::vector<SavePanelOption>& first = m_dialogs->savePanels[0].request.options;
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[1].title, QStringLiteral("16 bits per channel in PNG and TIFF files"));
    EXPECT_TRUE(first[1].checked);
    EXPECT_FALSE(m_dialogs->savePanels[1].request.options.at(1).checked) << "remembered";
    // The stored choice is off, so a deep panorama exports at 8 bits. Once the choice is set, it
    // gives 16. A non-deep panorama always gives 0, its own depth.
    EXPECT_EQ(ExportDialog::exportDepth(true), 8);
    ExportDialog::setExportsSixteenBits(true);
    EXPECT_EQ(ExportDialog::exportDepth(true), 16);
    EXPECT_EQ(ExportDialog::exportDepth(false), 0);
    UserDefaults::standard().useFile({});
}

// A dialog with no source set ignores both entry points without showing any panel or alert.
TEST_F(ExportFlow, UnconnectedDialogDoesNothing) {
    ExportDialog unconnected(nullptr);
    unconnected.exportImage();
    unconnected.dealSaveImage(QStringLiteral("/tmp/x.png"));
    EXPECT_TRUE(m_dialogs->savePanels.empty());
    EXPECT_TRUE(m_dialogs->alerts.empty());
}

}  // namespace
