// tarnwick-archive-bench (built into build/bench/): the archive viewer's
// listing of a large archive, step by step as the viewer does it: the entries
// read by libarchive through a positioned-read callback, the parents linked,
// the children of every folder sorted for display. Compare the total with
// `bsdtar -tf ARCHIVE` (tools/fixtures/make-archive-bench.sh runs both).
// Usage: tarnwick-archive-bench ARCHIVE
#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "engine/formats/archive/archive_list.h"
#include "exe/preview/uPreviewArchive.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: tarnwick-archive-bench ARCHIVE\n");
        return 2;
    }
    const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    arc::TArchiveSource source;
    source.Size = st.st_size;
    int64_t reads = 0;
    source.ReadAt = [&](int64_t offset, uint8_t* data, int64_t count) -> int64_t {
        ++reads;
        const ssize_t n = ::pread(fd, data, static_cast<size_t>(count), offset);
        return n < 0 ? -1 : n;
    };
    const std::string name = argv[1];
    const auto t0 = std::chrono::steady_clock::now();
    arc::TListResult result = arc::ListArchive(source, arc::FindDecompressFormat(name), name, {});
    const double list = Seconds(t0);
    if (result.Entries.empty()) {
        std::fprintf(stderr, "nothing listed: %s\n", result.Error.c_str());
        return 1;
    }
    const size_t listed = result.Entries.size();
    const auto t1 = std::chrono::steady_clock::now();
    arc::LinkArchiveParents(result.Entries);
    const double link = Seconds(t1);
    const auto t2 = std::chrono::steady_clock::now();
    std::vector<std::vector<int32_t>> children(result.Entries.size() + 1);
    for (size_t i = 0; i < result.Entries.size(); ++i) {
        const int32_t p = result.Entries[i].ParentIndex;
        children[p < 0 ? result.Entries.size() : static_cast<size_t>(p)].push_back(static_cast<int32_t>(i));
    }
    for (auto& items : children) SortArchiveItems(result.Entries, items);
    const double sort = Seconds(t2);
    std::printf("entries=%zu folders-made=%zu reads=%lld list=%.3fs link=%.3fs sort-all-folders=%.3fs total=%.3fs\n",
                listed, result.Entries.size() - listed, static_cast<long long>(reads), list, link, sort,
                list + link + sort);
    ::close(fd);
    return 0;
}
