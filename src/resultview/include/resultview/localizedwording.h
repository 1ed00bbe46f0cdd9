#pragma once

#include "stitch/messages.h"

// The stitcher's messages (stitch/messages.h) in the person's language:
// translated, numbers in the locale's format, file names decoded as the
// file system gives them.
class LocalizedWording final : public Wording {
public:
    std::string translate(const char* english) const override;
    std::string number(double value, int decimals) const override;
    std::string fileName(const std::string& path) const override;
    std::string path(const std::string& path) const override;
};
