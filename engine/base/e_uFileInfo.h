// A catalog entry as readers fill it and the catalog hands it out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/e_uTypes.h"

// Reserved keys, as FirstCluster and as ParentCluster.
constexpr int64_t CLUSTER_UNSELECTED = -1;         // placeholder entry; as a parent: a top-level entry
constexpr int64_t CLUSTER_CUSTOM_FOLDER = -2;      // custom folder not resolved yet
constexpr int64_t CLUSTER_ROOT_DIR = -8;           // a drive's root
constexpr int64_t CLUSTER_NTFS_SYSTEM_DATA = -9;   // the NTFS system-data folder
constexpr int64_t CLUSTER_LOST_AND_FOUND = -10;    // lost and found
constexpr int64_t CLUSTER_DEEP_ANALYSE = -11;      // the deep-analysis root
constexpr int64_t CLUSTER_NTFS_UNKNOWN_MFT = -12;  // NTFS file whose MFT number stayed unknown
constexpr int64_t CLUSTER_SIGNATURE_BASE = -100;   // -100 - i: folder of signature row i
constexpr int64_t SignatureFolderCluster(int32_t row) { return CLUSTER_SIGNATURE_BASE - row; }


struct TAtributes {
    bool blnReadOnly = false;
    bool blnHidden = false;
    bool blnSystem = false;
    bool blnArchive = false;
    bool blnCompressed = false;
    bool blnEncrypted = false;
};

enum TFirstClusterInfo : uint8_t { fciNormal, fciUnknown, fciSector };

// Whether a deleted entry's data places now belong to something else (live
// files, allocated blocks or clusters), or, owDamaged, whether the entry's own
// records are damaged or gone so that its size or data places are not known.
// Such data is written when asked for, but never counted as recovered whole.
enum TOverwriteState : uint8_t { owNone, owPartly, owWhole, owDamaged };

struct TThumbnail {
    bool Received = false;
    bool Broken = false;
    TByteDynArray Image;  // JPEG bytes; empty when there is none
    std::string Text;
};

struct TTimeStamp {
    TDateTime dtCreated = 0;
    TDateTime dtModified = 0;
    TDateTime dtAccessed = 0;
    TDateTime dtMetadataModified = 0;
};

// A found file or folder as readers fill it. The defaults are the initial
// record of TFiles::ClearInfo (a folder), apart from the drive number.
struct TFileInfo {
    bool blnFolder = true;
    bool blnDeleted = false;
    TAtributes Atributes;
    bool aDeepAnalyse = false;
    int32_t aDriveNumber = 0;
    int64_t FirstCluster = 0;
    int64_t FirstSector = -1;
    int32_t OffsetInSector = 0;
    int64_t aSize = 0;
    int64_t DefaultSize = 0;
    std::string strName;
    TFirstClusterInfo FirstClusterInfo = fciNormal;
    TInt64DynArray FirstClusters;
    bool FirstClustersChanged = false;
    int64_t DataStartingSector = -1;
    int64_t JournalPosition = 0;
    bool blnFragmented = false;
    TOverwriteState Overwritten = owNone;
    bool blnChecked = true;
    int32_t IconIndex = -1;
    TThumbnail Thumbnail;
    TTimeStamp TimeStamp;
};

struct TFile {
    int64_t ParentCluster = CLUSTER_UNSELECTED;
    TFileInfo FileInfo;
};
using TFileArray = std::vector<TFile>;

struct TSelectedFile {
    int32_t FileIndex = -1;
    bool blnDeleted = false;
};
using TSelectedFiles = std::vector<TSelectedFile>;

struct TFileFilter {
    bool Existing = true;
    bool Deleted = true;
    bool AllFiles = true;
    bool Archive = false;
    bool Audio = false;
    bool Database = false;
    bool Document = false;
    bool Image = false;
    bool Video = false;
};

struct TFileTypes {
    std::string sExt;
    std::string sType;
};

