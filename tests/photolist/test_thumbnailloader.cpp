#include "imageio/photoreader.h"
#include "photolist/photofixtures.h"
#include "photolist/thumbnailloader.h"
#include "platform/imagetypes.h"
#include "support/metadatafixtures.h"
#include "support/testsupport.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sys/stat.h>

namespace {

using photofixtures::q;
using photofixtures::writePhoto;

const QSize kBox(156, 109);

QColor meanColor(const QImage& image) {
    qint64 r = 0, g = 0, b = 0;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb p = rgb.pixel(x, y);
            r += qRed(p), g += qGreen(p), b += qBlue(p);
        }
    }
    const qint64 n = qint64(rgb.width()) * rgb.height();
    return QColor(int(r / n), int(g / n), int(b / n));
}

int colorDistance(QColor a, QColor b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// What each file of the shared hostile set gives as a thumbnail.
TEST(ReadThumbnail, HostileFilesGiveUprightThumbnailsOrNothing) {
    SKIP_WITHOUT_SHARED("badinputs/single");
    auto read = [](const char* name) {
        return ThumbnailLoader::readThumbnail(q(testsupport::sharedPath("badinputs/single").string() + "/" + name), kBox);
    };
    const QImage reference = read("PHOTO.JPG");   // base.jpg, 667 x 375
    ASSERT_EQ(reference.size(), QSize(156, 87));
    const QColor referenceMean = meanColor(reference);

    struct Case {
        const char* name;
        std::optional<QSize> size;    // nothing: unreadable, no image
        bool sameColoursAsBase = false;
    };
    const std::vector<Case> cases = {
        {"empty.jpg", std::nullopt},
        {"not-an-image.jpg", std::nullopt},
        {"truncated-idat.png", std::nullopt},
        {"bad-crc.png", std::nullopt},
        {"folder.jpg", std::nullopt},
        // Refused from the header, before anything large is allocated.
        {"huge-60000x60000.png", std::nullopt},
        {"huge-60000x60000.jpg", std::nullopt},
        {"huge-2pow31x1.tif", std::nullopt},
        {"bomb-20000x20000-1bit.png", std::nullopt},
        // The content decides, not the name.
        {"really-a-png.jpg", QSize(156, 87), true},
        {"photo.jpeg", QSize(156, 87), true},
        {"photo.tiff", QSize(156, 87), true},
        {"photo.webp", QSize(156, 87), true},
        {"progressive.jpg", QSize(156, 87), true},
        {"name with spaces.jpg", QSize(156, 87), true},
        {"Ärger 写真.jpg", QSize(156, 87), true},
        // 16 bits per channel and CMYK come out in the right colours, not white, black or inverted.
        {"deep-16bit.png", QSize(156, 87), true},
        {"deep-16bit.tif", QSize(156, 87), true},
        {"cmyk.jpg", QSize(156, 87), true},
        // Stored turned, with EXIF orientation 6: shown upright (700 x 464).
        {"exif-orientation-6.jpg", QSize(156, 103)},
        {"exif-broken.jpg", QSize(156, 103)},
        {"multipage.tif", QSize(156, 103)},   // the largest page (400 x 265), which the stitch reads
        // Never enlarged, and never 0 pixels high.
        {"tiny-1x1.png", QSize(1, 1)},
        {"thin-4000x2.png", QSize(156, 1)},
        {"grey-alpha.png", QSize(156, 87)},
        {"rgba-transparent.png", QSize(156, 87)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image = read(c.name);
        if (!c.size) {
            EXPECT_TRUE(image.isNull());
            continue;
        }
        EXPECT_EQ(image.size(), *c.size);
        if (!image.isNull() && c.sameColoursAsBase) {
            EXPECT_LE(colorDistance(meanColor(image), referenceMean), 6);
        }
    }
}

TEST(ReadThumbnail, NamedPipeIsRefusedWithoutBlocking) {
    testsupport::TempDir dir;
    const std::string pipe = dir.file("pipe.jpg");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Opening a pipe for reading would block until a writer came; this returns.
    EXPECT_TRUE(ThumbnailLoader::readThumbnail(q(pipe), kBox).isNull());
    EXPECT_TRUE(ThumbnailLoader::readThumbnail(q(dir.file("missing.jpg")), kBox).isNull());
    writePhoto(dir.file("ok.jpg"), QSize(40, 30));
    EXPECT_TRUE(ThumbnailLoader::readThumbnail(q(dir.file("ok.jpg")), QSize(0, 109)).isNull());
    EXPECT_EQ(ThumbnailLoader::readThumbnail(q(dir.file("ok.jpg")), kBox).size(), QSize(40, 30));
}

TEST(ThumbnailLoader, CachesByFileVersionAndDropsCancelledWork) {
    testsupport::TempDir dir;
    const QString a = q(dir.file("a.jpg")), b = q(dir.file("b.jpg"));
    writePhoto(a.toStdString(), QSize(320, 160));
    writePhoto(b.toStdString(), QSize(320, 160));

    std::optional<QSignalSpy> ready;
    {
        ThumbnailLoader loader;
        ready.emplace(&loader, &ThumbnailLoader::thumbnailReady);
        EXPECT_FALSE(loader.thumbnail(a, kBox).has_value());
        EXPECT_FALSE(loader.thumbnail(a, kBox).has_value());   // asked twice, decoded once
        EXPECT_EQ(loader.pendingCount(), 1);
        ASSERT_TRUE(ready->wait(5000));
        EXPECT_EQ(ready->count(), 1);
        EXPECT_EQ(ready->at(0).at(0).toString(), a);

        const std::optional<QImage> cached = loader.thumbnail(a, kBox);
        ASSERT_TRUE(cached.has_value());
        EXPECT_EQ(cached->size(), QSize(156, 78));
        EXPECT_FALSE(loader.thumbnail(a, QSize(78, 54)).has_value());   // another box is another thumbnail

        // A new version of the file (other size and time) is decoded again.
        writePhoto(a.toStdString(), QSize(100, 100));
        photofixtures::touchLater(a.toStdString());   // and a later modification time
        ready->clear();
        EXPECT_FALSE(loader.thumbnail(a, kBox).has_value());
        EXPECT_FALSE(loader.thumbnail(b, kBox).has_value());
        loader.keepOnly({a});   // b was removed from the list
        EXPECT_EQ(loader.pendingCount(), 1);
        for (int i = 0; i < 100 && loader.pendingCount() > 0; ++i) ready->wait(50);
        ASSERT_EQ(loader.pendingCount(), 0);
        ASSERT_EQ(loader.thumbnail(a, kBox).value_or(QImage()).size(), QSize(100, 100));

        // Whatever b's worker got to do, its result is delivered now and must
        // be dropped: neither announced nor cached.
        loader.waitForDecodes();
        QCoreApplication::sendPostedEvents();
        for (const QList<QVariant>& signal : std::as_const(*ready)) EXPECT_NE(signal.at(0).toString(), b);
        EXPECT_FALSE(loader.thumbnail(b, kBox).has_value()) << "b was cancelled and must not be cached";
    }
}

// A pipe, a folder or a file that cannot be opened gives no thumbnail; that
// is recorded for the file as it is, so rebuilds do not try it again and
// again, while a new version of the file is tried anew.
TEST(ThumbnailLoader, FailuresAreKeptPerFileVersion) {
    testsupport::TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("pipe.jpg").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.path() / "folder.jpg");
    photofixtures::writeText(dir.file("text.jpg"), "not a photo");
    writePhoto(dir.file("locked.jpg"), QSize(40, 30));
    ::chmod(dir.file("locked.jpg").c_str(), 0);
    QStringList names{q(dir.file("pipe.jpg")), q(dir.file("folder.jpg")), q(dir.file("text.jpg")),
                      q(dir.file("missing.jpg"))};

    testsupport::WithoutFileAccessOverride asUser;   // before the loader starts its threads
    if (asUser.active()) names << q(dir.file("locked.jpg"));
    ThumbnailLoader loader;
    for (const QString& name : names) EXPECT_FALSE(loader.thumbnail(name, kBox).has_value());
    ASSERT_TRUE(QTest::qWaitFor([&] { return loader.pendingCount() == 0; }, 5000));
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const std::optional<QImage> again = loader.thumbnail(name, kBox);
        ASSERT_TRUE(again.has_value()) << "decoded again instead of remembered";
        EXPECT_TRUE(again->isNull());
    }
    EXPECT_EQ(loader.pendingCount(), 0);

    writePhoto(dir.file("text.jpg"), QSize(40, 30));
    photofixtures::touchLater(dir.file("text.jpg"));
    EXPECT_FALSE(loader.thumbnail(q(dir.file("text.jpg")), kBox).has_value());
    ASSERT_TRUE(QTest::qWaitFor([&] { return loader.pendingCount() == 0; }, 5000));
    EXPECT_EQ(loader.thumbnail(q(dir.file("text.jpg")), kBox).value_or(QImage()).size(), QSize(40, 30));
}

// Every type the import accepts gives a thumbnail and a photo the engine
// reads; Qt has no reader for some (JPEG 2000, Sun raster), and those come
// from the engine's decoder.
TEST(ReadThumbnail, EveryImportTypeGivesAThumbnailAndAPhoto) {
    testsupport::TempDir dir;
    cv::Mat image(120, 160, CV_8UC3, cv::Scalar(40, 120, 220));   // BGR: orange
    cv::rectangle(image, cv::Rect(0, 0, 80, 60), cv::Scalar(20, 220, 90), cv::FILLED);
    // OpenCV picks its encoder by extension; a few names it does not know.
    const std::map<QString, std::string> writtenAs{{"jfif", "jpg"}, {"jpf", "jp2"}};
    for (const QString& type : imageFileTypes()) {
        SCOPED_TRACE(type.toStdString());
        const std::string encoder = writtenAs.count(type) ? writtenAs.at(type) : type.toStdString();
        const bool grey = type == "pgm" || type == "pbm";
        cv::Mat source = image;
        if (grey) cv::cvtColor(image, source, cv::COLOR_BGR2GRAY);
        std::vector<uchar> bytes;
        ASSERT_TRUE(cv::imencode("." + encoder, source, bytes));
        const std::string path = dir.file("photo." + type.toStdString());
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));

        EXPECT_EQ(readPhoto(path).size(), cv::Size(160, 120));
        const QImage thumbnail = ThumbnailLoader::readThumbnail(q(path), kBox);
        ASSERT_EQ(thumbnail.size(), QSize(160, 120).scaled(kBox, Qt::KeepAspectRatio));
        if (grey) continue;
        // The corner is green, the rest orange: not swapped, not turned.
        const QColor corner = thumbnail.pixelColor(10, 10), rest = thumbnail.pixelColor(130, 90);
        EXPECT_GT(corner.green(), 180) << corner.name().toStdString();
        EXPECT_GT(rest.red(), 180) << rest.name().toStdString();
    }
}

}  // namespace

namespace {

// A phone's Display P3 photo shows in the screen's (sRGB) colours, as its
// sRGB original would; without its profile it would look more saturated.
TEST(ReadThumbnail, ProfiledPhotoIsShownInDisplayColours) {
    testsupport::TempDir dir;
    const cv::Mat srgb(90, 120, CV_8UC3, cv::Scalar(40, 160, 200));
    const std::string path = dir.file("p3.jpg");
    cv::imwrite(path, metadatafixtures::srgbToDisplayP3(srgb), {cv::IMWRITE_JPEG_QUALITY, 100});
    metadatafixtures::writeIccProfile(path, metadatafixtures::displayP3Profile());
    const QColor shown = meanColor(ThumbnailLoader::readThumbnail(q(path), kBox));
    EXPECT_NEAR(shown.red(), 200, 3);
    EXPECT_NEAR(shown.green(), 160, 3);
    EXPECT_NEAR(shown.blue(), 40, 3);
}

}  // namespace
