// What the executable viewer takes from a Windows executable without running
// it: the resource section found through the DOS and PE headers, the icon
// images and the version block found by scanning that section's raw bytes,
// and the strings of the version block (an own VS_VERSIONINFO parser).
//
// Every byte comes through a read callback in windows of at least 64 KiB;
// every length from the file is checked against the bytes at hand.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/e_uTypes.h"
#include "engine/formats/pe/layout.h"

namespace pe {

// The file as the scan sees it. Read fills result with at most size bytes from
// start (fewer at the end, none on failure); CanAbort ends the work at the next read.
struct TPESource {
    std::function<void(TByteDynArray& result, int64_t start, int64_t size)> Read;
    std::function<bool()> CanAbort;
    int64_t FileSize = 0;
};

// A window of the file: a read inside the bytes already held costs nothing,
// any other read fetches at least 64 KiB from its start.
class TPEWindow {
public:
    static constexpr int64_t WindowSize = 65536;
    // False when aborted or when the read failed; a short read at the end of
    // the file is true with fewer bytes (Available tells how many).
    bool ReadData(const TPESource& source, int64_t start, int64_t size);
    // The bytes held from start on (empty when start lies outside them).
    std::span<const uint8_t> At(int64_t start) const;

private:
    TByteDynArray FData;
    int64_t FPosition = 0;
};

enum class TPELocateStatus : uint8_t {
    Found,
    NotExecutable,      // too short, or the DOS header does not match
    NoSections,
    NoResourceSection,
    Unreadable,         // the PE header or the section table lies past the end
    Aborted
};

struct TPEResourceSection {
    TPELocateStatus Status = TPELocateStatus::NotExecutable;
    int64_t PeHeader = 0;  // e_lfanew
    uint16_t NumberOfSections = 0;
    int64_t Offset = 0;    // PointerToRawData
    int64_t Size = 0;      // SizeOfRawData
};

TPEResourceSection LocateResources(const TPESource& source);

// The twelve version keys, in the order the viewer lists them.
constexpr int VersionKeyCount = 12;
extern const std::array<const char*, VersionKeyCount> VersionKeys;
using TVersionStrings = std::array<std::string, VersionKeyCount>;

enum class TVersionStatus : uint8_t { Parsed, NotVersionBlock, NoTranslation, Truncated };

// Answers the viewer's queries on a raw VS_VERSIONINFO block: the first
// translation, then "\StringFileInfo\<language><code page>\<key>" for each
// key (names compared without regard to ASCII case, as the system does).
// A missing translation leaves all values empty; a missing key leaves its own.
TVersionStatus ParseVersionBlock(std::span<const uint8_t> block, TVersionStrings& values);

// One icon image found in the section, as a complete one-image .ico file.
struct TPEIcon {
    TByteDynArray IcoFile;
    int32_t Size = 0;   // edge in pixels
    int32_t Depth = 0;  // 2: 32 bits, 1: 8 bits, 0: 4 bits
};

enum class TPEScanStatus : uint8_t { Complete, ShortRead, Aborted };

struct TPEScanResult {
    TPEScanStatus Status = TPEScanStatus::Complete;
    bool HasIcon = false;
    TPEIcon Icon;                // the best image: largest, then deepest, then first
    bool VersionFound = false;   // the signature was seen
    TVersionStatus Version = TVersionStatus::NotVersionBlock;
    int64_t VersionOffset = -1;  // file offset of the version block
    TVersionStrings Values;
};

// Scans the section's bytes in 64 KiB windows (48 bytes carried over) for the
// four icon image formats and the version block; stops once it has a 48 x 48
// 32-bit icon and the version block. A short read ends the scan and drops the
// icons found (the version strings stay). progress gets the scanned fraction.
TPEScanResult ScanResources(const TPESource& source, int64_t offset, int64_t size,
                            const std::function<void(double)>& progress = {});

}  // namespace pe
