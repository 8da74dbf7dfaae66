// The carver's state machine: headers, ends and the files it adds.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/carver/e_uAllFS.h"
#include "engine/e_uAnalyse.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"
#include "foundation/uMessageLoop.h"

TAllFS AllFS;

namespace {

uint32_t Le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }

bool EndsWith(const uint8_t* sector, size_t bytes, const TSignaturePattern& pattern)
{
    if (pattern.empty() || pattern.size() > bytes) return false;
    const uint8_t* tail = sector + bytes - pattern.size();
    for (size_t k = 0; k < pattern.size(); ++k)
        if (pattern[k] >= 0 && tail[k] != uint8_t(pattern[k])) return false;
    return true;
}

// Whether bytes a, b follow each other at some position p < positions (the
// byte at `positions` is read too). Most sectors hold no marker: this
// decides that in one pass before any search.
bool HasPair(const uint8_t* from, int64_t positions, uint8_t a, uint8_t b)
{
    int64_t p = 0;
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(char(a)), vb = _mm_set1_epi8(char(b));
    for (; p + 16 <= positions; p += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + p));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + p + 1));
        if (_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(y, vb)))) return true;
    }
#endif
    for (; p < positions; ++p)
        if (from[p] == a && from[p + 1] == b) return true;
    return false;
}

// The highest position p < limit at which pattern (whose first item is a
// byte, not a wildcard) matches; -1 when none.
int64_t LastMatch(const uint8_t* from, int64_t limit, const TSignaturePattern& pattern)
{
    const uint8_t first = uint8_t(pattern[0]);
    int64_t end = limit;
    while (end > 0) {
        const void* hit = memrchr(from, first, size_t(end));
        if (!hit) return -1;
        const int64_t p = static_cast<const uint8_t*>(hit) - from;
        bool same = true;
        for (size_t k = 1; k < pattern.size() && same; ++k)
            if (pattern[k] >= 0 && from[p + int64_t(k)] != uint8_t(pattern[k])) same = false;
        if (same) return p;
        end = p;
    }
    return -1;
}

}  // namespace

bool GetIcoFileSize(const TByteDynArray& buf, int64_t& end, int64_t start)
{
    end = 0;
    const int64_t size = int64_t(buf.size());
    if (start < 0 || size - start < 12) return false;
    const uint8_t* s = buf.data() + start;
    const int64_t count = Le16(s + 4);
    if (count == 0) return false;
    if ((s[9] != 0 && s[9] != 255) || Le16(s + 10) >= 2) return false;
    int64_t expected = 6 + 16 * count;
    bool lastInside = false;
    int64_t lastEnd = 0;
    for (int64_t k = 0; k < count; ++k) {
        const int64_t entry = start + 6 + 16 * k;
        if (entry + 16 > size) break;
        const int64_t offset = Le32(buf.data() + entry + 12);
        if (offset != expected) return false;
        const int64_t imageSize = Le32(buf.data() + entry + 8);
        expected += imageSize;
        lastInside = k == count - 1;
        lastEnd = offset + imageSize;
    }
    if (!lastInside) return false;
    end = lastEnd;
    return true;
}

TAllFS::TAllFS() = default;

void TAllFS::Prepare()
{
    const TSignatures& table = FileSignatures().Signatures;
    if (signatures_ == &table) return;
    signatures_ = &table;
    matchers_.assign(table.size(), {});
    firstRowOfExt_.assign(table.size(), 0);
    isIcon_.assign(table.size(), 0);
    zipEnd_.assign(table.size(), 0);
    subTypes_.assign(table.size(), {});
    for (auto& list : byFirstByte_) list.clear();
    for (size_t i = 0; i < table.size(); ++i) {
        const TSignature& row = table[i];
        TRowMatcher& m = matchers_[i];
        m.Length = std::min(row.Data.size(), m.Bytes.size());
        for (size_t k = 0; k < m.Length; ++k) {
            m.Mask[k] = row.Data[k] >= 0 ? 0xFF : 0;
            m.Bytes[k] = row.Data[k] >= 0 ? uint8_t(row.Data[k]) : 0;
        }
        firstRowOfExt_[i] = FileSignatures().FirstRowOf(row.Ext);
        isIcon_[i] = row.Ext == ".ico";
        zipEnd_[i] = row.Ext == ".odp" || row.Ext == ".ods" || row.Ext == ".odt";
        subTypes_[i].clear();
        for (const TSameSignature& same : row.SameSignatures)
            if (!same.Data.empty() && FileSignatures().FirstRowOf(same.Ext) >= 0)
                subTypes_[i].push_back({FileSignatures().FirstRowOf(same.Ext), {same.Data.begin(), same.Data.end()}});
        // Laid out as the bytes are, so one load of the sector compares them.
        uint8_t headMask[8] = {}, headBytes[8] = {};
        for (size_t k = 0; k < 8 && k < m.Length; ++k) {
            headMask[k] = m.Mask[k];
            headBytes[k] = m.Bytes[k];
        }
        std::memcpy(&m.HeadMask, headMask, 8);
        std::memcpy(&m.HeadBytes, headBytes, 8);
        if (m.Length == 0) continue;
        for (int b = 0; b < 256; ++b)
            if (m.Mask[0] == 0 || m.Bytes[0] == b) byFirstByte_[size_t(b)].push_back(uint8_t(i));
    }
}

bool TAllFS::HeaderMatches(const TRowMatcher& m, const uint8_t* at, size_t available) const
{
    if (m.Length > available) return false;
    if (available >= 8) {
        // The first eight bytes at once; most rows fail there.
        uint64_t head;
        std::memcpy(&head, at, 8);
        if ((head & m.HeadMask) != m.HeadBytes) return false;
        if (m.Length <= 8) return true;
    }
    for (size_t k = 0; k < m.Length; ++k)
        if ((at[k] & m.Mask[k]) != m.Bytes[k]) return false;
    return true;
}

bool TAllFS::DoBeforeDeepAnalyse(int32_t driveNumber)
{
    try {
        Prepare();
        if (signatures_->empty() || Drives.IsWrongNumber(driveNumber)) return false;
        TDriveInfo& drive = Drives.List[size_t(driveNumber)];
        FBytesPerSector = Drives.GetBytesPerSector(driveNumber);
        if (FBytesPerSector <= 0) return false;
        drive.DeepAnalysed = aiPartial;
        fullScan_ = IsFullPartRecAnalyse();
        if (!fullScan_) Files.AddDeepAnalyseDir(driveNumber, false);
        if (drive.SectorsCount <= 0) return false;
        driveNumber_ = driveNumber;
        driveSectors_ = drive.SectorsCount;
        DeepAnalyseInfo = {};
        DeepAnalyseInfo.FileTypes.assign(signatures_->size(), 0);
        TFiles::ClearInfo(DeepAnalyseInfo.aFileInfo, driveNumber);
        return true;
    } catch (...) {
        return false;
    }
}

void TAllFS::OpenFile(int32_t row, int64_t sector)
{
    TDeepAnalyseInfo& d = DeepAnalyseInfo;
    d.FileOpen = true;
    d.aFileInfo.FirstCluster = sector;
    d.PredNumberSignature = row;
    d.EOFSize = 0;
}

void TAllFS::CloseCarvedFile(int64_t sector)
{
    if (DeepAnalyseInfo.FileOpen) AddCarvedFile((sector - DeepAnalyseInfo.aFileInfo.FirstCluster) * FBytesPerSector);
}

void TAllFS::AddCarvedFile(int64_t size)
{
    TDeepAnalyseInfo& d = DeepAnalyseInfo;
    try {
        [&] {
            if (!signatures_ || !d.FileOpen) return;
            const TSignatures& table = *signatures_;
            int32_t r = d.PredNumberSignature;
            if (r < 0 || size_t(r) >= table.size()) return;
            if (!table[size_t(r)].SameSignatures.empty() && !d.SameSignaturesFound) {
                int32_t fallBack = -1;
                for (const TSameSignature& same : table[size_t(r)].SameSignatures)
                    if (same.Data.empty()) {
                        fallBack = FileSignatures().FirstRowOf(same.Ext);
                        break;
                    }
                if (fallBack < 0) return;
                r = fallBack;
            }
            const TSignature& row = table[size_t(r)];
            if (OnCanFileBeAdded && !OnCanFileBeAdded(row.Ext)) return;
            if (d.EOFSize != 0) size = d.EOFSize;
            if (row.MinSize > 0 && size < row.MinSize) return;
            size = std::min(size, MAX_CARVED_SIZE);
            // Nothing past the drive's end: a marker may reach into the slack of its last window.
            const int64_t room = (driveSectors_ - d.aFileInfo.FirstCluster) * FBytesPerSector;
            size = std::min(size, room);
            r = firstRowOfExt_[size_t(r)];
            if (size <= 0 || !IsAnalysing) return;
            TFileInfo file = d.aFileInfo;
            file.aSize = size;
            file.DefaultSize = size;
            file.blnFolder = false;
            file.aDeepAnalyse = true;
            file.FirstSector = -1;
            const int32_t number = d.FileTypes[size_t(r)] + 1;
            file.strName = FormatLang("%s %05d%s", Lang_e_General[5], number, row.Ext);
            if (Files.Add(file, SignatureFolderCluster(r), true) < 0) return;
            if (d.FileTypes[size_t(r)] == 0) {
                TFileInfo folder = d.aFileInfo;
                folder.blnFolder = true;
                folder.blnDeleted = false;
                folder.aDeepAnalyse = true;
                folder.FirstCluster = SignatureFolderCluster(r);
                std::string name = RemoveInvalidFileNameChars(Files.GetType(row.Ext));
                // Texts made up for unknown extensions already name the extension.
                const std::string madeUp = FormatLang(Lang_e_General[7], UpperCaseAscii(row.Ext.substr(1)));
                if (name != madeUp) name = FormatLang("%s (%s)", name, row.Ext);
                folder.strName = name;
                Files.Add(folder, CLUSTER_DEEP_ANALYSE, true);
            }
            ++d.FileTypes[size_t(r)];
        }();
    } catch (...) {
    }
    d.FileOpen = false;
    d.aFileInfo.FirstCluster = 0;
    d.SameSignaturesFound = false;
    d.EOFSize = 0;
}

void TAllFS::IconRule(const TByteDynArray& buf, int64_t iStart, int64_t sector, int32_t row)
{
    int64_t size = 0;
    if (!GetIcoFileSize(buf, size, iStart)) return;
    CloseCarvedFile(sector);
    OpenFile(row, sector);
    AddCarvedFile(size);
}

void TAllFS::DeepAnalyseSystem(const TByteDynArray& buf, int64_t iStart, int64_t sectorNumber)
{
    try {
        if (!signatures_ || iStart < 0 || iStart + FBytesPerSector > int64_t(buf.size())) return;
        TDeepAnalyseInfo& d = DeepAnalyseInfo;
        const TSignatures& table = *signatures_;
        const uint8_t* at = buf.data() + iStart;
        const size_t available = buf.size() - size_t(iStart);
        for (uint8_t i : byFirstByte_[at[0]]) {
            if (!HeaderMatches(matchers_[i], at, available)) continue;
            if (isIcon_[i]) {
                IconRule(buf, iStart, sectorNumber, i);
                continue;
            }
            const TSignature& row = table[i];
            if (row.CanSplitIfLastByteNotNil && !d.LastByteIsNil &&
                row.Ext == table[size_t(d.PredNumberSignature)].Ext)
                continue;
            if (d.FileOpen && d.EOFSize == 0 && d.CheckedForHalfFile) continue;
            CloseCarvedFile(sectorNumber);
            if (row.CanDeepSearch) {
                OpenFile(i, sectorNumber);
                break;
            }
        }
        AfterHeaderTest(buf, iStart, sectorNumber);
    } catch (...) {
    }
}

void TAllFS::AfterHeaderTest(const TByteDynArray& buf, int64_t iStart, int64_t sectorNumber)
{
    TDeepAnalyseInfo& d = DeepAnalyseInfo;
    const TSignatures& table = *signatures_;
    const uint8_t* sector = buf.data() + iStart;
    const size_t bytes = size_t(FBytesPerSector);
    const int64_t inFile = (sectorNumber - d.aFileInfo.FirstCluster) * FBytesPerSector;

    if (d.FileOpen) {
        const TSignature& open = table[size_t(d.PredNumberSignature)];
        // Sub-types: the first pattern found names the file's type.
        if (!open.SameSignatures.empty()) {
            ProcessMessages();
            for (const TSubType& sub : subTypes_[size_t(d.PredNumberSignature)])
                if (sub.Bytes.size() <= bytes && memmem(sector, bytes, sub.Bytes.data(), sub.Bytes.size())) {
                    d.SameSignaturesFound = true;
                    d.PredNumberSignature = sub.Row;
                    break;
                }
        }
    }
    d.CheckedForHalfFile = false;
    if (d.FileOpen) {
        const TSignature& open = table[size_t(d.PredNumberSignature)];
        for (const TSignaturePattern& pattern : open.DuplicateBeginData)
            if (EndsWith(sector, bytes, pattern)) {
                d.CheckedForHalfFile = true;
                break;
            }
        // The last end marker before the file closes wins.
        const TSignaturePattern& marker = open.EndData;
        if (!marker.empty() && marker[0] >= 0) {
            const int64_t fits = int64_t(buf.size()) - iStart - int64_t(marker.size()) + 1;
            const int64_t limit = std::min<int64_t>(int64_t(bytes), fits);
            const bool pair =
                marker.size() < 2 || marker[1] < 0 || HasPair(sector, limit, uint8_t(marker[0]), uint8_t(marker[1]));
            const int64_t p = limit > 0 && pair ? LastMatch(sector, limit, marker) : -1;
            if (p >= 0) d.EOFSize = inFile + p + int64_t(marker.size());
        }
        if (open.CanTruncate && bytes >= 16) {
            static const uint8_t zeros[16] = {};
            if (std::memcmp(sector + bytes - 16, zeros, 16) == 0) {
                int64_t j = int64_t(bytes) - 17;
                while (j >= 0 && sector[j] == 0) --j;
                AddCarvedFile(inFile + j + 1);
            }
        }
        if (d.FileOpen && zipEnd_[size_t(d.PredNumberSignature)] && bytes >= 4 &&
            HasPair(sector, int64_t(bytes) - 3, 0x50, 0x4B)) {
            static const uint8_t endRecord[4] = {0x50, 0x4B, 0x05, 0x06};
            for (int64_t q = int64_t(bytes) - 4; q >= 0; --q) {
                const void* p = memrchr(sector, endRecord[0], size_t(q + 1));
                if (!p) break;
                q = static_cast<const uint8_t*>(p) - sector;
                if (std::memcmp(p, endRecord, 4) == 0) {
                    AddCarvedFile(inFile + q + 22);
                    break;
                }
            }
        }
    }
    d.LastByteIsNil = bytes >= 2 && sector[bytes - 1] == 0 && sector[bytes - 2] == 0;
}

void TAllFS::DoAfterDeepAnalyse(int32_t driveNumber, int64_t lastSectorNumber)
{
    try {
        if (DeepAnalyseInfo.FileOpen)
            AddCarvedFile((lastSectorNumber - DeepAnalyseInfo.aFileInfo.FirstCluster + 1) * FBytesPerSector);
        DeepAnalyseInfo.FileOpen = false;
        TFiles::ClearInfo(DeepAnalyseInfo.aFileInfo, driveNumber);
    } catch (...) {
    }
}
