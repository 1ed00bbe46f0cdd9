#include "engine/photoformats.h"
#include "platform/dialogs.h"
#include "platform/imagetypes.h"
#include "platform/localization.h"
#include "platform/userdefaults.h"
#include "support/testsupport.h"

#include <QSettings>

#include <gtest/gtest.h>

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
    EXPECT_EQ(types.size(), qsizetype(kPhotoFileExtensions.size()));
}

TEST(ImageFileTypes, SuffixTestIgnoresCase) {
    struct Case { const char* path; bool accepted; };
    for (const Case& c : {Case{"/a/IMG_0001.JPG", true}, Case{"/a/photojpg", true}, Case{"/a/b.Tiff", true},
                          Case{"/a/notes.txt", false}, Case{"/a/anim.gif", false}}) {
        EXPECT_EQ(hasImageFileType(QString::fromUtf8(c.path)), c.accepted) << c.path;
    }
}

TEST(SavePanel, NameOfAnotherTypeGetsTheAllowedExtension) {
    struct Case { const char* typed; QStringList allowed; const char* saved; };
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
    defaults.useFile(file);
    EXPECT_FALSE(defaults.boolForKey("RateSeamline1"));   // missing reads false
    defaults.setBool(true, "RateSeamline1");
    defaults.synchronize();
    EXPECT_TRUE(QSettings(file, QSettings::IniFormat).value("RateSeamline1").toBool());   // on disk at once
    defaults.useFile({});
}

}  // namespace
