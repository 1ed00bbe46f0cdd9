#include "platform/dialogs.h"
#include "platform/imagetypes.h"
#include "platform/localization.h"
#include "platform/userdefaults.h"
#include "support/testsupport.h"

#include <QImageReader>
#include <QSettings>

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

namespace {

TEST(ImageFileTypes, ListsLowerCaseTypesBothReadersDecode) {
    const QStringList types = imageFileTypes();
    for (const char* required : {"jpg", "jpeg", "png", "bmp", "tif", "tiff", "webp"})
        EXPECT_TRUE(types.contains(QString::fromLatin1(required))) << required;
    EXPECT_FALSE(types.contains("gif")) << "OpenCV cannot read GIF";

    testsupport::TempDir dir;
    const cv::Mat image(24, 32, CV_8UC3, cv::Scalar(40, 120, 200));
    for (const QString& t : types) {
        SCOPED_TRACE(t.toStdString());
        EXPECT_EQ(t, t.toLower());
        const std::string path = dir.file("probe." + t.toStdString());
        ASSERT_TRUE(cv::imwrite(path, image));
        EXPECT_EQ(cv::imread(path).size(), image.size());
        EXPECT_EQ(QImageReader(QString::fromStdString(path)).read().size(), QSize(32, 24));
    }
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
    EXPECT_EQ(l10n::localized(QStringLiteral("")), QString());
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
