#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Metadata of photos (EXIF, XMP, IPTC and the ICC profile), read with
// libexiv2. Broken metadata never stops a photo: it is left out with a
// one-line note.

// An XMP packet this large is left out unparsed (parsing costs about a second
// per megabyte) and the photo's other metadata kept; EXIF, XMP and IPTC of one
// photo together above the second limit are all left out, and so is an ICC
// profile above the third.
inline constexpr size_t kMaxXmpPacketBytes = size_t(1) << 20;
inline constexpr size_t kMaxPhotoMetadataBytes = size_t(4) << 20;
inline constexpr size_t kMaxIccProfileBytes = size_t(4) << 20;

// What one photo file carries, as read; cheap to copy. Safe to read photos on
// several threads at once.
class PhotoMetadata {
public:
    // Reads the file at `path` (only a regular file is opened). Never throws:
    // a file without metadata gives an empty object, damaged or oversized
    // metadata an empty one with a note.
    static PhotoMetadata read(const std::string& path);
    // The same from the file's bytes already in memory (a photo read once,
    // imageio/photoreader.h); `name` is for the note.
    static PhotoMetadata read(const void* data, size_t size, const std::string& name);

    PhotoMetadata();

    // The embedded ICC profile as found (unchecked), or empty.
    const std::vector<uint8_t>& iccProfile() const;
    // Empty, or one line naming the photo and what was left out.
    const std::string& note() const;
    // Whether EXIF, XMP or IPTC data was found and kept.
    bool hasTags() const;

    struct Data;

private:
    friend class PanoramaMetadata;
    std::shared_ptr<const Data> m_data;
};
