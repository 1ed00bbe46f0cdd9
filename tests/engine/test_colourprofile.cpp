// Colour profiles: which ones are usable, bringing photos into one colour
// space, and stitching photos that carry Display P3.

#include "cli/samplescene.h"
#include "imageio/colourprofile.h"
#include "imageio/metadata.h"
#include "imageio/photoreader.h"
#include "stitch/messages.h"
#include "stitch/panoramaengine.h"
#include "support/metadatafixtures.h"
#include "support/testsupport.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <lcms2.h>

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace mf = metadatafixtures;

namespace {

// Uses lcms's two-pass save: the first call, with no buffer, only sets size, and the second writes
// that many bytes. The handle is closed here, so a caller hands its profile over and must not use
// it afterwards.
IccProfile saved(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    IccProfile bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// A grey profile with gamma 2.2; the profile keeps its own copy of the curve.
IccProfile greyProfile() {
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    const IccProfile bytes = saved(cmsCreateGrayProfile(cmsD50_xyY(), gamma));
    cmsFreeToneCurve(gamma);
    return bytes;
}

// The largest absolute difference of any single element over all channels. For example, one pixel
// off by 3 in one channel and by 1 elsewhere gives 3. Both images need the same size and type.
double maxDifference(const cv::Mat& a, const cv::Mat& b) {
    return cv::norm(a, b, cv::NORM_INF);
}

// For each pixel, the largest of B, G and R minus the smallest, averaged over the image; a fourth
// channel is split off but never read. A neutral pixel scores 0, and (10, 200, 50) scores 190.
double colourfulness(const cv::Mat& bgra) {
    std::vector<cv::Mat> channels;
    cv::split(bgra, channels);
    const cv::Mat highest = cv::max(cv::max(channels[0], channels[1]), channels[2]);
    const cv::Mat lowest = cv::min(cv::min(channels[0], channels[1]), channels[2]);
    return cv::mean(highest - lowest)[0];
}

// An RGB profile that colours can be converted from but not into: its
// three colorants are one colour, so its matrix has no inverse (a profile
// made for reading a device only behaves alike).
IccProfile inputOnlyProfile() {
    // Starts from lcms's built-in sRGB, so every tag other than the three colorants stays as in a
    // working profile.
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    const cmsCIEXYZ one{0.4, 0.3, 0.2};
    for (cmsTagSignature tag : {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag})
        cmsWriteTag(profile, tag, &one);
    return saved(profile);
}

// Each case runs checkedIccProfile and expects either the very bytes it was given or an empty
// profile, and a note only where the case names one.
TEST(ColourProfiles, OnlyProfilesThatDescribeThePixelsAreUsed) {
    const IccProfile p3 = mf::displayP3Profile();
    const IccProfile grey = greyProfile();
    struct Case {
        const char* what;
        IccProfile profile;
        bool kept;
        const char* note;
        // Defaults to Unknown, so a profile is judged on its own; only the explicit Grey and
        // Colour cases test the fit against the pixels.
        StoredColours pixels = StoredColours::Unknown;
    };
    // The cut-short case keeps the first 200 bytes of the P3 profile. The too-large case is one
    // byte over kMaxIccProfileBytes, and its note shows it is rejected for size. The input-only
    // profile is still kept here; only panoramaProfileFor turns it away.
    for (const Case& c : {Case{"Display P3", p3, true, ""},
                          Case{"grey", grey, true, ""},
                          Case{"grey on grey pixels", grey, true, "", StoredColours::Grey},
                          Case{"grey on colour pixels", grey, false, "grey colour profile on a colour photo",
                               StoredColours::Colour},
                          Case{"Display P3 on colour pixels", p3, true, "", StoredColours::Colour},
                          Case{"only into the connection space", inputOnlyProfile(), true, ""},
                          Case{"none", {}, false, ""},
                          Case{"cut short", IccProfile(p3.begin(), p3.begin() + 200), false, "damaged colour profile"},
                          Case{"Lab", saved(cmsCreateLab4Profile(nullptr)), false, "colour profile not for RGB or grey"},
                          Case{"too large", IccProfile(kMaxIccProfileBytes + 1, 0), false, "colour profile too large"}}) {
        SCOPED_TRACE(c.what);
        std::string note;
        const IccProfile checked = checkedIccProfile(c.profile, "photo.jpg", &note, c.pixels);
        // A kept profile must come back byte for byte, a rejected one as empty.
        EXPECT_EQ(checked, c.kept ? c.profile : IccProfile{});
        // *c.note is the first character, so an empty note expects no note at all; otherwise the
        // file name leads and ", colours taken as sRGB" ends it.
        EXPECT_EQ(note, *c.note ? std::string("photo.jpg: ") + c.note + ", colours taken as sRGB" : "");
    }
    // An empty profile stands for sRGB, so an embedded sRGB and no profile compare as the same
    // colours.
    EXPECT_TRUE(sameColours(saved(cmsCreate_sRGBProfile()), {})) << "an embedded sRGB is no profile at all";
    EXPECT_FALSE(sameColours(p3, {}));
}

TEST(ColourProfiles, PhotosAreBroughtToTheFirstPhotosProfile) {
    // One rendered frame at 160 by 120, re-encoded as Display P3 values below.
    const cv::Mat srgb = samplescene::render(1, {160, 120}).front().image;
    const cv::Mat p3 = mf::srgbToDisplayP3(srgb);
    // Without this gap the cases below could not tell a conversion from none.
    ASSERT_GT(maxDifference(srgb, p3), 10) << "the two encodings differ";
    const IccProfile p3Profile = mf::displayP3Profile();
    const IccProfile grey = greyProfile();
    cv::Mat greyPhoto;
    // BGR to grey and back gives three equal channels, the neutral picture a grey profile can
    // describe.
    cv::cvtColor(srgb, greyPhoto, cv::COLOR_BGR2GRAY);
    cv::cvtColor(greyPhoto, greyPhoto, cv::COLOR_GRAY2BGR);

    struct Case {
        const char* what;
        std::vector<cv::Mat> images;
        std::vector<IccProfile> profiles;
        IccProfile result;
        std::vector<cv::Mat> expected;   // within two levels; an empty one: still neutral grey
        bool untouched;                  // the very same buffers come back
    };
    for (const Case& c : {
             // When all profiles agree nothing is converted, so the same buffers are expected
             // back. In the other cases the second photo is brought into the first photo's space,
             // or into sRGB when the first is grey.
             Case{"all Display P3", {p3, p3}, {p3Profile, p3Profile}, p3Profile, {p3, p3}, true},
             Case{"first sRGB", {srgb, p3}, {{}, p3Profile}, {}, {srgb, srgb}, false},
             Case{"first Display P3", {p3, srgb}, {p3Profile, {}}, p3Profile, {p3, p3}, false},
             Case{"first grey leads to sRGB", {greyPhoto, srgb}, {grey, {}}, {}, {cv::Mat(), srgb}, false},
         }) {
        SCOPED_TRACE(c.what);
        std::vector<cv::Mat> images;
        // Clones, so in-place conversion leaves the case's images intact for the comparison on the
        // next lines.
        for (const cv::Mat& m : c.images) images.push_back(m.clone());
        // Data pointers taken before the call; the untouched case expects them unchanged, meaning
        // no new allocation. Every case holds exactly two images.
        const std::vector<uchar*> buffers{images[0].data, images[1].data};
        EXPECT_EQ(matchColourProfiles(images, c.profiles), c.result);
        for (size_t i = 0; i < images.size(); ++i) {
            if (c.expected[i].empty()) {
                std::vector<cv::Mat> bgr;
                cv::split(images[i], bgr);
                // Blue and red within one level: the converted grey photo is still neutral.
                EXPECT_LE(maxDifference(bgr[0], bgr[2]), 1) << i;
                // Read through the gamma-2.2 curve into sRGB, its levels must move by more than
                // two.
                EXPECT_GT(maxDifference(images[i], c.images[i]), 2) << "converted from its grey curve";
                continue;
            }
            // Two levels allow for rounding in the conversion.
            EXPECT_LE(maxDifference(images[i], c.expected[i]), 2) << i;
            if (c.untouched) {
                EXPECT_EQ(images[i].data, buffers[i]);
            }
        }
    }
}

// The panorama is made in the first photo's profile, unless colours cannot
// be converted into it: then in sRGB, with a note.
TEST(ColourProfiles, APanoramaIsMadeOnlyInAProfileColoursCanBeConvertedInto) {
    // One note string is shared by the three calls, so each check reads what it holds after that
    // call.
    std::string note;
    EXPECT_EQ(panoramaProfileFor(mf::displayP3Profile(), "a.jpg", &note), mf::displayP3Profile());
    EXPECT_EQ(note, "");
    EXPECT_EQ(panoramaProfileFor(greyProfile(), "a.jpg", &note), IccProfile{});
    EXPECT_EQ(note, "") << "grey photos lead to sRGB without a word";
    EXPECT_EQ(panoramaProfileFor(inputOnlyProfile(), "a.jpg", &note), IccProfile{});
    EXPECT_EQ(note, "a.jpg: colours cannot be converted into its colour profile, panorama made in sRGB");
}

// What the header says of the pixels decides whether a profile fits them:
// a grey profile on a colour JPEG is ignored, on a grey one it is kept.
TEST(ColourProfiles, AGreyProfileOnAColourPhotoIsIgnoredWithANote) {
    testsupport::TempDir dir;
    const cv::Mat colour = samplescene::render(1, {160, 120}).front().image;
    cv::Mat grey;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    // The grey picture is written single-channel, so the file's header declares grey pixels; the
    // colour one has three channels.
    struct Case { const char* file; cv::Mat pixels; bool kept; };
    for (const Case& c : {Case{"colour.jpg", colour, false}, Case{"grey.jpg", grey, true},
                          Case{"colour.png", colour, false}, Case{"grey.png", grey, true}}) {
        SCOPED_TRACE(c.file);
        const std::string path = dir.file(c.file);
        ASSERT_TRUE(cv::imwrite(path, c.pixels));
        // The profile is added after imwrite, so only the metadata differs from the plain file.
        mf::writeIccProfile(path, greyProfile());
        Photo photo = readPhotoFile(path);
        describePhoto(photo);
        EXPECT_EQ(photo.profile.empty(), !c.kept);
        // The note names the full path, not just the file name.
        EXPECT_EQ(photo.note, c.kept ? "" : path + ": grey colour profile on a colour photo, colours taken as sRGB");
    }
}

// From the first three photos of the shared flower set, each encoded as Display P3 values twice: a
// plain file with no profile and a tagged copy that adds the Display P3 profile.
class DisplayP3Stitch : public ::testing::Test {
protected:
    void SetUp() override {
        m_srgb = testsupport::photoSet("flower");
        if (m_srgb.size() < 3) GTEST_SKIP() << "../shared/photos/flower is not available";
        m_srgb.resize(3);
        for (size_t i = 0; i < m_srgb.size(); ++i) {
            const cv::Mat p3 = mf::srgbToDisplayP3(cv::imread(m_srgb[i]));
            const std::string plain = m_dir.file("plain" + std::to_string(i) + ".jpg");
            const std::string tagged = m_dir.file("p3_" + std::to_string(i) + ".jpg");
            ASSERT_TRUE(cv::imwrite(plain, p3, {cv::IMWRITE_JPEG_QUALITY, 95}));
            // Copied before the profile is written, so plain and tagged hold the same JPEG pixel
            // data.
            std::filesystem::copy_file(plain, tagged);
            mf::writeIccProfile(tagged, mf::displayP3Profile());
            m_p3Plain.push_back(plain);
            m_p3Tagged.push_back(tagged);
        }
    }

    struct Result {
        cv::Mat image;
        PanoramaInfo info;
    };
    // The callback captures engine by reference and reads its outcome only when it runs, during
    // stitchImages.
    static Result stitch(const std::vector<std::string>& paths) {
        Result r;
        PanoramaEngine engine([&](cv::Mat image) {
            r.image = image;
            r.info = engine.outcome().info;
        });
        // EXPECT rather than ASSERT in a helper: a failed stitch leaves an empty image, which the
        // callers' ASSERT_FALSE catches.
        EXPECT_EQ(engine.stitchImages(paths), nullptr);
        return r;
    }

    testsupport::TempDir m_dir;
    std::vector<std::string> m_srgb, m_p3Plain, m_p3Tagged;
};

TEST_F(DisplayP3Stitch, SameProfileStitchesTheValuesAsTheyAreAndCarriesIt) {
    const Result tagged = stitch(m_p3Tagged);
    const Result plain = stitch(m_p3Plain);
    ASSERT_FALSE(tagged.image.empty());
    ASSERT_EQ(tagged.image.size(), plain.image.size());
    // Identical to the last level: when every photo agrees, values pass through the stitch
    // unconverted.
    EXPECT_EQ(cv::norm(tagged.image, plain.image, cv::NORM_INF), 0) << "no conversion when all agree";
    EXPECT_EQ(tagged.info.iccProfile, mf::displayP3Profile());
    EXPECT_TRUE(plain.info.iccProfile.empty());

    // The saved panorama carries it.
    std::vector<uchar> png;
    cv::imencode(".png", tagged.image, png);
    // The PNG is encoded first and its metadata, profile included, is then embedded into the
    // encoded bytes.
    ASSERT_TRUE(PanoramaMetadata::forDisplay(tagged.info, tagged.image.size()).embedInto(png));
    const std::string path = m_dir.file("pano.png");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    EXPECT_EQ(mf::readBack(path).icc, mf::displayP3Profile());
}

TEST_F(DisplayP3Stitch, MixedProfilesAreConvertedToTheFirst) {
    // An sRGB photo first, then two in Display P3: those two are brought back
    // to sRGB, so the panorama's colours are the sRGB set's.
    const Result mixed = stitch({m_srgb[0], m_p3Tagged[1], m_p3Tagged[2]});
    // The same P3 values without a profile are read as sRGB, so nothing converts them back.
    const Result unconverted = stitch({m_srgb[0], m_p3Plain[1], m_p3Plain[2]});
    const Result reference = stitch(m_srgb);
    ASSERT_FALSE(mixed.image.empty());
    EXPECT_TRUE(mixed.info.iccProfile.empty());
    // Display P3 numbers are tamer than sRGB's for the same colours, so the
    // mean colourfulness (largest channel minus smallest) tells them apart.
    EXPECT_NEAR(colourfulness(mixed.image), colourfulness(reference.image), 0.5);
    // With a gap above 2 against a tolerance of 0.5, a conversion that did not happen could not
    // pass the check above.
    EXPECT_GT(std::abs(colourfulness(unconverted.image) - colourfulness(reference.image)), 2.0)
        << "the check would see a missing conversion";
}

// A first photo whose profile colours cannot be converted into: the
// panorama is made in sRGB, with a note, where the stitch used to fail.
TEST(ColourProfileStitch, AnInputOnlyProfileOnTheFirstPhotoFallsBackToSRGB) {
    testsupport::TempDir dir;
    std::vector<std::string> photos = samplescene::write(dir.file("sample"));
    photos.resize(3);
    // The first photo's profile can be converted from but not into; the second carries Display P3
    // and the third none.
    mf::writeIccProfile(photos[0], inputOnlyProfile());
    mf::writeIccProfile(photos[1], mf::displayP3Profile());
    PanoramaInfo info;
    PanoramaEngine engine([&](cv::Mat) { info = engine.outcome().info; });
    ASSERT_EQ(engine.stitchImages(photos), nullptr) << failureReason(engine.outcome());
    EXPECT_TRUE(info.iccProfile.empty());
    const std::string note = photos[0] + ": colours cannot be converted into its colour profile, panorama made in sRGB";
    // The note must be among the panorama's notes, naming the first photo's path.
    EXPECT_NE(std::find(info.notes.begin(), info.notes.end(), note), info.notes.end());
}

// Half a profile on the first photo takes out only the profile: the photo's
// other metadata, and so the panorama's, stay, sphere geometry and all.
TEST(ColourProfileStitch, HalfAProfileOnTheFirstPhotoDropsOnlyTheProfile) {
    testsupport::TempDir dir;
    std::vector<std::string> photos = samplescene::write(dir.file("sample"));
    photos.resize(2);
    // Camera tags go in before the profile segment is spliced in, so the photo carries both.
    mf::writeTags(photos[0], mf::cameraTags("Canon", "2024:05:01 10:00:00"));
    {
        const IccProfile p3 = mf::displayP3Profile();
        std::string jpeg;
        {
            std::ifstream in(photos[0], std::ios::binary);
            jpeg.assign(std::istreambuf_iterator<char>(in), {});
        }
        // "ICC_PROFILE", a NUL and two bytes of chunk numbering (14 bytes; the length is given so
        // the NUL is kept), then the first half of the P3 profile.
        const std::string payload = std::string("ICC_PROFILE\0\x01\x01", 14) +
                                    std::string(p3.begin(), p3.begin() + long(p3.size() / 2));
        // A JPEG segment length counts its own two bytes but not the marker.
        const size_t length = payload.size() + 2;
        // 0xFF 0xE2 is the APP2 marker, and the length follows high byte first.
        const std::string segment = std::string{char(0xFF), char(0xE2), char(length >> 8), char(length & 0xFF)} + payload;
        // Spliced in right after the first two bytes, the start-of-image marker, ahead of every
        // existing segment.
        std::ofstream(photos[0], std::ios::binary) << jpeg.substr(0, 2) << segment << jpeg.substr(2);
    }

    const PhotoMetadata read = PhotoMetadata::read(photos[0]);
    EXPECT_TRUE(read.hasTags());
    // Only the profile is left out: the tags stay readable, and the note says why.
    EXPECT_TRUE(read.iccProfile().empty());
    EXPECT_EQ(read.note(), photos[0] + ": damaged colour profile, left out");

    PanoramaInfo info;
    cv::Mat panorama;
    PanoramaEngine engine([&](cv::Mat image) {
        info = engine.outcome().info;
        panorama = image;
    });
    ASSERT_EQ(engine.stitchImages(photos), nullptr) << failureReason(engine.outcome());
    std::vector<uchar> jpeg;
    cv::Mat bgr;
    // The JPEG encoding is given three channels, so the alpha channel is dropped first.
    cv::cvtColor(panorama, bgr, cv::COLOR_BGRA2BGR);
    cv::imencode(".jpg", bgr, jpeg);
    // fromPhotos builds the panorama's metadata from the photos, so the first photo's Make must
    // survive alongside the sphere tags.
    ASSERT_TRUE(PanoramaMetadata::fromPhotos(info, panorama.size()).embedInto(jpeg));
    const std::string path = dir.file("pano.jpg");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
    const mf::ReadBack back = mf::readBack(path);
    EXPECT_EQ(back["Exif.Image.Make"], "Canon");
    EXPECT_TRUE(back.has("Xmp.GPano.ProjectionType"));
}

}  // namespace
