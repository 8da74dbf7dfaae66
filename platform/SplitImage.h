// Disk images cut into numbered parts (NAME.001, NAME.002 ... as split makes
// them), read as the one image they were cut from.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class IBlockSource;

struct TSplitImagePart {
    std::string Path;
    int64_t Size = -1;  // -1: the part is missing
};

struct TSplitImage {
    std::vector<TSplitImagePart> Parts;  // in order, the missing ones included
    int64_t PartSize = 0;                // every part but the last holds this many bytes

    bool IsSplit() const { return Parts.size() >= 2; }
    // Bytes of the whole image: every part at its place, the last one as long as it is.
    int64_t Size() const;
    // Parts that are missing, and parts before the last shorter than the first.
    std::vector<size_t> MissingParts() const;
    std::vector<size_t> ShortParts() const;
};

// The parts of the split image whose first part is `path`: a name ending in a
// dot and digits that number 0 or 1, with a higher number in the same width
// beside it. Numbers up to the highest one present belong to the image, so a
// missing part between them is known. No parts (IsSplit false) for any other file.
TSplitImage FindSplitImage(const std::string& path);

// The parts read as one source: a missing part, and the bytes a short part
// lacks, fail their reads. Null when no part can be opened.
std::unique_ptr<IBlockSource> OpenSplitImage(const TSplitImage& image, std::string* error = nullptr);
