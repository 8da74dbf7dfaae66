// Find File over the catalog: the folders below a start, each visited once,
// and the entries whose names contain the searched text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Every folder below the starts (starts included), each once, in walk order.
// A bitset by file number marks the visited ones, so loops in damaged
// catalogs end and the walk stays linear.
std::vector<int64_t> CollectSearchFolders(const std::vector<int64_t>& starts);
// Children of the folders whose names contain text (ASCII case ignored);
// stop() is asked between folders.
std::vector<int64_t> SearchFiles(const std::vector<int64_t>& folders, const std::string& text,
                                 const std::function<bool()>& stop);
// Children of the folders that match (each once); stop() is asked between folders.
std::vector<int64_t> SearchFiles(const std::vector<int64_t>& folders, const std::function<bool(int64_t)>& match,
                                 const std::function<bool()>& stop);
