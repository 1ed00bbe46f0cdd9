/*
 * Writes tags and ICC profiles into image files through exiv2, reads them back, and builds a
 * Display P3 profile with lcms2. Every file access goes through openFile, which reads the existing
 * metadata first, so writes add to what the file holds; writeMetadata then saves in place. The
 * profile bytes are built once and copied to each caller.
 */
#include "support/metadatafixtures.h"

#include <exiv2/exiv2.hpp>
#include <lcms2.h>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>

namespace metadatafixtures {

Tags cameraTags(const std::string& make, const std::string& date) {
    return {
        {"Exif.Image.Make", make},
        {"Exif.Image.Model", make + " Model 7"},
        {"Exif.Image.Artist", "Ada Photographer"},
        {"Exif.Image.Copyright", "(c) 2024 Ada Photographer"},
        {"Exif.Image.DateTime", date},
        {"Exif.Photo.DateTimeOriginal", date},
        {"Exif.Photo.DateTimeDigitized", date},
        {"Exif.Photo.ExposureTime", "1/250"},
        {"Exif.Photo.FNumber", "56/10"},
        {"Exif.Photo.ISOSpeedRatings", "200"},
        {"Exif.Photo.FocalLength", "35/1"},
        {"Exif.Photo.LensModel", "Zoom 24-70mm"},
        {"Exif.GPSInfo.GPSVersionID", "2 3 0 0"},
        {"Exif.GPSInfo.GPSLatitudeRef", "N"},
        {"Exif.GPSInfo.GPSLatitude", "47/1 29/1 3000/100"},
        {"Exif.GPSInfo.GPSLongitudeRef", "E"},
        {"Exif.GPSInfo.GPSLongitude", "19/1 2/1 1500/100"},
        {"Xmp.dc.creator", "Ada Photographer"},
        {"Xmp.dc.rights", "lang=\"x-default\" All rights reserved"},
        {"Xmp.dc.subject", "river, weir"},
        {"Iptc.Application2.Keywords", "river"},
    };
}

namespace {

std::unique_ptr<Exiv2::Image> openFile(const std::string& path) {
    // exiv2's XMP parser must be initialised before XMP data is read; ImageFactory::open throws
    // when the file cannot be opened.
    Exiv2::XmpParser::initialize();
    std::unique_ptr<Exiv2::Image> image(Exiv2::ImageFactory::open(path).release());
    image->readMetadata();
    return image;
}

}  // namespace

void writeTags(const std::string& path, const Tags& tags, bool withThumbnail) {
    auto image = openFile(path);
    Exiv2::ExifData& exif = image->exifData();
    Exiv2::XmpData& xmp = image->xmpData();
    Exiv2::IptcData& iptc = image->iptcData();
    for (const auto& [key, value] : tags) {
        // Keys are routed by prefix, and anything not starting with "Exif." or "Iptc." is taken as
        // an XMP key.
        if (key.rfind("Exif.", 0) == 0) {
            exif[key] = value;
        } else if (key.rfind("Iptc.", 0) == 0) {
            iptc[key] = value;
        } else {
            // Arrays (creators, keywords) get one item per comma-separated part.
            const Exiv2::XmpKey xmpKey(key);
            const Exiv2::TypeId type = Exiv2::XmpProperties::propertyType(xmpKey);
            auto v = Exiv2::Value::create(type);
            if (type == Exiv2::xmpBag || type == Exiv2::xmpSeq) {
                // For "river, weir": the comma is at 5, giving "river", and at moves to 7; with no
                // further ", " the end at 11 gives "weir", at becomes 13 and the loop stops. An
                // empty value adds one empty item.
                for (size_t at = 0; at <= value.size();) {
                    const size_t comma = std::min(value.find(", ", at), value.size());
                    v->read(value.substr(at, comma - at));
                    at = comma + 2;
                }
            } else {
                v->read(value);
            }
            xmp.add(xmpKey, v.get());
        }
    }
    if (withThumbnail) {
        std::vector<uchar> jpeg;
        // An 80 by 60 solid-colour JPEG serves as the thumbnail.
        cv::imencode(".jpg", cv::Mat(60, 80, CV_8UC3, cv::Scalar(20, 200, 20)), jpeg);
        Exiv2::ExifThumb(exif).setJpegThumbnail(jpeg.data(), long(jpeg.size()));
    }
    image->writeMetadata();
}

void writeIccProfile(const std::string& path, const std::vector<uint8_t>& profile) {
    auto image = openFile(path);
    if (profile.empty()) {
        image->clearIccProfile();
    } else {
        Exiv2::DataBuf icc(profile.data(), long(profile.size()));
        image->setIccProfile(icc);
    }
    image->writeMetadata();
}

std::string ReadBack::operator[](const std::string& key) const {
    const auto it = tags.find(key);
    // A missing key gives an empty string without inserting it.
    return it == tags.end() ? std::string() : it->second;
}

bool ReadBack::hasGroup(const std::string& prefix) const {
    // Keys are sorted, so if any key begins with prefix, the first key not less than prefix is one
    // of them.
    const auto it = tags.lower_bound(prefix);
    return it != tags.end() && it->first.rfind(prefix, 0) == 0;
}

ReadBack readBack(const std::string& path) {
    ReadBack r;
    auto image = openFile(path);
    // The three groups' keys carry different prefixes, so none overwrites another.
    for (const auto& d : image->exifData()) r.tags[d.key()] = d.toString();
    for (const auto& d : image->xmpData()) r.tags[d.key()] = d.toString();
    for (const auto& d : image->iptcData()) r.tags[d.key()] = d.toString();
    if (image->iccProfileDefined()) {
        const Exiv2::DataBuf* icc = image->iccProfile();
        r.icc.assign(icc->pData_, icc->pData_ + icc->size_);
    }
    return r;
}

std::vector<uint8_t> displayP3Profile() {
    // Made once: lcms2 stamps each new profile with the time of day.
    static const std::vector<uint8_t> profile = [] {
        const cmsCIExyY d65{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE p3{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    const cmsFloat64Number srgbCurve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    // Parametric type 4 is the piecewise sRGB form, shared by all three channels; the profile
    // keeps its own copy, so the curve is freed right after.
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgbCurve);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&d65, &p3, curves);
    cmsFreeToneCurve(curve);
    cmsUInt32Number size = 0;
    // The first call, with no buffer, only reports the size, and the second fills the buffer.
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
    }();
    return profile;
}

cv::Mat srgbToDisplayP3(const cv::Mat& bgr) {
    CV_Assert(bgr.type() == CV_8UC3);
    const std::vector<uint8_t> p3Bytes = displayP3Profile();
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE p3 = cmsOpenProfileFromMem(p3Bytes.data(), cmsUInt32Number(p3Bytes.size()));
    // The P3 side is reopened from the cached bytes, and conversion uses the perceptual intent.
    cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_BGR_8, p3, TYPE_BGR_8, INTENT_PERCEPTUAL, 0);
    cv::Mat out(bgr.size(), CV_8UC3);
    // Rows are converted one at a time, since a Mat's rows need not be contiguous.
    for (int y = 0; y < bgr.rows; ++y) cmsDoTransform(t, bgr.ptr(y), out.ptr(y), cmsUInt32Number(bgr.cols));
    cmsDeleteTransform(t);
    cmsCloseProfile(p3);
    cmsCloseProfile(srgb);
    return out;
}

}  // namespace metadatafixtures
