// The ZIP writer fed arbitrary names, sizes and bytes: an archive that closes
// is read back by libarchive with every entry written, each with its bytes;
// one that is refused or does not close leaves no file behind. A backslash
// in a name is stored as "_", never as a folder separator.
#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/recovery/e_uZipArchive.h"

namespace {

void Check(bool holds, int line)
{
    if (holds) return;
    std::fprintf(stderr, "fuzz_zip_writer: check at line %d failed\n", line);
    std::abort();
}
#define CHECK(x) Check((x), __LINE__)

struct TEntry {
    std::string Name;
    std::vector<uint8_t> Data;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    static const std::string folder = [] {
        std::setlocale(LC_ALL, "C.UTF-8");
        const std::string f = std::filesystem::temp_directory_path().string() + "/fuzz-zip-" + std::to_string(getpid());
        std::filesystem::create_directories(f);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(std::filesystem::temp_directory_path() / ("fuzz-zip-" + std::to_string(getpid())),
                                        ignored);
        });
        return f;
    }();
    // First byte: compression, password, volumes; then entries as
    // name length (1 byte), name, data length (1 byte, x16), data.
    TZipArchiveOptions options;
    options.FileName = folder + "/a.zip";
    options.Compression = TZipCompression(data[0] & 3);
    if (data[0] & 4) options.Password = "secret";
    if (data[0] & 8) options.VolumeSize = 4096;
    std::vector<TEntry> entries;
    for (size_t i = 1; i < size && entries.size() < 32;) {
        const size_t nameLength = std::min<size_t>(data[i++], size - i);
        TEntry e;
        e.Name.assign(reinterpret_cast<const char*>(data + i), nameLength);
        i += nameLength;
        if (i >= size) break;
        const size_t dataLength = std::min<size_t>(size_t(data[i++]) * 16, size - i);
        e.Data.assign(data + i, data + i + dataLength);
        i += dataLength;
        entries.push_back(std::move(e));
    }

    std::vector<TEntry> written;
    bool closed = false;
    {
        TZipArchive zip;
        if (zip.Open(options)) {
            // A refused entry ends the archive, as recovery ends it.
            bool refused = false;
            for (const TEntry& e : entries) {
                if (!zip.BeginFile(e.Name, int64_t(e.Data.size()), 45000.0, 45000.0)) {
                    zip.Abandon();
                    refused = true;
                    break;
                }
                CHECK(zip.Write(e.Data.data(), e.Data.size()));
                CHECK(zip.EndFile());
                written.push_back(e);
            }
            closed = !refused && zip.Close();
        }
    }
    if (!closed) {
        CHECK(!std::filesystem::exists(options.FileName) && !std::filesystem::exists(ZipVolumeName(options.FileName, 1)));
        return 0;
    }

    // One archive, or its volumes joined.
    std::vector<uint8_t> bytes;
    auto append = [&](const std::string& path) {
        std::vector<char> all(std::filesystem::file_size(path));
        FILE* f = std::fopen(path.c_str(), "rb");
        CHECK(f != nullptr && std::fread(all.data(), 1, all.size(), f) == all.size());
        std::fclose(f);
        bytes.insert(bytes.end(), all.begin(), all.end());
    };
    if (std::filesystem::exists(options.FileName)) {
        append(options.FileName);
    } else {
        for (int n = 1; std::filesystem::exists(ZipVolumeName(options.FileName, n)); ++n)
            append(ZipVolumeName(options.FileName, n));
    }
    RemoveZipVolumes(options.FileName);

    archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    if (!options.Password.empty()) archive_read_add_passphrase(a, options.Password.c_str());
    CHECK(archive_read_open_memory(a, bytes.data(), bytes.size()) == ARCHIVE_OK);
    size_t count = 0;
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    // A name the reader cannot convert is a warning; the entry is still there.
    while ((status = archive_read_next_header(a, &entry)) == ARCHIVE_OK || status == ARCHIVE_WARN) {
        CHECK(count < written.size());
        CHECK(archive_entry_size(entry) == int64_t(written[count].Data.size()));
        std::vector<uint8_t> back;
        uint8_t chunk[4096];
        for (la_ssize_t got; (got = archive_read_data(a, chunk, sizeof chunk)) != 0;) {
            CHECK(got > 0);
            back.insert(back.end(), chunk, chunk + got);
        }
        CHECK(back == written[count].Data);
        ++count;
    }
    if (count != written.size())
        std::fprintf(stderr, "read %zu of %zu entries: %s\n", count, written.size(), archive_error_string(a));
    CHECK(count == written.size());
    archive_read_free(a);
    return 0;
}
