/*
 * Encodes an 8-bit BGRA image as a single-frame GIF in memory. libimagequant picks a palette of at
 * most 256 colours and remaps the pixels with dithering; giflib then writes a power-of-two colour
 * table and the index rows into the output vector through a write callback. Each library object is
 * held by a unique_ptr with a matching deleter, so every early failure return releases what was
 * made so far.
 */
#include "export/gifencoder.h"

#include <opencv2/imgproc.hpp>

#include <gif_lib.h>
#include <libimagequant.h>

#include <memory>

namespace {

bool fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

// giflib's output callback: UserData is the byte vector given to EGifOpen, and returning the full
// length tells giflib every byte was taken.
int appendBytes(GifFileType* gif, const GifByteType* data, int length) {
    auto* out = static_cast<std::vector<uchar>*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

struct LiqDeleter {
    void operator()(liq_attr* p) const { liq_attr_destroy(p); }
    void operator()(liq_image* p) const { liq_image_destroy(p); }
    void operator()(liq_result* p) const { liq_result_destroy(p); }
};
struct GifMapDeleter {
    void operator()(ColorMapObject* p) const { GifFreeMapObject(p); }
};

// GifErrorString may give null for a code it does not know; a fixed message is used then.
std::string gifText(int code) {
    const char* text = GifErrorString(code);
    return text ? text : "the GIF could not be written";
}

// The GIF limit on either side.
constexpr int kMaxGifSide = 65535;

}  // namespace

bool encodeGif(const cv::Mat& bgra, std::vector<uchar>& bytes, std::string* error) {
    CV_Assert(bgra.type() == CV_8UC4);
    if (bgra.empty()) return fail(error, "the image is empty");
    if (bgra.cols > kMaxGifSide || bgra.rows > kMaxGifSide) return fail(error, "the image is too large for GIF");

    cv::Mat rgba;
    cv::cvtColor(bgra, rgba, cv::COLOR_BGRA2RGBA);
    // GIF has no partial transparency; the panorama is opaque anyway.
    rgba.reshape(1, int(rgba.total())).col(3).setTo(255);

    std::unique_ptr<liq_attr, LiqDeleter> attr(liq_attr_create());
    if (!attr || liq_set_max_colors(attr.get(), 256) != LIQ_OK) return fail(error, "the palette could not be set up");
    std::unique_ptr<liq_image, LiqDeleter> image(
        liq_image_create_rgba(attr.get(), rgba.data, rgba.cols, rgba.rows, 0));
    if (!image) return fail(error, "the palette could not be set up");
    liq_result* rawResult = nullptr;
    // The pointer is checked as well as the status, so the unique_ptr below never owns null.
    if (liq_image_quantize(image.get(), attr.get(), &rawResult) != LIQ_OK || !rawResult)
        return fail(error, "no palette could be found for the image");
    std::unique_ptr<liq_result, LiqDeleter> result(rawResult);
    // Dithering is set on the result before the remap below, which is where it takes effect.
    liq_set_dithering_level(result.get(), 1.0f);

    // One palette index per pixel, rows one after another with no padding, which is how
    // EGifPutLine reads them.
    std::vector<uchar> indices(rgba.total());
    if (liq_write_remapped_image(result.get(), image.get(), indices.data(), indices.size()) != LIQ_OK)
        return fail(error, "the image could not be mapped to its palette");
    const liq_palette* palette = liq_get_palette(result.get());

    // giflib wants a power-of-two colour table; unused entries stay black.
    int tableSize = 2;
    while (tableSize < int(palette->count)) tableSize *= 2;
    std::unique_ptr<ColorMapObject, GifMapDeleter> map(GifMakeMapObject(tableSize, nullptr));
    if (!map) return fail(error, "out of memory");
    for (int i = 0; i < tableSize; ++i) {
        const liq_color c = i < int(palette->count) ? palette->entries[i] : liq_color{0, 0, 0, 255};
        map->Colors[i] = GifColorType{c.r, c.g, c.b};
    }

    bytes.clear();
    int gifError = 0;
    GifFileType* gif = EGifOpen(&bytes, appendBytes, &gifError);
    if (!gif) return fail(error, gifText(gifError));
    // Colour resolution 8 and background index 0; the one image covers the whole screen, is not
    // interlaced and uses the global map.
    bool ok = EGifPutScreenDesc(gif, rgba.cols, rgba.rows, 8, 0, map.get()) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, rgba.cols, rgba.rows, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < rgba.rows; ++y)
        ok = EGifPutLine(gif, indices.data() + size_t(y) * size_t(rgba.cols), rgba.cols) == GIF_OK;
    // Saved before closing, since EGifCloseFile frees gif; a failure while writing then reports
    // this code.
    const int writeError = gif->Error;
    // A close failure after clean writes keeps the close's own code in gifError; if writing had
    // already failed, the earlier code wins.
    if (EGifCloseFile(gif, &gifError) != GIF_OK && ok) {
        ok = false;
    } else if (!ok) {
        gifError = writeError;
    }
    if (!ok) return fail(error, gifText(gifError));
    return true;
}
