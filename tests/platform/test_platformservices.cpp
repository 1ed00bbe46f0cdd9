/*
 * Checks the platform services the app relies on: which image file types are offered and how a
 * path is matched against them, how the Qt dialog service reports the answer to an alert and shows
 * its texts, how a save name gets an allowed extension, the fallback of localization for keys with
 * no translation, and that user defaults write booleans to an INI file. The alert tests drive real
 * QMessageBox windows, found among the top-level widgets, so they need a running QApplication
 * whose events QTest::qWaitFor pumps while it waits.
 */
#include "imageio/photoformats.h"
#include "platform/dialogs.h"
#include "platform/imagetypes.h"
#include "platform/localization.h"
#include "platform/userdefaults.h"
#include "support/testsupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace {

// The list is the engine's own table: everything the stitch reads, the
// JPEG 2000 the export writes included. (That each type gives a thumbnail and
// a photo is checked with the thumbnail reader.)
TEST(ImageFileTypes, ListsEveryTypeTheEngineReads) {
    const QStringList types = imageFileTypes();
    for (const char* required : {"jpg", "jpeg", "jpe", "jfif", "png", "bmp", "tif", "tiff", "webp", "ppm", "pgm",
                                 "pbm", "pnm", "jp2", "jpf"})
        EXPECT_TRUE(types.contains(QString::fromLatin1(required))) << required;
    EXPECT_FALSE(types.contains("gif")) << "OpenCV cannot read GIF";
    for (const QString& t : types) EXPECT_EQ(t, t.toLower());
    // The count must match the engine's extension table exactly, so a type added to one list and
    // not the other fails here.
    EXPECT_EQ(types.size(), qsizetype(kPhotoFileExtensions.size()));
}

TEST(ImageFileTypes, SuffixTestIgnoresCase) {
    struct Case { const char* path; bool accepted; };
    // "photojpg" has no dot yet is accepted, so the match goes by the trailing letters of the
    // name, in any case.
    for (const Case& c : {Case{"/a/IMG_0001.JPG", true}, Case{"/a/photojpg", true}, Case{"/a/b.Tiff", true},
                          Case{"/a/notes.txt", false}, Case{"/a/anim.gif", false}}) {
        EXPECT_EQ(hasImageFileType(QString::fromUtf8(c.path)), c.accepted) << c.path;
    }
}

// The alert on screen, once it is shown.
QMessageBox* shownAlert() {
    QMessageBox* box = nullptr;
    // Null when none came in time; the caller checks.
    (void)QTest::qWaitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // When several boxes are visible, the last one in the widget list is returned.
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) box = b;
        }
        return box != nullptr;
    }, 5000);
    return box;
}

// Only a button answers an alert. Esc or closing its window is "cancelled",
// whatever buttons it has; the second button is never implied.
TEST(QtAlerts, DismissingIsCancelledNeverTheSecondButton) {
    const std::unique_ptr<DialogService> qt = makeQtDialogService();
    AlertSpec rate;
    rate.messageText = QStringLiteral("Rate the app please");
    rate.defaultButton = QStringLiteral("Rate it now");
    rate.alternateButton = QStringLiteral("No, thanks");
    rate.otherButton = QStringLiteral("Remind me later");
    AlertSpec ok;
    ok.informativeText = QStringLiteral("Need more pictures.");

    struct Case {
        const char* what;
        const AlertSpec* alert;
        std::function<void(QMessageBox*)> act;
        int result;
    };
    auto clickNamed = [](const char* text) {
        return [text](QMessageBox* box) {
            for (QAbstractButton* b : box->buttons()) {
                if (b->text() == QLatin1String(text)) b->click();
            }
        };
    };
    // Each row is an alert, an action on its box and the code expected back: Esc and closing the
    // window give cancelled even with three buttons, and Return presses the default button.
    const Case cases[] = {
        {"Esc", &rate, [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); }, kAlertCancelledReturn},
        {"window closed", &rate, [](QMessageBox* box) { box->close(); }, kAlertCancelledReturn},
        {"Esc on a single button", &ok, [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); }, kAlertCancelledReturn},
        {"No, thanks", &rate, clickNamed("No, thanks"), kAlertAlternateReturn},
        {"Remind me later", &rate, clickNamed("Remind me later"), kAlertOtherReturn},
        {"Rate it now", &rate, clickNamed("Rate it now"), kAlertDefaultReturn},
        {"Return", &rate, [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); }, kAlertDefaultReturn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<int> result;
        // The sheet form does not block; the answer arrives only through the callback, hence the
        // wait on result below.
        qt->beginAlertSheet(nullptr, *c.alert, [&](int r) { result = r; });
        QMessageBox* box = shownAlert();
        ASSERT_NE(box, nullptr);
        c.act(box);
        ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 5000));
        EXPECT_EQ(*result, c.result);
    }
    // The modal form answers the same way.
    QTimer::singleShot(0, [] { QTest::keyClick(shownAlert(), Qt::Key_Escape); });
    EXPECT_EQ(qt->runAlert(nullptr, rate), kAlertCancelledReturn);
}

// File names are shown as they are written, never read as markup.
TEST(QtAlerts, TextsArePlainText) {
    const std::unique_ptr<DialogService> qt = makeQtDialogService();
    AlertSpec alert;
    alert.messageText = QStringLiteral("<b>not bold</b>.jpg");
    alert.informativeText = QStringLiteral("\"<i>x</i>.jpg\": not a regular file");
    std::optional<int> result;
    qt->beginAlertSheet(nullptr, alert, [&](int r) { result = r; });
    QMessageBox* box = shownAlert();
    ASSERT_NE(box, nullptr);
    QStringList shown;
    // Labels with no text, such as an icon label, are skipped; every label that shows text must be
    // plain so "<b>" appears literally.
    for (const QLabel* label : box->findChildren<QLabel*>()) {
        if (label->text().isEmpty()) continue;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        shown << label->text();
    }
    EXPECT_TRUE(shown.contains(alert.messageText));
    EXPECT_TRUE(shown.contains(alert.informativeText));
    // The alert is answered and its callback awaited so that no visible box is left for a later
    // test's shownAlert to find.
    box->buttons().first()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 5000));
}

TEST(SavePanel, NameOfAnotherTypeGetsTheAllowedExtension) {
    struct Case { const char* typed; QStringList allowed; const char* saved; };
    // Example: "pano.jpg" with only png allowed keeps its own suffix and gains ".png"; "pano.PNG"
    // counts as png already; a dot in a folder name is not an extension; an empty allowed list
    // leaves the name alone.
    for (const Case& c : {Case{"pano.png", {"png"}, "pano.png"}, Case{"pano.PNG", {"png"}, "pano.PNG"},
                          Case{"pano", {"png"}, "pano.png"}, Case{"my.pano", {"tif"}, "my.pano.tif"},
                          Case{"pano.jpg", {"png"}, "pano.jpg.png"}, Case{"sub.dir/pano", {"gif"}, "sub.dir/pano.gif"},
                          Case{"pano.jpg", {}, "pano.jpg"}}) {
        EXPECT_EQ(withAllowedFileType(QString::fromUtf8(c.typed), c.allowed), QString::fromUtf8(c.saved)) << c.typed;
    }
}

TEST(Localization, MissingTranslationGivesTheEnglishKey) {
    EXPECT_EQ(l10n::localized("Need more pictures."), QStringLiteral("Need more pictures."));
    // Keys are looked up as UTF-8: a name with accents comes back whole.
    const QString accented = QString::fromUtf8("\xC3\x84rger \xE5\x86\x99\xE7\x9C\x9F");
    // Without a translation, a non-ASCII key comes back unchanged rather than altered by the
    // lookup.
    EXPECT_EQ(l10n::localized(accented), accented);
    // The empty key (the worker's "idle" status) gives the empty text.
    const QString empty = l10n::localized(QStringLiteral(""));
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.size(), 0);
}

TEST(UserDefaults, BooleansPersistAcrossInstances) {
    testsupport::TempDir dir;
    const QString file = QString::fromStdString(dir.file("settings.ini"));
    UserDefaults& defaults = UserDefaults::standard();
    // The shared instance is pointed at a temporary file here and back to none at the end, so
    // later tests never write into the removed folder.
    defaults.useFile(file);
    EXPECT_FALSE(defaults.boolForKey("RateSeamline1"));   // missing reads false
    defaults.setBool(true, "RateSeamline1");
    defaults.synchronize();
    // A separate QSettings on the same file shows the value reached the disk after synchronize,
    // not just the in-memory copy.
    EXPECT_TRUE(QSettings(file, QSettings::IniFormat).value("RateSeamline1").toBool());   // on disk at once
    defaults.useFile({});
}

}  // namespace
