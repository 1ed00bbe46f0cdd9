// Colour profiles: which ones are usable, bringing photos into one colour
// space, and stitching photos that carry Display P3.

#include "cli/samplescene.h"
#include "imageio/colourprofile.h"
#include "imageio/metadata.h"
#include "stitch/panoramaengine.h"
#include "support/metadatafixtures.h"
#include "support/testsupport.h"

#include <opencv2/imgcodecs.hpp>

#include <lcms2.h>

#include <opencv2/core/utility.hpp>

#include <fstream>

namespace mf = metadatafixtures;

namespace {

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

double maxDifference(const cv::Mat& a, const cv::Mat& b) {
    return cv::norm(a, b, cv::NORM_INF);
}

double colourfulness(const cv::Mat& bgra) {
    std::vector<cv::Mat> channels;
    cv::split(bgra, channels);
    const cv::Mat highest = cv::max(cv::max(channels[0], channels[1]), channels[2]);
    const cv::Mat lowest = cv::min(cv::min(channels[0], channels[1]), channels[2]);
    return cv::mean(highest - lowest)[0];
}

TEST(ColourProfiles, OnlyProfilesThatDescribeThePixelsAreUsed) {
    const IccProfile p3 = mf::displayP3Profile();
    const IccProfile grey = greyProfile();
    struct Case { const char* what; IccProfile profile; bool kept; const char* note; };
    for (const Case& c : {Case{"Display P3", p3, true, ""},
                          Case{"grey", grey, true, ""},
                          Case{"none", {}, false, ""},
                          Case{"cut short", IccProfile(p3.begin(), p3.begin() + 200), false, "damaged colour profile"},
                          Case{"Lab", saved(cmsCreateLab4Profile(nullptr)), false, "colour profile not for RGB or grey"},
                          Case{"too large", IccProfile(kMaxIccProfileBytes + 1, 0), false, "colour profile too large"}}) {
        SCOPED_TRACE(c.what);
        std::string note;
        const IccProfile checked = checkedIccProfile(c.profile, "photo.jpg", &note);
        EXPECT_EQ(checked, c.kept ? c.profile : IccProfile{});
        EXPECT_EQ(note, *c.note ? std::string("photo.jpg: ") + c.note + ", colours taken as sRGB" : "");
    }
    EXPECT_TRUE(sameColours(saved(cmsCreate_sRGBProfile()), {})) << "an embedded sRGB is no profile at all";
    EXPECT_FALSE(sameColours(p3, {}));
}

TEST(ColourProfiles, PhotosAreBroughtToTheFirstPhotosProfile) {
    const cv::Mat srgb = samplescene::render(1, {160, 120}).front().image;
    const cv::Mat p3 = mf::srgbToDisplayP3(srgb);
    ASSERT_GT(maxDifference(srgb, p3), 10) << "the two encodings differ";
    const IccProfile p3Profile = mf::displayP3Profile();
    const IccProfile grey = greyProfile();
    cv::Mat greyPhoto;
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
             Case{"all Display P3", {p3, p3}, {p3Profile, p3Profile}, p3Profile, {p3, p3}, true},
             Case{"first sRGB", {srgb, p3}, {{}, p3Profile}, {}, {srgb, srgb}, false},
             Case{"first Display P3", {p3, srgb}, {p3Profile, {}}, p3Profile, {p3, p3}, false},
             Case{"first grey leads to sRGB", {greyPhoto, srgb}, {grey, {}}, {}, {cv::Mat(), srgb}, false},
         }) {
        SCOPED_TRACE(c.what);
        std::vector<cv::Mat> images;
        for (const cv::Mat& m : c.images) images.push_back(m.clone());
        const std::vector<uchar*> buffers{images[0].data, images[1].data};
        EXPECT_EQ(matchColourProfiles(images, c.profiles), c.result);
        for (size_t i = 0; i < images.size(); ++i) {
            if (c.expected[i].empty()) {
                std::vector<cv::Mat> bgr;
                cv::split(images[i], bgr);
                EXPECT_LE(maxDifference(bgr[0], bgr[2]), 1) << i;
                EXPECT_GT(maxDifference(images[i], c.images[i]), 2) << "converted from its grey curve";
                continue;
            }
            EXPECT_LE(maxDifference(images[i], c.expected[i]), 2) << i;
            if (c.untouched) {
                EXPECT_EQ(images[i].data, buffers[i]);
            }
        }
    }
}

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
    static Result stitch(const std::vector<std::string>& paths) {
        Result r;
        PanoramaEngine engine([&](cv::Mat image) {
            r.image = image;
            r.info = engine.outcome().info;
        });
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
    EXPECT_EQ(cv::norm(tagged.image, plain.image, cv::NORM_INF), 0) << "no conversion when all agree";
    EXPECT_EQ(tagged.info.iccProfile, mf::displayP3Profile());
    EXPECT_TRUE(plain.info.iccProfile.empty());

    // The saved panorama carries it.
    std::vector<uchar> png;
    cv::imencode(".png", tagged.image, png);
    ASSERT_TRUE(PanoramaMetadata::forDisplay(tagged.info, tagged.image.size()).embedInto(png));
    const std::string path = m_dir.file("pano.png");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    EXPECT_EQ(mf::readBack(path).icc, mf::displayP3Profile());
}

TEST_F(DisplayP3Stitch, MixedProfilesAreConvertedToTheFirst) {
    // An sRGB photo first, then two in Display P3: those two are brought back
    // to sRGB, so the panorama's colours are the sRGB set's.
    const Result mixed = stitch({m_srgb[0], m_p3Tagged[1], m_p3Tagged[2]});
    const Result unconverted = stitch({m_srgb[0], m_p3Plain[1], m_p3Plain[2]});
    const Result reference = stitch(m_srgb);
    ASSERT_FALSE(mixed.image.empty());
    EXPECT_TRUE(mixed.info.iccProfile.empty());
    // Display P3 numbers are tamer than sRGB's for the same colours, so the
    // mean colourfulness (largest channel minus smallest) tells them apart.
    EXPECT_NEAR(colourfulness(mixed.image), colourfulness(reference.image), 0.5);
    EXPECT_GT(std::abs(colourfulness(unconverted.image) - colourfulness(reference.image)), 2.0)
        << "the check would see a missing conversion";
}

}  // namespace
