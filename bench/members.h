// Arrays given as member images: "--member IMAGE" repeated in a verb's arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/verbs.h"

// Takes every "--member IMAGE" pair (and a "--volume NAME" pair) out of args; the member images in order.
std::vector<std::string> TakeMembers(BenchArgs& args);
// Mounts the member images; the drive number of the array assembled from them
// (of the volume named by --volume, e.g. an LVM "VG/LV"), -1 (with a message on
// stderr) when none was. Without --volume, when the members hold several
// arrays, Storage Spaces spaces or LVM logical volumes, the first stands for
// all of them in AnalysableVolumes and DescribeArray.
int32_t AssembleMembers(const std::vector<std::string>& members, const char* verb);
// The volumes of a drive whose file system a reader can analyse (of every
// assembled drive, in list order, for the one that stands for them).
std::vector<int32_t> AnalysableVolumes(int32_t drive);
// The assembled arrays and logical volumes (of the drive that stands for them)
// in which no file system was recognised: they are left out of an analysis.
std::vector<int32_t> UnrecognisedVolumes(int32_t drive);
// One line about an assembled array or logical volume (one per assembled drive
// for the one that stands for them): kind, order, block, members, status, size.
std::string DescribeArray(int32_t drive);
