// Where every file-system reader joins the reader table: one line per reader,
// calling the registration routine its folder offers.
#include "engine/apfs/e_uAPFS.h"
#include "engine/btrfs/e_uBtrfs.h"
#include "engine/carver/e_uAllFS.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/discovery/e_uSubDrives.h"
#include "engine/exfat/e_uexFAT.h"
#include "engine/ext/e_uExtX.h"
#include "engine/fat/e_uFAT.h"
#include "engine/hfs/e_uHFS.h"
#include "engine/hikvision/e_uHikvisionFS.h"
#include "engine/ntfs/e_uNTFS.h"
#include "engine/refs/e_uReFS.h"
#include "engine/reiserfs/e_uReiserFS.h"
#include "engine/ufs/e_uUFS.h"
#include "engine/xfs/e_uXFS.h"

void RegisterAllReaders()
{
    RegisterFATReader();
    RegisterExFATReader();
    RegisterNTFSReader();
    RegisterReFSReader();
    RegisterAPFSReader();
    RegisterHFSReader();
    RegisterExtXReader();
    RegisterXFSReader();
    RegisterBtrfsReader();
    RegisterReiserFSReader();
    RegisterUFSReader();
    RegisterHikvisionReader();
    // The drive list's partition search joins the analysis driver with the readers.
    LinkPartitionSearch();
    RegisterDeepAnalyseCarver();
}
