// The deep-analysis carver: finds files by their content alone, one sector at
// a time in ascending order, and lists them in the catalog by type.
//
// Each sector's start is tested against the signature table; a header opens a
// file there (closing the one open before), and the file ends at the next
// header, at its end marker, at a zero tail or at a type's own rule. At most
// one file is open: carved files are taken to be contiguous. The sector loops
// belong to the analysis driver (deep analysis and full scan); sector numbers
// here are relative to the scanned drive.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/carver/e_uEndPool.h"
#include "engine/carver/e_uFormatEnd.h"
#include "engine/carver/e_uSignatures.h"
#include "engine/base/e_uFileInfo.h"
#include "engine/e_uTypes.h"

struct TReadReport;

// Largest size a carved file is given.
constexpr int64_t MAX_CARVED_SIZE = 2147483648LL;
// Sectors GetFileData reads at once.
constexpr int64_t CARVED_READ_WINDOW = 128;

struct TDeepAnalyseInfo {
    std::vector<int32_t> FileTypes;  // files added per signature row (first row of each extension)
    TFileInfo aFileInfo;             // the open file: FirstCluster is its first sector
    bool FileOpen = false;           // a header at sector 0 opens a file too
    int32_t PredNumberSignature = 0;  // row of the file opened last, kept after it closed
    bool SameSignaturesFound = false;
    bool CheckedForHalfFile = false;  // the last sector ended with a duplicate-begin pattern
    int64_t EOFSize = 0;              // size up to the open file's end marker; 0 when none seen
    bool LastByteIsNil = false;       // the last sector ended with two zero bytes
};

class TAllFS {
public:
    TAllFS();

    int64_t FBytesPerSector = 512;
    TDeepAnalyseInfo DeepAnalyseInfo;
    // When set, False drops a file of that extension (the wizard's type filter).
    std::function<bool(const std::string& ext)> OnCanFileBeAdded;

    // Prepares a run; False for an empty table or a drive without sectors.
    bool DoBeforeDeepAnalyse(int32_t driveNumber);
    // Examines the sector at byte iStart of buf (the whole sector lies in buf).
    void DeepAnalyseSystem(const TByteDynArray& buf, int64_t iStart, int64_t sectorNumber);
    // Closes the run: the file still open ends after lastSectorNumber.
    void DoAfterDeepAnalyse(int32_t driveNumber, int64_t lastSectorNumber);
    // A window the run will scan (count sectors from firstSector), shown in
    // order as soon as it is read, on the reading thread: the first look at
    // its sectors and the ends of the files its headers may open are worked
    // out on other threads meanwhile.
    void LookAhead(int64_t firstSector, int64_t count, std::shared_ptr<const TByteDynArray> window);
    // A window's first look, taken on the thread that read it, before LookAhead shows it.
    void LookFirst(int64_t firstSector, int64_t count, const std::shared_ptr<const TByteDynArray>& window);
    // The run's windows are all scanned or it stopped: the look-ahead's threads end.
    void EndLookAhead();

    // At most size bytes of a carved file from byte start. A window that
    // cannot be read gives zeros of its length, noted in report when given.
    void GetFileData(TByteDynArray& result, const TFile& file, int64_t start, int64_t size,
                     TReadReport* report = nullptr);
    int64_t GetSizeOnDisk(const TFile& file) const;

private:
    struct TRowMatcher {
        std::array<uint8_t, 32> Bytes{};
        std::array<uint8_t, 32> Mask{};
        size_t Length = 0;
        uint64_t HeadMask = 0, HeadBytes = 0;  // the first eight bytes, in memory order
    };
    void Prepare();
    bool HeaderMatches(const TRowMatcher& m, const uint8_t* at, size_t available) const;
    void OpenFile(int32_t row, int64_t sector);
    void CloseCarvedFile(int64_t sector);
    // Adds the open file; confirmedEnd: size is where its own structure or
    // marker ends it (else only the format's own end confirms it).
    void AddCarvedFile(int64_t size, bool confirmedEnd = false);
    void DropOpenFile();
    // The row of the open ZIP package's kind by its entries; -1 when they tell none.
    int32_t ZipPackageRow(int64_t size) const;
    bool OpenFileUnproven() const;
    void IconRule(const TByteDynArray& buf, int64_t iStart, int64_t sector, int32_t row);
    void HeaderTest(const TByteDynArray& buf, int64_t iStart, int64_t sector, const TSectorLook* look);
    void AfterHeaderTest(const TByteDynArray& buf, int64_t iStart, int64_t sector, const TSectorLook* look);
    // Gives the open file's format its bytes of this sector; true when the
    // format's own end was reached and the file added.
    void SubTypeSearch(const uint8_t* sector);
    bool FeedOpenFile(const uint8_t* sector, int64_t sectorNumber);
    bool ReadFileBytes(int64_t firstSector, int64_t offset, uint8_t* out, int64_t n) const;
    void StartEnd(TFormatEnd& end, TEndRule rule, int64_t sector) const;
    void HeaderRules(const uint8_t* at, size_t available, std::vector<TEndRule>& rules) const;
    void LookAtWindow(const TByteDynArray& window, int64_t count, TSectorLook* looks,
                      std::vector<std::pair<int64_t, TEndRule>>& heads) const;
    // The first look at the sector at byte iStart of buf, when the pool took it.
    const TSectorLook* LookOf(const TByteDynArray& buf, int64_t iStart, int64_t sector);
    int64_t LastEndMarker(const uint8_t* sector, int64_t limit, const TSignaturePattern& marker,
                          const std::vector<uint8_t>& lead) const;

    const TSignatures* signatures_ = nullptr;
    std::vector<TRowMatcher> matchers_;
    std::array<std::vector<uint8_t>, 256> byFirstByte_;  // candidate rows per first byte, in table order
    // Per position of a sector's first eight bytes and per byte value: one
    // bit for each distinct header that allows that byte there. A sector
    // whose eight lookups leave no bit standing holds no header.
    std::array<std::array<uint64_t, 256>, 8> headerBits_{};
    std::vector<int32_t> firstRowOfExt_;                  // per row: the first row of its extension
    std::vector<uint8_t> isIcon_;
    struct TSubType {
        int32_t Row = 0;  // first row of the sub-type's extension
        std::vector<uint8_t> Bytes;
    };
    std::vector<std::vector<TSubType>> subTypes_;  // per row: its sub-types with a pattern
    // Per row: bytes every one of its sub-type patterns holds (their common
    // start or end); a sector without them holds none of the patterns.
    std::vector<std::vector<uint8_t>> subTypeGate_;
    // Per row: its duplicate-begin patterns as they lie in a sector's last
    // eight bytes (longer ones are left to the byte-by-byte test).
    struct TTail {
        uint64_t Mask = 0, Bytes = 0;
        bool Long = false;
    };
    std::vector<std::vector<TTail>> tails_;
    // Per row: the bytes its end marker starts with, up to the first wildcard.
    std::vector<std::vector<uint8_t>> endLead_;
    std::vector<uint8_t> zipEnd_;  // rows whose files end at the ZIP end record
    std::vector<TEndRule> endRule_;  // per row: the end rule of its files
    std::vector<int32_t> endMarkers_;  // rows whose end markers the first look finds
    std::vector<int8_t> endMarkOf_;    // per row: its marker's place in a look; -1: not there
    // The open file's own account of its end, and the pool that works ends out ahead.
    TFollowedEnd formatEnd_;
    std::unique_ptr<TEndPool> pool_;
    TEndPool::TLooks looks_;  // of the window the scan is in
    int32_t driveNumber_ = -1;
    int64_t driveSectors_ = 0;
    bool fullScan_ = false;
};

extern TAllFS AllFS;

// An icon directory at start: consistent entries give the icon file's length
// in end. False when fewer than 12 bytes are left or the directory does not hold.
bool GetIcoFileSize(const TByteDynArray& buf, int64_t& end, int64_t start);

// Joins the carver to the analysis driver and the reader table.
void RegisterDeepAnalyseCarver();
