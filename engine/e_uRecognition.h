// File-system recognition on a drive: which of the twelve file systems starts
// where. TDrives::IsPartition and TDrives::GetInfo are declared with TDrives.
#pragma once

#include "engine/e_uDrives.h"

bool HaveClusters(TFileSystem fileSystem);
bool HaveBlocks(TFileSystem fileSystem);
bool HaveClustersOrBlocks(TFileSystem fileSystem);
bool FilesHaveAttributes(TFileSystem fileSystem);
// A drive with a RAID layout: an array (whose layout may be edited) or, once
// its reader says so, a Btrfs volume over several devices.
bool HasRaidInfo(const TDriveInfo& drive, bool& canEdit);
