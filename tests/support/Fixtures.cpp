#include "tests/support/Fixtures.h"

#include <zstd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

std::vector<uint8_t> ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    // One read of the whole size: a byte-wise iterator costs seconds on a large image in a debug build.
    std::error_code ec;
    const uintmax_t size = fs::is_regular_file(path, ec) ? fs::file_size(path, ec) : 0;
    if (ec || size == 0) return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::vector<uint8_t> data(static_cast<size_t>(size));
    in.read(reinterpret_cast<char*>(data.data()), std::streamsize(size));
    data.resize(size_t(in.gcount()));
    return data;
}

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    return bool(out);
}

namespace {

// The images are mostly zeros: their zero blocks are left as holes, so that
// every build tree's copies take a fraction of the disk.
bool WriteSparseFile(const std::string& path, const std::vector<uint8_t>& data)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    constexpr size_t kBlock = 4096;
    bool ok = ftruncate(fd, static_cast<off_t>(data.size())) == 0;
    for (size_t at = 0; ok && at < data.size(); at += kBlock) {
        const size_t n = std::min(kBlock, data.size() - at);
        const uint8_t* block = data.data() + at;
        if (std::all_of(block, block + n, [](uint8_t b) { return b == 0; })) continue;
        ok = pwrite(fd, block, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
    }
    return close(fd) == 0 && ok;
}

}  // namespace

std::string FixturePath(const std::string& name)
{
    const fs::path plain = fs::path(TARNWICK_FIXTURE_DIR) / name;
    if (fs::exists(plain)) return plain.string();
    const fs::path packed = fs::path(TARNWICK_FIXTURE_DIR) / (name + ".zst");
    if (!fs::exists(packed)) return {};

    const fs::path outDir = fs::path(TARNWICK_TEST_TMP) / "fixtures";
    const fs::path out = outDir / name;
    std::error_code ec;
    if (fs::exists(out) && fs::last_write_time(out, ec) >= fs::last_write_time(packed, ec)) return out.string();
    fs::create_directories(out.parent_path(), ec);

    // Decompress to a private name, then rename, so parallel tests never see half a file.
    const std::vector<uint8_t> src = ReadWholeFile(packed.string());
    ZSTD_DCtx* dctx = ZSTD_createDCtx();
    std::vector<uint8_t> dst;
    std::vector<uint8_t> chunk(ZSTD_DStreamOutSize());
    ZSTD_inBuffer in{src.data(), src.size(), 0};
    bool ok = true;
    while (in.pos < in.size) {
        ZSTD_outBuffer o{chunk.data(), chunk.size(), 0};
        const size_t r = ZSTD_decompressStream(dctx, &o, &in);
        if (ZSTD_isError(r)) { ok = false; break; }
        dst.insert(dst.end(), chunk.data(), chunk.data() + o.pos);
    }
    ZSTD_freeDCtx(dctx);
    if (!ok) return {};
    const fs::path tmp = out.string() + ".tmp" + std::to_string(getpid());
    if (!WriteSparseFile(tmp.string(), dst)) return {};
    fs::rename(tmp, out, ec);
    return ec ? std::string() : out.string();
}

namespace {

// Folders made by this test process, removed when it ends, so that repeated
// runs do not fill the build tree. Only the process that made them removes them.
struct TScratchFolders {
    pid_t owner = getpid();
    std::vector<fs::path> folders;
    ~TScratchFolders()
    {
        if (getpid() != owner) return;
        for (const fs::path& folder : folders) {
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
    }
};

TScratchFolders& ScratchFolders()
{
    static TScratchFolders folders;
    return folders;
}

}  // namespace

std::string MakeTempDir(const std::string& prefix)
{
    TScratchFolders& made = ScratchFolders();
    std::random_device rd;
    const fs::path base = fs::path(TARNWICK_TEST_TMP) / "scratch";
    std::error_code ec;
    fs::create_directories(base, ec);
    for (int i = 0; i < 100; ++i) {
        const fs::path p = base / (prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
        if (fs::create_directory(p, ec)) {
            made.folders.push_back(p);
            return p.string();
        }
    }
    return {};
}
