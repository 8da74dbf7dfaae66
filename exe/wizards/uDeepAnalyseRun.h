// A deep analysis of a drive alone, as the main window starts it on a
// drive's deep-analysis folder: confirmed with the file-type choice first,
// then carved with that choice as the carver's filter.
#pragma once

#include <cstdint>
#include <functional>

// Asks confirm (the deep-analysis dialog unless given); when it says yes,
// brackets the carving of the whole drive with status(drive, true/false)
// and, for its duration, points the carver's file filter at the confirmed
// choice. The filter is cleared on every path. False when not confirmed.
bool RunDeepAnalyseOfDrive(int32_t drive, const std::function<void(int32_t, bool)>& status,
                           const std::function<bool()>& confirm = {});
