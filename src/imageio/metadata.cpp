#include "imageio/metadata.h"

#include "base/fileio.h"

#include <exiv2/exiv2.hpp>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <new>
#include <set>

#ifndef SEAMLINE_VERSION
#define SEAMLINE_VERSION "unknown"
#endif

struct PhotoMetadata::Data {
    Exiv2::ExifData exif;
    Exiv2::XmpData xmp;
    Exiv2::IptcData iptc;
    std::vector<uint8_t> icc;
    std::string note;
};

struct PanoramaMetadata::Data {
    Exiv2::ExifData exif;
    Exiv2::XmpData xmp;
    Exiv2::IptcData iptc;
    std::vector<uint8_t> icc;
};

namespace {

// --- libexiv2 set-up -----------------------------------------------------------

std::mutex g_mutexXmpToolkit;

void lockXmpToolkit(void* data, bool lock) {
    auto* mutex = static_cast<std::mutex*>(data);
    if (lock) mutex->lock();
    else mutex->unlock();
}

// exiv2 reports problems through one global handler; the message belongs to
// the file being read on the reporting thread.
thread_local bool t_bExivError = false;

void noteExivMessage(int level, const char*) {
    if (level >= Exiv2::LogMsg::error) t_bExivError = true;
}

void initExiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::XmpParser::initialize(lockXmpToolkit, &g_mutexXmpToolkit);
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::error);
        Exiv2::LogMsg::setHandler(noteExivMessage);
    });
}

// --- Reading a photo ---------------------------------------------------------------

// A path as it may stand in a one-line note.
std::string oneLine(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (uint8_t(c) < 0x20 || c == 0x7F) c = '?';
    }
    return out;
}

// Replaces each XMP packet larger than kMaxXmpPacketBytes with an empty one
// padded with spaces, keeping every length and offset: exiv2 would spend
// seconds parsing it, and the rest of the file is still read. Returns whether
// one was replaced; `copy` then holds the changed bytes.
bool emptyHugeXmp(const uint8_t* data, size_t size, std::vector<uint8_t>& copy) {
    struct Element { std::string_view open, close, empty; };
    static const Element kElements[] = {
        {"<x:xmpmeta", "</x:xmpmeta>", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>"},
        {"<x:xapmeta", "</x:xapmeta>", "<x:xapmeta xmlns:x=\"adobe:ns:meta/\"/>"},
        {"<rdf:RDF", "</rdf:RDF>", "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/>"},
    };
    std::vector<std::pair<size_t, size_t>> done;
    for (const Element& e : kElements) {
        for (size_t at = 0; at < size;) {
            const void* found = memmem(data + at, size - at, e.open.data(), e.open.size());
            if (!found) break;
            const size_t begin = size_t(static_cast<const uint8_t*>(found) - data);
            const void* closing = memmem(data + begin, size - begin, e.close.data(), e.close.size());
            const size_t end = closing ? size_t(static_cast<const uint8_t*>(closing) - data) + e.close.size() : size;
            at = end;
            const bool inside = std::any_of(done.begin(), done.end(),
                                            [&](const auto& d) { return begin >= d.first && end <= d.second; });
            if (end - begin <= kMaxXmpPacketBytes || inside) continue;
            if (copy.empty()) copy.assign(data, data + size);
            std::memset(copy.data() + begin, ' ', end - begin);
            std::memcpy(copy.data() + begin, e.empty.data(), e.empty.size());
            done.emplace_back(begin, end);
        }
    }
    return !done.empty();
}

size_t tagBytes(const PhotoMetadata::Data& d) {
    size_t total = 0;
    for (const auto& datum : d.exif) total += size_t(datum.size());
    for (const auto& datum : d.xmp) total += size_t(datum.size());
    for (const auto& datum : d.iptc) total += size_t(datum.size());
    return total;
}

// A copy of a JPEG whose ICC_PROFILE segments are renamed, so that exiv2
// reads the rest without them. Returns whether it had any.
bool withoutJpegProfile(const uint8_t* data, size_t size, std::vector<uint8_t>& copy) {
    static constexpr std::string_view kIcc("ICC_PROFILE\0", 12);
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
    bool found = false;
    for (size_t at = 2; at + 4 <= size && data[at] == 0xFF;) {
        const uint8_t marker = data[at + 1];
        if (marker == 0xDA || marker == 0xD9) break;   // the scan: no more metadata
        const size_t length = (size_t(data[at + 2]) << 8) | data[at + 3];
        if (length < 2) break;
        if (marker == 0xE2 && at + 4 + kIcc.size() <= size &&
            std::memcmp(data + at + 4, kIcc.data(), kIcc.size()) == 0) {
            if (!found) copy.assign(data, data + size);
            copy[at + 4] = 'X';
            found = true;
        }
        at += 2 + length;
    }
    return found;
}

// EXIF, XMP, IPTC and the ICC profile as exiv2 reads them; false when
// it found them damaged.
bool readTags(const uint8_t* data, size_t size, PhotoMetadata::Data& d) {
    t_bExivError = false;
    bool damaged = false;
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(data, long(size));
        if (image.get()) {
            image->readMetadata();
            d.exif = image->exifData();
            d.xmp = image->xmpData();
            d.iptc = image->iptcData();
            if (image->iccProfileDefined()) {
                const Exiv2::DataBuf* icc = image->iccProfile();
                d.icc.assign(icc->pData_, icc->pData_ + icc->size_);
            }
        }
    } catch (const Exiv2::AnyError& e) {
        // Formats exiv2 does not know carry nothing it could read.
        damaged = e.code() != Exiv2::kerMemoryContainsUnknownImageType;
    } catch (const std::exception&) {
        damaged = true;   // std::bad_alloc for a block claiming gigabytes, and the like
    }
    damaged = damaged || t_bExivError;
    t_bExivError = false;
    if (damaged) d = PhotoMetadata::Data();
    return !damaged;
}

std::shared_ptr<PhotoMetadata::Data> readFromBytes(const uint8_t* data, size_t size, const std::string& name) {
    auto d = std::make_shared<PhotoMetadata::Data>();
    if (size == 0) return d;
    initExiv2();

    std::vector<uint8_t> emptied;
    const bool hugeXmp = emptyHugeXmp(data, size, emptied);
    if (hugeXmp) data = emptied.data();

    bool damaged = !readTags(data, size, *d);
    // A damaged profile (cut short, say) takes only itself out: the rest is
    // read again without it.
    bool damagedProfile = false;
    if (std::vector<uint8_t> withoutProfile; damaged && withoutJpegProfile(data, size, withoutProfile)) {
        damagedProfile = readTags(withoutProfile.data(), withoutProfile.size(), *d);
        damaged = !damagedProfile;
    }

    const bool tooLarge = !damaged && tagBytes(*d) > kMaxPhotoMetadataBytes;
    if (tooLarge) {
        d->exif.clear();
        d->xmp.clear();
        d->iptc.clear();
    }
    const bool hugeProfile = d->icc.size() > kMaxIccProfileBytes;
    if (hugeProfile) d->icc = {};
    if (damaged) d->note = oneLine(name) + ": damaged metadata, left out";
    else if (tooLarge) d->note = oneLine(name) + ": metadata too large, left out";
    else if (hugeXmp) d->note = oneLine(name) + ": XMP too large, left out";
    else if (hugeProfile) d->note = oneLine(name) + ": colour profile too large, left out";
    else if (damagedProfile) d->note = oneLine(name) + ": damaged colour profile, left out";
    return d;
}

// --- Building a panorama's metadata ---------------------------------------------

// "YYYY:MM:DD HH:MM:SS" with a year above 0; cameras without a clock write zeros or blanks.
bool validExifDate(const std::string& s) {
    if (s.size() < 19) return false;
    for (size_t i = 0; i < 19; ++i) {
        const bool separator = i == 4 || i == 7 || i == 10 || i == 13 || i == 16;
        if (separator ? (s[i] != (i == 10 ? ' ' : ':')) : !std::isdigit(uint8_t(s[i]))) return false;
    }
    return s.compare(0, 4, "0000") != 0;
}

std::string exifString(const Exiv2::ExifData& exif, const char* key) {
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    return it == exif.end() ? std::string() : it->toString();
}

std::string nowAsExifDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local);
    return text;
}

// Tags that describe one photo's file or pixels rather than the scene: its
// image structure, embedded blocks of other formats, offsets into its pixels,
// its maker's private notes and its colour encoding. The interoperability
// directory (the camera's DCF colour-space rule) says nothing of a panorama,
// and libtiff-based readers warn about its pointer in every file: its group
// is left out whole.
const std::set<std::string>& droppedExifKeys() {
    static const std::set<std::string> keys{
        "Exif.Image.NewSubfileType", "Exif.Image.SubfileType", "Exif.Image.ImageWidth", "Exif.Image.ImageLength",
        "Exif.Image.BitsPerSample", "Exif.Image.Compression", "Exif.Image.PhotometricInterpretation",
        "Exif.Image.FillOrder", "Exif.Image.StripOffsets", "Exif.Image.SamplesPerPixel", "Exif.Image.RowsPerStrip",
        "Exif.Image.StripByteCounts", "Exif.Image.PlanarConfiguration", "Exif.Image.Predictor",
        "Exif.Image.TileWidth", "Exif.Image.TileLength", "Exif.Image.TileOffsets", "Exif.Image.TileByteCounts",
        "Exif.Image.SubIFDs", "Exif.Image.ExtraSamples", "Exif.Image.SampleFormat", "Exif.Image.JPEGInterchangeFormat",
        "Exif.Image.JPEGInterchangeFormatLength", "Exif.Image.YCbCrCoefficients", "Exif.Image.YCbCrSubSampling",
        "Exif.Image.TransferFunction", "Exif.Image.WhitePoint", "Exif.Image.PrimaryChromaticities",
        "Exif.Image.ReferenceBlackWhite", "Exif.Image.XMLPacket", "Exif.Image.IPTCNAA", "Exif.Image.ImageResources",
        "Exif.Image.InterColorProfile", "Exif.Image.PrintImageMatching", "Exif.Image.ExifTag", "Exif.Image.GPSTag",
        "Exif.Image.DNGPrivateData", "Exif.Image.YCbCrPositioning", "Exif.Image.Orientation", "Exif.Image.Software",
        "Exif.Image.DateTime", "Exif.Photo.SubSecTime", "Exif.Photo.OffsetTime", "Exif.Photo.ComponentsConfiguration",
        "Exif.Photo.InteroperabilityTag", "Exif.Photo.MakerNote", "Exif.Photo.PixelXDimension",
        "Exif.Photo.PixelYDimension", "Exif.Photo.CompressedBitsPerPixel", "Exif.Photo.SubjectArea",
        "Exif.Photo.SubjectLocation", "Exif.Photo.ImageUniqueID", "Exif.Photo.ColorSpace", "Exif.Photo.Gamma",
        "Exif.Photo.DateTimeOriginal", "Exif.Photo.SubSecTimeOriginal", "Exif.Photo.OffsetTimeOriginal",
        "Exif.Photo.DateTimeDigitized", "Exif.Photo.SubSecTimeDigitized", "Exif.Photo.OffsetTimeDigitized",
    };
    return keys;
}

bool keptExifTag(const Exiv2::Exifdatum& datum) {
    const std::string group = datum.groupName();
    if (group != "Image" && group != "Photo") return false;
    return !droppedExifKeys().count(datum.key());
}

// The XMP schemas that describe the scene and its rights rather than one file.
bool keptXmpProperty(const std::string& key) {
    static const std::set<std::string> prefixes{"dc", "xmpRights", "iptc", "iptcExt", "photoshop", "lr", "plus"};
    static const std::set<std::string> dropped{
        "Xmp.photoshop.ICCProfile", "Xmp.photoshop.ColorMode", "Xmp.photoshop.History",
        "Xmp.photoshop.DocumentAncestors", "Xmp.photoshop.DateCreated", "Xmp.photoshop.TextLayers",
        "Xmp.photoshop.SidecarForExtension", "Xmp.photoshop.EmbeddedXMPDigest", "Xmp.photoshop.LegacyIPTCDigest",
    };
    const size_t dot = key.find('.', 4);
    if (key.compare(0, 4, "Xmp.") != 0 || dot == std::string::npos) return false;
    if (!prefixes.count(key.substr(4, dot - 4))) return false;
    return !dropped.count(key.substr(0, key.find_first_of("/[", dot)));
}

// The top-level property an XMP key belongs to (struct fields and array items share it).
std::string xmpProperty(const std::string& key) {
    return key.substr(0, key.find_first_of("/[", 4));
}

// The reference photo first, then the others in the order given.
std::vector<size_t> referenceOrder(size_t count) {
    std::vector<size_t> order;
    if (count == 0) return order;
    const size_t reference = (count - 1) / 2;
    order.push_back(reference);
    for (size_t i = 0; i < count; ++i) {
        if (i != reference) order.push_back(i);
    }
    return order;
}

// Copies the earliest valid date of `dateKey` among the photos, with the
// sub-second and time-zone tags of the same photo.
void setEarliestDate(Exiv2::ExifData& out, const std::vector<const PhotoMetadata::Data*>& photos,
                     const char* dateKey, const char* subSecKey, const char* offsetKey) {
    const PhotoMetadata::Data* earliest = nullptr;
    std::string best;
    for (const PhotoMetadata::Data* p : photos) {
        const std::string date = exifString(p->exif, dateKey);
        if (!validExifDate(date)) continue;
        const std::string key = date.substr(0, 19) + exifString(p->exif, subSecKey);
        if (!earliest || key < best) {
            earliest = p;
            best = key;
        }
    }
    if (!earliest) return;
    out[dateKey] = exifString(earliest->exif, dateKey).substr(0, 19);
    for (const char* key : {subSecKey, offsetKey}) {
        const std::string value = exifString(earliest->exif, key);
        if (!value.empty()) out[key] = value;
    }
}

void mergeExif(Exiv2::ExifData& out, const std::vector<const PhotoMetadata::Data*>& photos) {
    for (const PhotoMetadata::Data* p : photos) {
        for (const Exiv2::Exifdatum& datum : p->exif) {
            if (keptExifTag(datum) && out.findKey(Exiv2::ExifKey(datum.key())) == out.end()) out.add(datum);
        }
    }
    // A position is only meaningful whole: every GPS tag comes from one photo.
    for (const PhotoMetadata::Data* p : photos) {
        const bool hasGps = std::any_of(p->exif.begin(), p->exif.end(),
                                        [](const Exiv2::Exifdatum& d) { return d.groupName() == "GPSInfo"; });
        if (!hasGps) continue;
        for (const Exiv2::Exifdatum& datum : p->exif) {
            if (datum.groupName() == "GPSInfo") out.add(datum);
        }
        break;
    }
    setEarliestDate(out, photos, "Exif.Photo.DateTimeOriginal", "Exif.Photo.SubSecTimeOriginal",
                    "Exif.Photo.OffsetTimeOriginal");
    setEarliestDate(out, photos, "Exif.Photo.DateTimeDigitized", "Exif.Photo.SubSecTimeDigitized",
                    "Exif.Photo.OffsetTimeDigitized");
}

void mergeXmp(Exiv2::XmpData& out, const std::vector<const PhotoMetadata::Data*>& photos) {
    std::map<std::string, const PhotoMetadata::Data*> owner;   // property -> the photo it is taken from
    for (const PhotoMetadata::Data* p : photos) {
        for (const Exiv2::Xmpdatum& datum : p->xmp) {
            const std::string key = datum.key();
            if (!keptXmpProperty(key)) continue;
            const auto [it, claimed] = owner.emplace(xmpProperty(key), p);
            if (claimed || it->second == p) out.add(datum);
        }
    }
}

void addSphereGeometry(Exiv2::XmpData& xmp, const PanoramaInfo& info, cv::Size imageSize) {
    const auto sphere = sphereGeometry(info, imageSize);
    if (!sphere) return;
    xmp["Xmp.GPano.UsePanoramaViewer"] = "True";
    xmp["Xmp.GPano.ProjectionType"] = "equirectangular";
    xmp["Xmp.GPano.FullPanoWidthPixels"] = int32_t(sphere->fullWidth);
    xmp["Xmp.GPano.FullPanoHeightPixels"] = int32_t(sphere->fullHeight);
    xmp["Xmp.GPano.CroppedAreaImageWidthPixels"] = int32_t(sphere->croppedWidth);
    xmp["Xmp.GPano.CroppedAreaImageHeightPixels"] = int32_t(sphere->croppedHeight);
    xmp["Xmp.GPano.CroppedAreaLeftPixels"] = int32_t(sphere->croppedLeft);
    xmp["Xmp.GPano.CroppedAreaTopPixels"] = int32_t(sphere->croppedTop);
}

// --- Writing ----------------------------------------------------------------------------

uint32_t crc32(const uint8_t* data, size_t size) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void putBe32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = uint8_t(value >> (24 - 8 * i));
}

// exiv2 0.27 writes a PNG's iCCP chunk with an empty profile name, which
// libpng refuses ("bad keyword"), dropping the profile; the chunk gets a name.
void nameIccChunk(std::vector<uint8_t>& png) {
    static constexpr std::string_view kName = "ICC profile";
    if (png.size() < 8 || std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8) != 0) return;
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 | png[at + 3];
        if (length > png.size() - at - 12) return;
        if (std::memcmp(&png[at + 4], "iCCP", 4) != 0) {
            at += 12 + size_t(length);
            continue;
        }
        if (length == 0 || png[at + 8] != 0) return;   // named already
        std::vector<uint8_t> chunk(12 + kName.size() + length);
        putBe32(chunk.data(), uint32_t(kName.size() + length));
        std::memcpy(&chunk[4], "iCCP", 4);
        std::memcpy(&chunk[8], kName.data(), kName.size());
        std::memcpy(&chunk[8 + kName.size()], &png[at + 8], length);
        putBe32(&chunk[chunk.size() - 4], crc32(&chunk[4], chunk.size() - 8));
        png.erase(png.begin() + std::ptrdiff_t(at), png.begin() + std::ptrdiff_t(at + 12 + length));
        png.insert(png.begin() + std::ptrdiff_t(at), chunk.begin(), chunk.end());
        return;
    }
}

// A copy of `file` with `d` written into it by exiv2. Throws Exiv2::AnyError.
std::vector<uint8_t> writtenByExiv2(const std::vector<uint8_t>& file, const PanoramaMetadata::Data& d) {
    // exiv2 reads the bytes in place and writes the new file into a buffer of its own.
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(file.data(), long(file.size()));
    if (!image.get()) throw Exiv2::Error(Exiv2::kerMemoryContainsUnknownImageType);
    image->readMetadata();
    image->setExifData(d.exif);
    image->setXmpData(d.xmp);
    image->setIptcData(d.iptc);
    if (d.icc.empty()) {
        image->clearIccProfile();
    } else {
        Exiv2::DataBuf icc(d.icc.data(), long(d.icc.size()));
        image->setIccProfile(icc);
    }
    image->writeMetadata();

    Exiv2::BasicIo& io = image->io();
    std::vector<uint8_t> written(size_t(io.size()));
    if (io.open() != 0) throw Exiv2::Error(Exiv2::kerDataSourceOpenFailed, "memory");
    const long got = io.read(written.data(), long(written.size()));
    io.close();
    if (got != long(written.size())) throw Exiv2::Error(Exiv2::kerInputDataReadFailed);
    return written;
}

// The APPn segments of a JPEG up to its first other segment, but for the
// JFIF segment (APP0), which the panorama has of its own.
std::vector<uint8_t> jpegMetadataSegments(const std::vector<uint8_t>& jpeg) {
    std::vector<uint8_t> segments;
    for (size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xFF;) {
        const uint8_t marker = jpeg[at + 1];
        if (marker < 0xE0 || marker > 0xEF) break;
        const size_t end = at + 2 + (size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
        if (end > jpeg.size()) throw Exiv2::Error(Exiv2::kerNotAJpeg);
        if (marker != 0xE0) segments.insert(segments.end(), jpeg.begin() + std::ptrdiff_t(at), jpeg.begin() + std::ptrdiff_t(end));
        at = end;
    }
    return segments;
}

// Where metadata goes in a JPEG: after the start of image and the JFIF segment.
size_t jpegMetadataPlace(const std::vector<uint8_t>& jpeg) {
    if (jpeg.size() >= 6 && jpeg[2] == 0xFF && jpeg[3] == 0xE0) return 4 + (size_t(jpeg[4]) << 8 | jpeg[5]);
    return 2;
}

// The chunks of a PNG that exiv2 writes metadata into, in their order.
std::vector<uint8_t> pngMetadataChunks(const std::vector<uint8_t>& png) {
    std::vector<uint8_t> chunks;
    for (size_t at = 8; at + 12 <= png.size();) {
        const size_t end = at + 12 + (size_t(png[at]) << 24 | size_t(png[at + 1]) << 16 | size_t(png[at + 2]) << 8 | png[at + 3]);
        if (end > png.size()) throw Exiv2::Error(Exiv2::kerNoImageInInputData);
        const std::string_view type(reinterpret_cast<const char*>(&png[at + 4]), 4);
        if (type == "IDAT") break;
        if (type == "tEXt" || type == "zTXt" || type == "iTXt" || type == "iCCP" || type == "eXIf")
            chunks.insert(chunks.end(), png.begin() + std::ptrdiff_t(at), png.begin() + std::ptrdiff_t(end));
        at = end;
    }
    return chunks;
}

}  // namespace

// --- PhotoMetadata -------------------------------------------------------------------

PhotoMetadata::PhotoMetadata() : m_data(std::make_shared<Data>()) {}

PhotoMetadata PhotoMetadata::read(const std::string& path) {
    std::string bytes;
    PhotoMetadata m;
    if (readRegularFile(path, bytes) != ReadFileError::None) return m;
    m.m_data = readFromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), path);
    return m;
}

PhotoMetadata PhotoMetadata::read(const void* data, size_t size, const std::string& name) {
    PhotoMetadata m;
    m.m_data = readFromBytes(static_cast<const uint8_t*>(data), size, name);
    return m;
}

const std::vector<uint8_t>& PhotoMetadata::iccProfile() const {
    return m_data->icc;
}

const std::string& PhotoMetadata::note() const {
    return m_data->note;
}

bool PhotoMetadata::hasTags() const {
    return !m_data->exif.empty() || !m_data->xmp.empty() || !m_data->iptc.empty();
}

// --- Sphere geometry -------------------------------------------------------------------

std::optional<SphereGeometry> sphereGeometry(const PanoramaInfo& info, cv::Size imageSize) {
    if (!info.equirectangular || !(info.warpScale > 0) || info.canvas.empty() || info.crop.size() != imageSize ||
        imageSize.empty())
        return std::nullopt;
    SphereGeometry g;
    g.fullWidth = int(std::lround(2 * CV_PI * info.warpScale));
    g.fullHeight = int(std::lround(CV_PI * info.warpScale));
    if (g.fullWidth <= 0 || g.fullHeight <= 0) return std::nullopt;
    // A panorama of more than a full turn still describes one sphere.
    g.croppedWidth = std::min(imageSize.width, g.fullWidth);
    g.croppedHeight = std::min(imageSize.height, g.fullHeight);
    // u = warpScale * longitude puts longitude -pi at u = -pi * warpScale.
    const double left = info.canvas.x + info.crop.x + CV_PI * info.warpScale;
    g.croppedLeft = int(std::lround(left)) % g.fullWidth;
    if (g.croppedLeft < 0) g.croppedLeft += g.fullWidth;
    g.croppedTop = std::clamp(info.canvas.y + info.crop.y, 0, g.fullHeight - g.croppedHeight);
    return g;
}

const char* softwareName() {
    return "Seamline " SEAMLINE_VERSION;
}

// --- PanoramaMetadata ---------------------------------------------------------------------

PanoramaMetadata::PanoramaMetadata() : m_data(std::make_shared<Data>()) {}

PanoramaMetadata PanoramaMetadata::forDisplay(const PanoramaInfo& info, cv::Size imageSize) {
    initExiv2();
    auto d = std::make_shared<Data>();
    d->icc = info.iccProfile;
    addSphereGeometry(d->xmp, info, imageSize);
    PanoramaMetadata m;
    m.m_data = std::move(d);
    return m;
}

PanoramaMetadata PanoramaMetadata::fromPhotos(const std::vector<PhotoMetadata>& kept, const PanoramaInfo& info,
                                              cv::Size imageSize) {
    initExiv2();
    auto d = std::make_shared<Data>();
    d->icc = info.iccProfile;
    std::vector<const PhotoMetadata::Data*> photos;
    for (size_t i : referenceOrder(kept.size())) photos.push_back(kept[i].m_data.get());

    mergeExif(d->exif, photos);
    d->exif["Exif.Image.Orientation"] = uint16_t(1);
    d->exif["Exif.Image.Software"] = softwareName();
    d->exif["Exif.Image.DateTime"] = nowAsExifDate();
    d->exif["Exif.Photo.PixelXDimension"] = uint32_t(imageSize.width);
    d->exif["Exif.Photo.PixelYDimension"] = uint32_t(imageSize.height);
    d->exif["Exif.Photo.ColorSpace"] = uint16_t(d->icc.empty() ? 1 : 0xFFFF);   // sRGB or uncalibrated

    mergeXmp(d->xmp, photos);
    d->xmp["Xmp.xmp.CreatorTool"] = softwareName();
    addSphereGeometry(d->xmp, info, imageSize);

    for (const PhotoMetadata::Data* p : photos) {
        if (p->iptc.empty()) continue;
        d->iptc = p->iptc;
        break;
    }
    PanoramaMetadata m;
    m.m_data = std::move(d);
    return m;
}

PanoramaMetadata PanoramaMetadata::fromPhotos(const PanoramaInfo& info, cv::Size imageSize,
                                              std::vector<std::string>* notes) {
    // As the stitch read them; a description made without them reads the files.
    std::vector<PhotoMetadata> kept = info.keptMetadata;
    if (kept.size() != info.keptPaths.size()) {
        kept.clear();
        for (const std::string& path : info.keptPaths) kept.push_back(PhotoMetadata::read(path));
    }
    for (const PhotoMetadata& m : kept)
        if (notes && !m.note().empty()) notes->push_back(m.note());
    return fromPhotos(kept, info, imageSize);
}

namespace {

// Runs `write`, turning exiv2's exceptions into a false return and `error`.
template <typename Fn>
bool writingMetadata(std::string* error, Fn write) {
    initExiv2();
    try {
        write();
        return true;
    } catch (const Exiv2::AnyError& e) {
        if (error) *error = std::string("the metadata could not be written (") + e.what() + ")";
    } catch (const std::bad_alloc&) {
        if (error) *error = "the metadata could not be written (out of memory)";
    }
    return false;
}

// exiv2 would copy a whole file through growing buffers, which for a large
// panorama takes longer than encoding it, and a file written in strips is
// never whole in memory. JPEG and PNG hold their metadata in blocks before
// the image data, so exiv2 writes them into a tiny image of the same format
// and they are moved across.
std::vector<uint8_t> tinyWithMetadata(const char* extension, const PanoramaMetadata::Data& d) {
    std::vector<uchar> tiny;
    cv::imencode(extension, cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(0)), tiny);
    return writtenByExiv2(std::vector<uint8_t>(tiny.begin(), tiny.end()), d);
}

std::vector<uint8_t> jpegSegmentsOf(const PanoramaMetadata::Data& d) {
    return jpegMetadataSegments(tinyWithMetadata(".jpg", d));
}

std::vector<uint8_t> pngChunksOf(const PanoramaMetadata::Data& d) {
    std::vector<uint8_t> written = tinyWithMetadata(".png", d);
    nameIccChunk(written);
    return pngMetadataChunks(written);
}

// The TIFF directory an EXIF group's tags go into.
std::vector<TiffTag>* directoryFor(TiffMetadata& t, const std::string& group) {
    if (group == "Image") return &t.image;
    if (group == "Photo") return &t.exif;
    if (group == "GPSInfo") return &t.gps;
    return nullptr;
}

TiffMetadata tiffTagsOf(const PanoramaMetadata::Data& d) {
    TiffMetadata t;
    for (const Exiv2::Exifdatum& datum : d.exif) {
        std::vector<TiffTag>* directory = directoryFor(t, datum.groupName());
        // exiv2's own value types (comments, dates) are stored as UNDEFINED bytes, as exiv2 writes them.
        const uint32_t typeId = uint32_t(datum.typeId());
        const uint16_t type = typeId > 0xFFFF ? uint16_t(Exiv2::undefined) : uint16_t(typeId);
        // Directory pointers are the writer's to set.
        if (!directory || type < 1 || type > 12) continue;
        TiffTag tag;
        tag.tag = datum.tag();
        tag.type = type;
        tag.value.resize(size_t(datum.size()));
        if (tag.value.empty()) continue;
        datum.copy(tag.value.data(), Exiv2::littleEndian);
        tag.count = uint32_t(tag.value.size() / size_t(Exiv2::TypeInfo::typeSize(Exiv2::TypeId(type))));
        if (tag.count == 0) continue;
        directory->push_back(std::move(tag));
    }
    for (std::vector<TiffTag>* directory : {&t.image, &t.exif, &t.gps}) {
        std::stable_sort(directory->begin(), directory->end(),
                         [](const TiffTag& a, const TiffTag& b) { return a.tag < b.tag; });
        // One entry per tag: the first of any repeats.
        directory->erase(std::unique(directory->begin(), directory->end(),
                                     [](const TiffTag& a, const TiffTag& b) { return a.tag == b.tag; }),
                         directory->end());
    }
    if (!d.xmp.empty()) {
        std::string packet;
        if (Exiv2::XmpParser::encode(packet, d.xmp, Exiv2::XmpParser::useCompactFormat) > 1)
            throw Exiv2::Error(Exiv2::kerErrorMessage, "the XMP packet could not be made");
        t.xmp.assign(packet.begin(), packet.end());
    }
    if (!d.iptc.empty()) {
        const Exiv2::DataBuf iptc = Exiv2::IptcParser::encode(d.iptc);
        t.iptc.assign(iptc.pData_, iptc.pData_ + iptc.size_);
    }
    t.icc = d.icc;
    return t;
}

}  // namespace

bool PanoramaMetadata::jpegSegments(std::vector<uint8_t>& segments, std::string* error) const {
    return writingMetadata(error, [&] { segments = jpegSegmentsOf(*m_data); });
}

bool PanoramaMetadata::pngChunks(std::vector<uint8_t>& chunks, std::string* error) const {
    return writingMetadata(error, [&] { chunks = pngChunksOf(*m_data); });
}

bool PanoramaMetadata::tiffTags(TiffMetadata& tags, std::string* error) const {
    return writingMetadata(error, [&] { tags = tiffTagsOf(*m_data); });
}

bool PanoramaMetadata::embedInto(std::vector<uint8_t>& encoded, std::string* error) const {
    return writingMetadata(error, [&] {
        const bool jpeg = encoded.size() > 4 && encoded[0] == 0xFF && encoded[1] == 0xD8;
        const bool png = encoded.size() > 33 && std::memcmp(encoded.data(), "\x89PNG\r\n\x1a\n", 8) == 0 &&
                         std::memcmp(&encoded[12], "IHDR", 4) == 0;
        if (jpeg) {
            const std::vector<uint8_t> segments = jpegSegmentsOf(*m_data);
            encoded.insert(encoded.begin() + std::ptrdiff_t(jpegMetadataPlace(encoded)), segments.begin(), segments.end());
        } else if (png) {
            const std::vector<uint8_t> chunks = pngChunksOf(*m_data);
            encoded.insert(encoded.begin() + 33, chunks.begin(), chunks.end());   // right after IHDR
        } else {
            std::vector<uint8_t> written = writtenByExiv2(encoded, *m_data);
            encoded.swap(written);
        }
    });
}
