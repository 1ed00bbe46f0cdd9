/*
 * Checks the app's bundled look and text. Each named image must load as a double-resolution pixmap
 * with the logical size the layout expects, and the window icon must carry three sizes with
 * transparent corners. The palette must be dark with a highlight equal to the slider's filled
 * colour, while the style sheet leaves sliders and scroll bars to the style. The German
 * translation must load from resources and be picked up from the default locale. The translation
 * test changes process-wide state and undoes it before it ends.
 */
#include "platform/localization.h"
#include "shell/artwork.h"
#include "shell/myslidercell.h"
#include "shell/theme.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

#include <gtest/gtest.h>

namespace {

// Each image is stored at twice its logical size, so with a device pixel ratio of 2 a 720×480
// bitmap reports 360×240 device-independent pixels.
TEST(Artwork, EveryNamedImageIsDrawnAtTwiceItsSize) {
    struct Case { const char* name; QSize logical; };
    for (const Case& c : {Case{artwork::kDropHint, {360, 240}}, Case{artwork::kDropHintPressed, {360, 240}},
                          Case{artwork::kZoomActualSize, {24, 24}}, Case{artwork::kZoomToFit, {24, 24}}}) {
        const QPixmap image = artwork::imageNamed(QString::fromLatin1(c.name));
        ASSERT_FALSE(image.isNull()) << c.name;
        EXPECT_EQ(image.devicePixelRatio(), 2.0);
        EXPECT_EQ(image.deviceIndependentSize().toSize(), c.logical) << c.name;
    }
    // The zoom names are checked as literal resource file names, so renaming either file breaks
    // this test.
    EXPECT_EQ(QString(artwork::kZoomActualSize), QStringLiteral("bt-100%@2x.png"));
    EXPECT_EQ(QString(artwork::kZoomToFit), QStringLiteral("bt-ajust@2x.png"));
    // Comparing the decoded images catches two names that map to the same file.
    EXPECT_NE(artwork::imageNamed(artwork::kDropHint).toImage(), artwork::imageNamed(artwork::kDropHintPressed).toImage());
    EXPECT_NE(artwork::imageNamed(artwork::kZoomActualSize).toImage(), artwork::imageNamed(artwork::kZoomToFit).toImage());
    // An unknown name gives a null pixmap rather than failing.
    EXPECT_TRUE(artwork::imageNamed(QStringLiteral("nothing.png")).isNull());
}

// The window icon is the desktop's, rendered from data/seamline.svg at build time.
TEST(Artwork, TheWindowIconIsTheInstalledIconAtItsSizes) {
    const QIcon icon = artwork::applicationIcon();
    EXPECT_EQ(icon.availableSizes(), (QList<QSize>{{48, 48}, {128, 128}, {256, 256}}));
    const QImage large = icon.pixmap(256).toImage();
    // At 256×256 the corner pixel must be fully transparent while the centre at 128,128 is opaque.
    EXPECT_EQ(large.pixelColor(0, 0).alpha(), 0) << "rounded corners";
    EXPECT_EQ(large.pixelColor(128, 128).alpha(), 255);
}

TEST(Theme, PaletteMatchesTheDrawnControls) {
    const QPalette palette = theme::palette();
    // The highlight must equal the slider's filled colour, so selections and slider bars share one
    // colour.
    EXPECT_EQ(palette.color(QPalette::Highlight), MySliderCell::filledColor());
    EXPECT_LT(palette.color(QPalette::Window).lightness(), 60) << "a dark window";
    EXPECT_GT(palette.color(QPalette::WindowText).lightness(), 180);
    // Sliders and scroll bars are drawn by the custom style, and a style sheet rule for either
    // could take over their painting.
    EXPECT_FALSE(theme::styleSheet().contains(QStringLiteral("QSlider")));
    EXPECT_FALSE(theme::styleSheet().contains(QStringLiteral("QScrollBar")));
}

TEST(Translations, GermanIsBuiltInAndPickedByTheLocale) {
    QTranslator german;
    ASSERT_TRUE(german.load(QStringLiteral(":/i18n/seamline_de.qm")));
    EXPECT_EQ(german.translate(l10n::kContext, "Quit the app?"), QStringLiteral("App beenden?"));
    // Only checks that a translation exists, so this German wording may change freely.
    EXPECT_FALSE(german.translate(l10n::kContext, "Image is in processing. Please wait a moment.").isEmpty());

    // Saved for restoring at the end, because the default locale is process-wide and would leak
    // into later tests.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // installTranslations chooses by the default locale, so setDefault has to run first.
    l10n::installTranslations(*QCoreApplication::instance());
    EXPECT_EQ(l10n::localized("Rate it now"), QStringLiteral("Jetzt bewerten"));
    // The installed translators are found as children of the application object, and each is
    // removed and deleted so later lookups fall back to the source text.
    for (QTranslator* t : QCoreApplication::instance()->findChildren<QTranslator*>()) {
        QCoreApplication::removeTranslator(t);
        delete t;
    }
    QLocale::setDefault(previous);
    EXPECT_EQ(l10n::localized("Rate it now"), QStringLiteral("Rate it now"));
}

}  // namespace
