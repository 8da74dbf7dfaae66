// The carver's state machine: headers, ends and the files it adds.
#include <algorithm>
#include <cstring>
#include <map>
#include <thread>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/carver/e_uAllFS.h"
#include "engine/carver/e_uZipKind.h"
#include "engine/carver/layout.h"
#include "engine/analysis/e_uAnalyse.h"
#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/sectors/e_uReadSectors.h"
#include "foundation/uByteSearch.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"
#include "foundation/uMessageLoop.h"
#include "foundation/uSystemInfo.h"

TAllFS AllFS;

namespace {

bool EndsWith(const uint8_t* sector, size_t bytes, const TSignaturePattern& pattern)
{
    if (pattern.empty() || pattern.size() > bytes) return false;
    const uint8_t* tail = sector + bytes - pattern.size();
    for (size_t k = 0; k < pattern.size(); ++k)
        if (pattern[k] >= 0 && tail[k] != uint8_t(pattern[k])) return false;
    return true;
}

// The longest run of bytes that starts (or, failing a start of four bytes,
// ends) every pattern; empty when there is no such run of at least four.
std::vector<uint8_t> CommonRun(const std::vector<std::vector<uint8_t>>& patterns)
{
    if (patterns.empty()) return {};
    size_t shortest = SIZE_MAX;
    for (const auto& p : patterns) shortest = std::min(shortest, p.size());
    size_t head = 0, tail = 0;
    auto sameAt = [&](auto at) {
        for (const auto& p : patterns)
            if (at(p) != at(patterns.front())) return false;
        return true;
    };
    while (head < shortest && sameAt([&](const std::vector<uint8_t>& p) { return p[head]; })) ++head;
    while (tail < shortest && sameAt([&](const std::vector<uint8_t>& p) { return p[p.size() - 1 - tail]; })) ++tail;
    const std::vector<uint8_t>& first = patterns.front();
    if (head >= 4 && head >= tail) return {first.begin(), first.begin() + std::ptrdiff_t(head)};
    if (tail >= 4) return {first.end() - std::ptrdiff_t(tail), first.end()};
    return {};
}

// The marker's bytes past its lead (its wildcards match anything) at `at`.
bool MarkerRestMatches(const uint8_t* at, const TSignaturePattern& marker, size_t lead)
{
    for (size_t k = lead; k < marker.size(); ++k)
        if (marker[k] >= 0 && at[k] != uint8_t(marker[k])) return false;
    return true;
}

// An end marker's lead looked for in a window: at every place up to Last.
struct TLeadProbe {
    const uint8_t* Lead = nullptr;
    int64_t Length = 0;
    int64_t Last = -1;
    const TSignaturePattern* Marker = nullptr;
    size_t Slot = 0;  // the marker's place in a look
};

// The marker whole at q: the sector's look keeps its place (the last one found wins).
inline void NoteLead(const uint8_t* hay, int64_t q, const TLeadProbe& p, int64_t bytes, TSectorLook* looks)
{
    if (std::memcmp(hay + q, p.Lead, size_t(p.Length)) == 0 && MarkerRestMatches(hay + q, *p.Marker, size_t(p.Length)))
        looks[q / bytes].EndMarks[p.Slot] = int16_t(q % bytes);
}

// The places from `from` on, one at a time.
void FindLeadsFrom(const uint8_t* hay, int64_t from, const TLeadProbe* probes, int n, int64_t bytes,
                   TSectorLook* looks)
{
    for (int k = 0; k < n; ++k) {
        const TLeadProbe& p = probes[k];
        for (int64_t q = from; q <= p.Last; ++q)
            if (hay[q] == p.Lead[0] && hay[q + p.Length - 1] == p.Lead[p.Length - 1]) NoteLead(hay, q, p, bytes, looks);
    }
}

#if defined(__x86_64__)
// All probes in one pass over the window, 64 places a step: each step's
// bytes are loaded once for every lead. Gives the first place not covered.
__attribute__((target("avx512bw"))) int64_t FindLeadsAvx512(const uint8_t* hay, int64_t size, const TLeadProbe* probes,
                                                             int n, int64_t bytes, TSectorLook* looks)
{
    __m512i first[TSectorLook::kMarkers], last[TSectorLook::kMarkers];
    int64_t longest = 1, furthest = -1;
    for (int k = 0; k < n; ++k) {
        first[k] = _mm512_set1_epi8(char(probes[k].Lead[0]));
        last[k] = _mm512_set1_epi8(char(probes[k].Lead[probes[k].Length - 1]));
        longest = std::max(longest, probes[k].Length);
        furthest = std::max(furthest, probes[k].Last);
    }
    int64_t i = 0;
    for (; i <= furthest && i + 63 + longest - 1 < size; i += 64) {
        const __m512i a = _mm512_loadu_si512(hay + i);
        for (int k = 0; k < n; ++k) {
            const TLeadProbe& p = probes[k];
            if (i > p.Last) continue;
            const __m512i b = _mm512_loadu_si512(hay + i + p.Length - 1);
            uint64_t mask = _mm512_mask_cmpeq_epi8_mask(_mm512_cmpeq_epi8_mask(a, first[k]), b, last[k]);
            if (p.Last - i < 63) mask &= (uint64_t(1) << (p.Last - i + 1)) - 1;
            for (; mask; mask &= mask - 1) NoteLead(hay, i + __builtin_ctzll(mask), p, bytes, looks);
        }
    }
    return i;
}

__attribute__((target("avx2"))) int64_t FindLeadsAvx2(const uint8_t* hay, int64_t size, const TLeadProbe* probes,
                                                       int n, int64_t bytes, TSectorLook* looks)
{
    __m256i first[TSectorLook::kMarkers], last[TSectorLook::kMarkers];
    int64_t longest = 1, furthest = -1;
    for (int k = 0; k < n; ++k) {
        first[k] = _mm256_set1_epi8(char(probes[k].Lead[0]));
        last[k] = _mm256_set1_epi8(char(probes[k].Lead[probes[k].Length - 1]));
        longest = std::max(longest, probes[k].Length);
        furthest = std::max(furthest, probes[k].Last);
    }
    int64_t i = 0;
    for (; i <= furthest && i + 31 + longest - 1 < size; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hay + i));
        for (int k = 0; k < n; ++k) {
            const TLeadProbe& p = probes[k];
            if (i > p.Last) continue;
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hay + i + p.Length - 1));
            uint32_t mask = uint32_t(_mm256_movemask_epi8(
                _mm256_and_si256(_mm256_cmpeq_epi8(a, first[k]), _mm256_cmpeq_epi8(b, last[k]))));
            if (p.Last - i < 31) mask &= (uint32_t(1) << (p.Last - i + 1)) - 1;
            for (; mask; mask &= mask - 1) NoteLead(hay, i + __builtin_ctz(mask), p, bytes, looks);
        }
    }
    return i;
}
#endif

// Every place of each probe's marker in the window, forwards.
void FindLeads(const uint8_t* hay, int64_t size, const TLeadProbe* probes, int n, int64_t bytes, TSectorLook* looks)
{
    if (n <= 0) return;
    int64_t from = 0;
#if defined(__x86_64__)
    static const bool avx512 = __builtin_cpu_supports("avx512bw");
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx512)
        from = FindLeadsAvx512(hay, size, probes, n, bytes, looks);
    else if (avx2)
        from = FindLeadsAvx2(hay, size, probes, n, bytes, looks);
#endif
    FindLeadsFrom(hay, from, probes, n, bytes, looks);
}

}  // namespace

bool GetIcoFileSize(const TByteDynArray& buf, int64_t& end, int64_t start)
{
    end = 0;
    TIcoDirectory directory;
    if (start < 0 || !DecodeIcoDirectory(buf, start, directory)) return false;
    const int64_t count = directory.Count;
    const bool cursor = directory.Type == 2;
    if (count == 0 || (directory.Type != 1 && !cursor)) return false;
    if (directory.FirstReserved != 0 && directory.FirstReserved != 255) return false;
    if (!cursor && directory.FirstPlanes >= 2) return false;  // a cursor keeps its hot spot there
    int64_t expected = ICO_HEADER_SIZE + ICO_ENTRY_SIZE * count;
    // The first image follows the directory: a bitmap's info header or a PNG.
    static const uint8_t kInfoHeader[4] = {40, 0, 0, 0}, kPngStart[4] = {0x89, 'P', 'N', 'G'};
    if (start + expected + 4 <= int64_t(buf.size()) && std::memcmp(buf.data() + start + expected, kInfoHeader, 4) != 0 &&
        std::memcmp(buf.data() + start + expected, kPngStart, 4) != 0)
        return false;
    bool lastInside = false;
    int64_t lastEnd = 0;
    for (int64_t k = 0; k < count; ++k) {
        TIcoEntry entry;
        if (!DecodeIcoEntry(buf, start + ICO_HEADER_SIZE + ICO_ENTRY_SIZE * k, entry)) break;
        const int64_t offset = entry.ImageOffset;
        if (offset != expected) return false;
        const int64_t imageSize = entry.BytesInRes;
        // At most four bytes a pixel, its mask and headers (PNG's framing
        // of incompressible pixels included): never more than the picture holds.
        const int64_t width = entry.Width ? entry.Width : 256, height = entry.Height ? entry.Height : 256;
        if (imageSize < 40 || imageSize > width * height * 5 + 4096) return false;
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
    subTypeGate_.assign(table.size(), {});
    endLead_.assign(table.size(), {});
    endRule_.assign(table.size(), TEndRule::None);
    endMarkOf_.assign(table.size(), -1);
    endMarkers_.clear();
    tails_.assign(table.size(), {});
    for (auto& list : byFirstByte_) list.clear();
    for (auto& position : headerBits_) position.fill(0);
    std::map<TSignaturePattern, int> headerIds;
    for (size_t i = 0; i < table.size(); ++i) {
        const TSignature& row = table[i];
        TRowMatcher& m = matchers_[i];
        m.Length = std::min(row.Data.size(), m.Bytes.size());
        for (size_t k = 0; k < m.Length; ++k) {
            m.Mask[k] = row.Data[k] >= 0 ? 0xFF : 0;
            m.Bytes[k] = row.Data[k] >= 0 ? uint8_t(row.Data[k]) : 0;
        }
        firstRowOfExt_[i] = FileSignatures().FirstRowOf(row.Ext);
        isIcon_[i] = row.Ext == ".ico" || row.Ext == ".cur";
        endRule_[i] = EndRuleOf(row.Ext);
        zipEnd_[i] = row.Ext == ".odp" || row.Ext == ".ods" || row.Ext == ".odt";
        subTypes_[i].clear();
        for (const TSameSignature& same : row.SameSignatures)
            if (!same.Data.empty() && FileSignatures().FirstRowOf(same.Ext) >= 0)
                subTypes_[i].push_back({FileSignatures().FirstRowOf(same.Ext), {same.Data.begin(), same.Data.end()}});
        std::vector<std::vector<uint8_t>> patterns;
        for (const TSubType& sub : subTypes_[i]) patterns.push_back(sub.Bytes);
        subTypeGate_[i] = CommonRun(patterns);
        for (const TSignaturePattern& pattern : row.DuplicateBeginData) {
            TTail tail;
            tail.Long = pattern.size() > 8;
            uint8_t mask[8] = {}, bytes[8] = {};
            for (size_t k = 0; k < pattern.size() && !tail.Long; ++k)
                if (pattern[k] >= 0) {
                    mask[8 - pattern.size() + k] = 0xFF;
                    bytes[8 - pattern.size() + k] = uint8_t(pattern[k]);
                }
            std::memcpy(&tail.Mask, mask, 8);
            std::memcpy(&tail.Bytes, bytes, 8);
            tails_[i].push_back(tail);
        }
        for (const int16_t item : row.EndData) {
            if (item < 0) break;
            endLead_[i].push_back(uint8_t(item));
        }
        // The first look finds the first few end markers, each once.
        if (!row.EndData.empty()) {
            for (size_t m = 0; m < endMarkers_.size() && endMarkOf_[i] < 0; ++m)
                if (table[size_t(endMarkers_[m])].EndData == row.EndData) endMarkOf_[i] = int8_t(m);
            if (endMarkOf_[i] < 0 && endMarkers_.size() < size_t(TSectorLook::kMarkers)) {
                endMarkOf_[i] = int8_t(endMarkers_.size());
                endMarkers_.push_back(int32_t(i));
            }
        }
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
        // Headers past the 64th share bits: the test only lets more sectors through.
        const uint64_t bit = uint64_t(1) << (headerIds.emplace(row.Data, int(headerIds.size())).first->second % 64);
        for (size_t k = 0; k < 8; ++k)
            for (int b = 0; b < 256; ++b)
                if (k >= m.Length || m.Mask[k] == 0 || m.Bytes[k] == b) headerBits_[k][size_t(b)] |= bit;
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
    formatEnd_.Stop();
    looks_ = {};
    // Beside the scan's thread and the reading threads, on the cores the process may use.
    const int threads = std::clamp(UsableCores() - 2, 1, 4);
    pool_ = std::make_unique<TEndPool>(
        FBytesPerSector,
        [this](const TByteDynArray& window, int64_t count, TSectorLook* looks,
               std::vector<std::pair<int64_t, TEndRule>>& heads) { LookAtWindow(window, count, looks, heads); },
        [this](TFormatEnd& end, TEndRule rule, int64_t sector) { StartEnd(end, rule, sector); }, threads);
    DeepAnalyseInfo = {};
    DeepAnalyseInfo.FileTypes.assign(signatures_->size(), 0);
    TFiles::ClearInfo(DeepAnalyseInfo.aFileInfo, driveNumber);
    return true;
}

void TAllFS::OpenFile(int32_t row, int64_t sector)
{
    TDeepAnalyseInfo& d = DeepAnalyseInfo;
    d.FileOpen = true;
    d.aFileInfo.FirstCluster = sector;
    d.PredNumberSignature = row;
    d.EOFSize = 0;
    const TEndRule rule = endRule_[size_t(row)];
    if (pool_ && rule != TEndRule::None)
        if (std::shared_ptr<TEndPool::TJob> job = pool_->Follow(sector, rule)) {
            formatEnd_.Follow(*pool_, std::move(job), rule, FBytesPerSector);
            return;
        }
    StartEnd(formatEnd_.Restart(rule), rule, sector);
}

// A file's end as it starts at sector: room up to the drive's end, the
// drive's bytes for formats that point back and forth (TIFF).
void TAllFS::StartEnd(TFormatEnd& end, TEndRule rule, int64_t sector) const
{
    const int64_t room = std::min(MAX_CARVED_SIZE, (driveSectors_ - sector) * FBytesPerSector);
    end.Start(rule, room, [this, sector](int64_t offset, uint8_t* out, int64_t n) {
        return ReadFileBytes(sector, offset, out, n);
    });
}

// Bytes of a file that starts at firstSector (relative to the drive), read
// from the drive; on any thread.
bool TAllFS::ReadFileBytes(int64_t firstSector, int64_t offset, uint8_t* out, int64_t n) const
{
    constexpr int64_t kMaxRead = 1 << 20;
    if (offset < 0 || n <= 0 || n > kMaxRead) return false;
    const int64_t first = offset / FBytesPerSector;
    const int64_t count = (offset + n + FBytesPerSector - 1) / FBytesPerSector - first;
    if (firstSector + first + count > driveSectors_) return false;
    std::vector<uint8_t> scratch(size_t(count * FBytesPerSector));
    TReadReport report;
    bool listed = false;
    const int32_t number = driveNumber_;
    ReadSectorsOf([number]() -> PDriveInfo { return Drives.IsWrongNumber(number) ? nullptr : &Drives.List[size_t(number)]; },
                  listed, firstSector + first, count, scratch.data(), &report);
    if (!listed || report.Damaged()) return false;
    std::memcpy(out, scratch.data() + (offset - first * FBytesPerSector), size_t(n));
    return true;
}

// The end rules of the rows that may open a file at a sector starting at
// `at`: the header test's matching rows that start files. A PDF's end is
// only its last end mark, which no job could tell before the file closes:
// it is followed here.
void TAllFS::HeaderRules(const uint8_t* at, size_t available, std::vector<TEndRule>& rules) const
{
    if (available >= 8 && (headerBits_[0][at[0]] & headerBits_[1][at[1]] & headerBits_[2][at[2]] &
                           headerBits_[3][at[3]] & headerBits_[4][at[4]] & headerBits_[5][at[5]] &
                           headerBits_[6][at[6]] & headerBits_[7][at[7]]) == 0)
        return;
    for (uint8_t i : byFirstByte_[at[0]]) {
        const TEndRule rule = endRule_[i];
        if (rule == TEndRule::None || rule == TEndRule::Pdf || isIcon_[i] || !(*signatures_)[i].CanDeepSearch)
            continue;
        if (!HeaderMatches(matchers_[i], at, available)) continue;
        if (std::find(rules.begin(), rules.end(), rule) == rules.end()) rules.push_back(rule);
    }
}

void TAllFS::LookAtWindow(const TByteDynArray& window, int64_t count, TSectorLook* looks,
                          std::vector<std::pair<int64_t, TEndRule>>& heads) const
{
    const int64_t bytes = FBytesPerSector;
    std::vector<TEndRule> rules;
    for (int64_t j = 0; j < count; ++j) {
        const int64_t iStart = j * bytes;
        const uint8_t* sector = window.data() + iStart;
        const size_t available = window.size() - size_t(iStart);
        TSectorLook& look = looks[j];
        look.MayHead = available < 8 || (headerBits_[0][sector[0]] & headerBits_[1][sector[1]] &
                                         headerBits_[2][sector[2]] & headerBits_[3][sector[3]] &
                                         headerBits_[4][sector[4]] & headerBits_[5][sector[5]] &
                                         headerBits_[6][sector[6]] & headerBits_[7][sector[7]]) != 0;
        if (look.MayHead) {
            rules.clear();
            HeaderRules(sector, available, rules);
            for (const TEndRule rule : rules) heads.emplace_back(j, rule);
        }
        if (bytes < 16 || bytes > INT16_MAX) continue;  // such sectors are looked at by the scan
        std::memcpy(&look.Last8, sector + bytes - 8, 8);
        static const uint8_t zeros[16] = {};
        if (std::memcmp(sector + bytes - 16, zeros, 16) == 0) {
            int64_t k = bytes - 17;
            while (k >= 0 && sector[k] == 0) --k;
            look.ZeroTail = int16_t(k + 1);
        }
        for (size_t m = 0; m < endMarkers_.size(); ++m) {
            const TSignaturePattern& marker = (*signatures_)[size_t(endMarkers_[m])].EndData;
            const std::vector<uint8_t>& lead = endLead_[size_t(endMarkers_[m])];
            look.EndMarks[m] = -1;
            if (!lead.empty()) continue;  // found below, for the whole window at once
            const int64_t fits = int64_t(window.size()) - iStart - int64_t(marker.size()) + 1;
            look.EndMarks[m] = int16_t(LastEndMarker(sector, std::min(bytes, fits), marker, lead));
        }
    }
    if (bytes < 16 || bytes > INT16_MAX) return;
    // A marker's every place in the window, forwards: the last one in a
    // sector is the one its look keeps. A marker may reach into the next
    // sector, never past the window. One pass for all markers.
    TLeadProbe probes[TSectorLook::kMarkers];
    int n = 0;
    for (size_t m = 0; m < endMarkers_.size(); ++m) {
        const TSignaturePattern& marker = (*signatures_)[size_t(endMarkers_[m])].EndData;
        const std::vector<uint8_t>& lead = endLead_[size_t(endMarkers_[m])];
        if (lead.empty()) continue;
        const int64_t last = std::min(count * bytes, int64_t(window.size()) - int64_t(marker.size()) + 1) - 1;
        if (last < 0) continue;
        probes[n++] = {lead.data(), int64_t(lead.size()), last, &marker, m};
    }
    FindLeads(window.data(), int64_t(window.size()), probes, n, bytes, looks);
}

const TSectorLook* TAllFS::LookOf(const TByteDynArray& buf, int64_t iStart, int64_t sector)
{
    if (!pool_ || !pool_->Fed() || FBytesPerSector < 16 || FBytesPerSector > INT16_MAX) return nullptr;
    if (sector < looks_.First || sector >= looks_.First + looks_.Count) looks_ = pool_->Passed(sector);
    if (!looks_.Looks || &buf != looks_.Bytes || sector < looks_.First || sector >= looks_.First + looks_.Count ||
        iStart != (sector - looks_.First) * FBytesPerSector)
        return nullptr;
    return &(*looks_.Looks)[size_t(sector - looks_.First)];
}

void TAllFS::LookAhead(int64_t firstSector, int64_t count, std::shared_ptr<const TByteDynArray> window)
{
    if (pool_) pool_->AddWindow(firstSector, count, std::move(window));
}

void TAllFS::LookFirst(int64_t firstSector, int64_t count, const std::shared_ptr<const TByteDynArray>& window)
{
    if (pool_) pool_->LookFirst(firstSector, count, window);
}

void TAllFS::EndLookAhead()
{
    if (pool_) pool_->Stop();
}

bool TAllFS::FeedOpenFile(const uint8_t* sector, int64_t sectorNumber)
{
    TDeepAnalyseInfo& d = DeepAnalyseInfo;
    if (!d.FileOpen || formatEnd_.State() == TFormatEnd::TState::Off ||
        formatEnd_.State() == TFormatEnd::TState::Failed)
        return false;
    const int64_t inFile = (sectorNumber - d.aFileInfo.FirstCluster) * FBytesPerSector;
    formatEnd_.Feed(sector, FBytesPerSector, inFile);
    if (formatEnd_.State() == TFormatEnd::TState::Failed && !formatEnd_.Verified()) {
        DropOpenFile();
        return false;
    }
    if (formatEnd_.State() != TFormatEnd::TState::Ended || formatEnd_.End() > inFile + FBytesPerSector) return false;
    SubTypeSearch(sector);
    AddCarvedFile(formatEnd_.End(), true);
    return true;
}

// The open candidate is no file: its format broke (or never held) before it
// told its type for sure. Nothing is added and its type's numbering stays.
void TAllFS::DropOpenFile()
{
    TDeepAnalyseInfo& d = DeepAnalyseInfo;
    d.FileOpen = false;
    d.aFileInfo.FirstCluster = 0;
    d.SameSignaturesFound = false;
    d.EOFSize = 0;
    formatEnd_.Stop();
}

// A format that can tell its files from noise, whose candidate has not done so.
bool TAllFS::OpenFileUnproven() const
{
    switch (formatEnd_.Rule()) {
    case TEndRule::None:
    case TEndRule::Pdf:
    case TEndRule::Zip: return false;
    default: break;
    }
    const TFormatEnd::TState state = formatEnd_.State();
    return !formatEnd_.Verified() && (state == TFormatEnd::TState::Running || state == TFormatEnd::TState::Failed);
}

int32_t TAllFS::ZipPackageRow(int64_t size) const
{
    if (formatEnd_.Rule() != TEndRule::Zip || formatEnd_.State() != TFormatEnd::TState::Ended ||
        formatEnd_.End() > size)
        return -1;
    const int64_t first = DeepAnalyseInfo.aFileInfo.FirstCluster;
    const std::string kind = ZipPackageKind(
        [this, first](int64_t offset, uint8_t* out, int64_t n) { return ReadFileBytes(first, offset, out, n); },
        formatEnd_.End());
    return kind.empty() ? -1 : FileSignatures().FirstRowOf(kind);
}

void TAllFS::CloseCarvedFile(int64_t sector)
{
    if (DeepAnalyseInfo.FileOpen) AddCarvedFile((sector - DeepAnalyseInfo.aFileInfo.FirstCluster) * FBytesPerSector);
}

void TAllFS::AddCarvedFile(int64_t size, bool confirmedEnd)
{
    TDeepAnalyseInfo& d = DeepAnalyseInfo;
    // The file is closed on every way out, kept or dropped.
    struct TClose {
        TAllFS& Self;
        ~TClose()
        {
            TDeepAnalyseInfo& info = Self.DeepAnalyseInfo;
            info.FileOpen = false;
            info.aFileInfo.FirstCluster = 0;
            info.SameSignaturesFound = false;
            info.EOFSize = 0;
            Self.formatEnd_.Stop();
        }
    } close{*this};
    if (!signatures_ || !d.FileOpen) return;
    const TSignatures& table = *signatures_;
    int32_t r = d.PredNumberSignature;
    if (r < 0 || size_t(r) >= table.size()) return;
    // A ZIP package is named by its entries, read from its central directory.
    const int32_t byEntries = ZipPackageRow(size);
    if (byEntries >= 0) {
        r = byEntries;
    } else if (!table[size_t(r)].SameSignatures.empty() && !d.SameSignaturesFound) {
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
    if (OpenFileUnproven()) return;
    // The format's own end wins, then the last end mark seen; anything else
    // (the next header, the drive's end, the size cap) is no confirmed end.
    bool confirmed = confirmedEnd;
    if (formatEnd_.State() == TFormatEnd::TState::Ended && formatEnd_.End() <= size) {
        size = formatEnd_.End();
        confirmed = true;
    } else if (formatEnd_.Rule() == TEndRule::Pdf && formatEnd_.LastMark() > 0 && formatEnd_.LastMark() <= size) {
        size = formatEnd_.LastMark();
        confirmed = true;
    } else if (d.EOFSize != 0) {
        size = d.EOFSize;
        confirmed = true;
    }
    // A structure that broke inside the file (a fragment of something else
    // in it) leaves any end a guess; so does a picture whose coded data does
    // not decode up to the end marker found.
    if (formatEnd_.State() == TFormatEnd::TState::Failed || formatEnd_.DataBroken()) confirmed = false;
    if (row.MinSize > 0 && size < row.MinSize && !formatEnd_.Verified()) return;
    if (size > MAX_CARVED_SIZE) confirmed = false;
    size = std::min(size, MAX_CARVED_SIZE);
    // Nothing past the drive's end: a marker may reach into the slack of its last window.
    const int64_t room = (driveSectors_ - d.aFileInfo.FirstCluster) * FBytesPerSector;
    if (size > room) confirmed = false;
    size = std::min(size, room);
    r = firstRowOfExt_[size_t(r)];
    if (size <= 0 || !IsAnalysing) return;
    TFileInfo file = d.aFileInfo;
    file.aSize = size;
    file.DefaultSize = size;
    file.blnFolder = false;
    file.aDeepAnalyse = true;
    // Found outside any file system's records: never an existing file.
    file.blnDeleted = true;
    file.FirstSector = -1;
    // For a carved file: its data may run on elsewhere, or hold another file's.
    file.blnFragmented = !confirmed;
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
}

void TAllFS::IconRule(const TByteDynArray& buf, int64_t iStart, int64_t sector, int32_t row)
{
    int64_t size = 0;
    if (!GetIcoFileSize(buf, size, iStart)) return;
    CloseCarvedFile(sector);
    OpenFile(row, sector);
    AddCarvedFile(size, true);
}

void TAllFS::HeaderTest(const TByteDynArray& buf, int64_t iStart, int64_t sectorNumber, const TSectorLook* look)
{
    if (look && !look->MayHead) return;
    TDeepAnalyseInfo& d = DeepAnalyseInfo;
    const TSignatures& table = *signatures_;
    const uint8_t* at = buf.data() + iStart;
    const size_t available = buf.size() - size_t(iStart);
    // Eight independent lookups turn nearly every sector away at once.
    if (available >= 8 && (headerBits_[0][at[0]] & headerBits_[1][at[1]] & headerBits_[2][at[2]] &
                           headerBits_[3][at[3]] & headerBits_[4][at[4]] & headerBits_[5][at[5]] &
                           headerBits_[6][at[6]] & headerBits_[7][at[7]]) == 0)
        return;
    for (uint8_t i : byFirstByte_[at[0]]) {
        if (!HeaderMatches(matchers_[i], at, available)) continue;
        if (isIcon_[i]) {
            IconRule(buf, iStart, sectorNumber, i);
            continue;
        }
        const TSignature& row = table[i];
        // A header of the open file's own type inside it (MP3 frames) starts a
        // new file only after a sector ending 00 00, and never while the
        // file's frame chain runs on.
        if (row.CanSplitIfLastByteNotNil && d.FileOpen && row.Ext == table[size_t(d.PredNumberSignature)].Ext &&
            (!d.LastByteIsNil || (formatEnd_.Verified() && formatEnd_.State() == TFormatEnd::TState::Running)))
            continue;
        if (d.FileOpen && d.EOFSize == 0 && d.CheckedForHalfFile) continue;
        CloseCarvedFile(sectorNumber);
        if (row.CanDeepSearch) {
            OpenFile(i, sectorNumber);
            return;
        }
    }
}

void TAllFS::DeepAnalyseSystem(const TByteDynArray& buf, int64_t iStart, int64_t sectorNumber)
{
    if (!signatures_ || iStart < 0 || iStart + FBytesPerSector > int64_t(buf.size())) return;
    const TSectorLook* look = LookOf(buf, iStart, sectorNumber);
    // The open file's own end first: it may end before this sector's header.
    FeedOpenFile(buf.data() + iStart, sectorNumber);
    HeaderTest(buf, iStart, sectorNumber, look);
    if (FeedOpenFile(buf.data() + iStart, sectorNumber)) {
        DeepAnalyseInfo.CheckedForHalfFile = false;
        const uint8_t* sector = buf.data() + iStart;
        DeepAnalyseInfo.LastByteIsNil =
            look ? (look->Last8 >> 48) == 0
                 : FBytesPerSector >= 2 && sector[FBytesPerSector - 1] == 0 && sector[FBytesPerSector - 2] == 0;
        return;
    }
    AfterHeaderTest(buf, iStart, sectorNumber, look);
}

// The highest position p < limit at which the marker matches (its wildcards
// match anything); -1 when none. lead is the marker's start up to its first
// wildcard; the whole marker may be read from every position tried.
int64_t TAllFS::LastEndMarker(const uint8_t* sector, int64_t limit, const TSignaturePattern& marker,
                              const std::vector<uint8_t>& lead) const
{
    const auto rest = [&](int64_t p) { return MarkerRestMatches(sector + p, marker, lead.size()); };
    if (lead.empty()) {
        for (int64_t p = limit - 1; p >= 0; --p)
            if (rest(p)) return p;
        return -1;
    }
    for (int64_t top = limit - 1; top >= 0;) {
        const int64_t p = FindLastBytes(sector, 0, top, lead.data(), int64_t(lead.size()));
        if (p < 0 || rest(p)) return p;
        top = p - 1;
    }
    return -1;
}

void TAllFS::SubTypeSearch(const uint8_t* sector)
{
    TDeepAnalyseInfo& d = DeepAnalyseInfo;
    const TSignatures& table = *signatures_;
    const int64_t bytes = FBytesPerSector;
    const int32_t row = d.PredNumberSignature;
    // Sub-types: the first pattern found names the file's type. Most
    // sectors lack the bytes all patterns share, which one pass tells.
    if (!table[size_t(row)].SameSignatures.empty()) {
        ProcessMessages();
        const std::vector<uint8_t>& gate = subTypeGate_[size_t(row)];
        const bool maybe =
            gate.empty() || (int64_t(gate.size()) <= bytes &&
                             FindBytes(sector, 0, bytes - int64_t(gate.size()), gate.data(), int64_t(gate.size())) >= 0);
        for (const TSubType& sub : subTypes_[size_t(row)]) {
            if (!maybe) break;
            const int64_t length = int64_t(sub.Bytes.size());
            if (length <= bytes && FindBytes(sector, 0, bytes - length, sub.Bytes.data(), length) >= 0) {
                d.SameSignaturesFound = true;
                d.PredNumberSignature = sub.Row;
                break;
            }
        }
    }
}

void TAllFS::AfterHeaderTest(const TByteDynArray& buf, int64_t iStart, int64_t sectorNumber, const TSectorLook* look)
{
    TDeepAnalyseInfo& d = DeepAnalyseInfo;
    const TSignatures& table = *signatures_;
    const uint8_t* sector = buf.data() + iStart;
    const int64_t bytes = FBytesPerSector;
    const int64_t inFile = (sectorNumber - d.aFileInfo.FirstCluster) * FBytesPerSector;

    if (d.FileOpen) SubTypeSearch(sector);
    d.CheckedForHalfFile = false;
    if (d.FileOpen) {
        const int32_t row = d.PredNumberSignature;
        const TSignature& open = table[size_t(row)];
        const std::vector<TTail>& tails = tails_[size_t(row)];
        uint64_t last8 = 0;
        if (look)
            last8 = look->Last8;
        else if (bytes >= 8)
            std::memcpy(&last8, sector + bytes - 8, 8);
        for (size_t k = 0; k < tails.size() && !d.CheckedForHalfFile; ++k)
            d.CheckedForHalfFile = tails[k].Long || bytes < 8 ? EndsWith(sector, size_t(bytes), open.DuplicateBeginData[k])
                                                              : (last8 & tails[k].Mask) == tails[k].Bytes;
        // The last end marker before the file closes wins; it may reach into
        // the next sector of the buffer.
        const TSignaturePattern& marker = open.EndData;
        if (!marker.empty()) {
            const int64_t fits = int64_t(buf.size()) - iStart - int64_t(marker.size()) + 1;
            const int8_t m = endMarkOf_[size_t(row)];
            const int64_t p = look && m >= 0 ? look->EndMarks[m]
                                             : LastEndMarker(sector, std::min(bytes, fits), marker, endLead_[size_t(row)]);
            if (p >= 0) d.EOFSize = inFile + p + int64_t(marker.size());
        }
        // A zero tail ends only files whose format tells nothing of their
        // end (or a PDF after its end mark).
        const TFormatEnd::TState own = formatEnd_.State();
        const bool told = own == TFormatEnd::TState::Running || own == TFormatEnd::TState::Ended;
        const bool pdfMarked = formatEnd_.Rule() == TEndRule::Pdf && formatEnd_.LastMark() > 0;
        if (open.CanTruncate && bytes >= 16 && (!told || pdfMarked)) {
            if (look) {
                if (look->ZeroTail >= 0) AddCarvedFile(inFile + look->ZeroTail, true);
            } else {
                static const uint8_t zeros[16] = {};
                if (std::memcmp(sector + bytes - 16, zeros, 16) == 0) {
                    int64_t j = bytes - 17;
                    while (j >= 0 && sector[j] == 0) --j;
                    AddCarvedFile(inFile + j + 1, true);
                }
            }
        }
        // OpenDocument and other ZIP files end with the central directory's end record.
        if (d.FileOpen && zipEnd_[size_t(d.PredNumberSignature)] && formatEnd_.Rule() != TEndRule::Zip && bytes >= 4) {
            static const uint8_t endRecord[4] = {0x50, 0x4B, 0x05, 0x06};
            const int64_t q = FindLastBytes(sector, 0, bytes - 4, endRecord, 4);
            if (q >= 0) AddCarvedFile(inFile + q + 22, true);
        }
    }
    d.LastByteIsNil = look ? (look->Last8 >> 48) == 0 : bytes >= 2 && sector[bytes - 1] == 0 && sector[bytes - 2] == 0;
}

void TAllFS::DoAfterDeepAnalyse(int32_t driveNumber, int64_t lastSectorNumber)
{
    if (DeepAnalyseInfo.FileOpen)
        AddCarvedFile((lastSectorNumber - DeepAnalyseInfo.aFileInfo.FirstCluster + 1) * FBytesPerSector);
    DeepAnalyseInfo.FileOpen = false;
    TFiles::ClearInfo(DeepAnalyseInfo.aFileInfo, driveNumber);
}
