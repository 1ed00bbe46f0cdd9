#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

// Colour profiles of photos and panoramas (lcms2). A profile is the bytes of
// an ICC profile; an empty one stands for sRGB, which is what a photo without
// a profile is taken to be.
using IccProfile = std::vector<uint8_t>;

// How a photo's pixels are stored, as its header says.
enum class StoredColours { Unknown, Grey, Colour };

// `profile` (a photo's, as PhotoMetadata::iccProfile() found it) checked:
// empty when there is none or when it cannot describe the photo's pixels
// (damaged, too large, neither RGB nor grey, a grey one on pixels stored in
// colour); then `note`, when given, gets one line saying so, naming the
// photo by `name`.
IccProfile checkedIccProfile(const IccProfile& profile, const std::string& name, std::string* note = nullptr,
                             StoredColours pixels = StoredColours::Unknown);

// Whether two profiles give the same colours: converting between them moves
// no colour of a grid spanning the cube by more than one level. Identical
// bytes, and two empty profiles, always do.
bool sameColours(const IccProfile& a, const IccProfile& b);

// An 8-bit or 16-bit BGR or BGRA image (alpha copied) converted from one
// profile to an RGB profile with the perceptual intent, at its own depth. `from` may be a grey profile, whose
// value is read from the blue channel. Returns `image` itself when the two
// give the same colours.
cv::Mat convertColours(const cv::Mat& image, const IccProfile& from, const IccProfile& to);

// The profile a panorama whose first photo has `first` is made in: that
// profile, or sRGB (empty) when it is grey or unusable, or when colours
// cannot be converted into it (a profile made for reading a device only);
// then `note`, when given, gets one line saying so, naming the photo by `name`.
IccProfile panoramaProfileFor(const IccProfile& first, const std::string& name = {}, std::string* note = nullptr);

// Brings photos about to be stitched into one colour space: when every
// profile gives the same colours as the first photo's, nothing changes;
// otherwise each photo whose profile differs is converted, in place, to the
// first photo's profile (or to sRGB when that is grey). `images` are 8-bit
// BGR, `profiles` checked ones (checkedIccProfile), one per image. Returns the
// profile the images are in afterwards: the panorama's; empty means sRGB.
IccProfile matchColourProfiles(std::vector<cv::Mat>& images, const std::vector<IccProfile>& profiles);
