#include "imageio/colourprofile.h"

#include "imageio/photometadata.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <lcms2.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace {

void ignoreLcmsError(cmsContext, cmsUInt32Number, const char*) {}

void initLcms() {
    // lcms2 reports a damaged profile through a global handler as well as by
    // its return value; the return value is enough.
    static std::once_flag once;
    std::call_once(once, [] { cmsSetLogErrorHandler(ignoreLcmsError); });
}

struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

struct TransformDeleter {
    void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using Transform = std::unique_ptr<void, TransformDeleter>;

Profile openProfile(const IccProfile& icc) {
    initLcms();
    if (icc.empty()) return Profile(cmsCreate_sRGBProfile());
    return Profile(cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size())));
}

bool isGrey(const Profile& p) {
    return cmsGetColorSpace(p.get()) == cmsSigGrayData;
}

// Perceptual; without the one-pixel cache, so that one transform may run on
// several threads at once.
Transform makeTransform(const Profile& from, cmsUInt32Number inFormat, const Profile& to, cmsUInt32Number outFormat) {
    return Transform(cmsCreateTransform(from.get(), inFormat, to.get(), outFormat, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE));
}

// The grey value of a BGR pixel is its first sample; the other two ride along unread.
constexpr cmsUInt32Number kGreyInBgr = COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(1) | EXTRA_SH(2);
constexpr cmsUInt32Number kGreyInBgr16 = COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(2) | EXTRA_SH(2);

}  // namespace

IccProfile checkedIccProfile(const IccProfile& profile, const std::string& name, std::string* note,
                             StoredColours pixels) {
    if (profile.empty()) return {};
    auto refuse = [&](const char* why) {
        if (note) *note = name + ": " + why + ", colours taken as sRGB";
        return IccProfile{};
    };
    if (profile.size() > kMaxIccProfileBytes) return refuse("colour profile too large");
    const Profile p = openProfile(profile);
    if (!p) return refuse("damaged colour profile");
    const cmsColorSpaceSignature space = cmsGetColorSpace(p.get());
    if (space != cmsSigRgbData && space != cmsSigGrayData) return refuse("colour profile not for RGB or grey");
    // Read through a grey profile, a colour photo would lose its colours.
    if (space == cmsSigGrayData && pixels == StoredColours::Colour) return refuse("grey colour profile on a colour photo");
    // A profile that lcms2 opens may still lack the tags a conversion needs.
    const Profile srgb = openProfile({});
    if (!makeTransform(p, space == cmsSigGrayData ? TYPE_GRAY_8 : TYPE_RGB_8, srgb, TYPE_RGB_8))
        return refuse("damaged colour profile");
    return profile;
}

bool sameColours(const IccProfile& a, const IccProfile& b) {
    if (a == b) return true;
    const Profile pa = openProfile(a), pb = openProfile(b);
    if (!pa || !pb || isGrey(pa) || isGrey(pb)) return false;
    const Transform t = makeTransform(pa, TYPE_RGB_8, pb, TYPE_RGB_8);
    if (!t) return false;
    std::vector<uint8_t> grid;
    for (int r = 0; r < 256; r += 17) {
        for (int g = 0; g < 256; g += 17) {
            for (int bl = 0; bl < 256; bl += 17) grid.insert(grid.end(), {uint8_t(r), uint8_t(g), uint8_t(bl)});
        }
    }
    std::vector<uint8_t> out(grid.size());
    cmsDoTransform(t.get(), grid.data(), out.data(), cmsUInt32Number(grid.size() / 3));
    for (size_t i = 0; i < grid.size(); ++i) {
        if (std::abs(int(grid[i]) - int(out[i])) > 1) return false;
    }
    return true;
}

cv::Mat convertColours(const cv::Mat& image, const IccProfile& from, const IccProfile& to) {
    CV_Assert(image.depth() == CV_8U || image.depth() == CV_16U);
    CV_Assert(image.channels() == 3 || image.channels() == 4);
    if (image.empty() || sameColours(from, to)) return image;
    const bool deep = image.depth() == CV_16U;
    const Profile source = openProfile(from), target = openProfile(to);
    CV_Assert(source && target && !isGrey(target));

    cv::Mat bgr = image, alpha;
    if (image.channels() == 4) {
        cv::cvtColor(image, bgr, cv::COLOR_BGRA2BGR);
        cv::extractChannel(image, alpha, 3);
    }
    const cmsUInt32Number inFormat = isGrey(source) ? (deep ? kGreyInBgr16 : kGreyInBgr) : (deep ? TYPE_BGR_16 : TYPE_BGR_8);
    const Transform t = makeTransform(source, inFormat, target, deep ? TYPE_BGR_16 : TYPE_BGR_8);
    CV_Assert(t);
    cv::Mat out(bgr.size(), CV_MAKETYPE(image.depth(), 3));
    cv::parallel_for_(cv::Range(0, bgr.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y)
            cmsDoTransform(t.get(), bgr.ptr(y), out.ptr(y), cmsUInt32Number(bgr.cols));
    });
    if (alpha.empty()) return out;
    cv::Mat bgra;
    cv::cvtColor(out, bgra, cv::COLOR_BGR2BGRA);
    cv::insertChannel(alpha, bgra, 3);
    return bgra;
}

IccProfile panoramaProfileFor(const IccProfile& firstProfile, const std::string& name, std::string* note) {
    // A grey profile cannot describe a colour panorama: grey photos lead to sRGB.
    const Profile first = openProfile(firstProfile);
    if (!first || isGrey(first)) return {};
    // Every photo is converted into it: a profile that only reads a device
    // (no way into it) cannot hold the panorama.
    const Profile srgb = openProfile({});
    if (!makeTransform(srgb, TYPE_BGR_8, first, TYPE_BGR_8)) {
        if (note) *note = name + ": colours cannot be converted into its colour profile, panorama made in sRGB";
        return {};
    }
    return firstProfile;
}

IccProfile matchColourProfiles(std::vector<cv::Mat>& images, const std::vector<IccProfile>& profiles) {
    CV_Assert(images.size() == profiles.size());
    if (images.empty()) return {};
    const IccProfile target = panoramaProfileFor(profiles.front());
    for (size_t i = 0; i < images.size(); ++i) {
        if (!sameColours(profiles[i], target)) images[i] = convertColours(images[i], profiles[i], target);
    }
    return target;
}
