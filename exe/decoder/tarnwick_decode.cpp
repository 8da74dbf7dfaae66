// The preview's decoder process. It reads one request on its input (a job,
// a format name and a file's bytes), loads the decoder libraries, locks
// itself in (memory and time limits, then a system-call filter that leaves
// only the pipes and its own memory), decodes, and writes one reply on its
// output: the picture as RGBA pixels or the archive's entries. A hostile file
// can at most make this process fail; the preview then shows the icon.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <iconv.h>
#include <string>
#include <csignal>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

#include <cairo.h>
#include <chm_lib.h>
#include <librsvg/rsvg.h>
#include <emf2svg.h>
#include <freexl.h>
#include <magick/MagickCore.h>
#include <wimlib.h>

#include "engine/formats/picture/halo.h"
#include "engine/formats/picture/psp.h"
#include "engine/formats/sandbox/sandbox_protocol.h"
#include "engine/formats/sandbox/sevenzip_listing.h"
#include "exe/decoder/sandbox.h"

namespace {

constexpr size_t MemoryLimit = size_t(1536) << 20;
constexpr unsigned CpuSeconds = 20;

bool ReadAll(int fd, std::vector<uint8_t>& bytes, size_t limit)
{
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (bytes.size() + size_t(n) > limit) return false;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
}

bool WriteAll(int fd, const std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

int Answer(const std::vector<uint8_t>& reply) { return WriteAll(1, reply) ? 0 : 1; }
int AnswerStatus(TSandboxStatus status) { return Answer(EncodeSandboxStatus(status)); }

// ---- pictures (ImageMagick; EMF through an SVG of libemf2svg; Paint Shop
// Pro and Dr. Halo by their own decoders) ----
// Each comes out in sRGB whatever colour space it was stored in.

// The picture coders that this process uses, loaded before the filter (they are modules).
const char* const PictureFormats[] = {"PSD", "SGI", "PCD", "RLA", "FAX", "G3", "G4", "WMF", "TIFF"};

bool IsPictureFormat(const std::string& format)
{
    if (format == "EMF" || format == "PSP" || format == "CUT") return true;
    for (const char* known : PictureFormats)
        if (format == known) return true;
    return false;
}

void StartMagick()
{
    MagickCoreGenesis("tarnwick-decode", MagickFalse);
    SetMagickResourceLimit(ThreadResource, 1);
    SetMagickResourceLimit(DiskResource, 0);
    SetMagickResourceLimit(MemoryResource, MagickSizeType(512) << 20);
    SetMagickResourceLimit(MapResource, MagickSizeType(512) << 20);
    SetMagickResourceLimit(AreaResource, MagickSizeType(SANDBOX_MAX_PIXELS));
    SetMagickResourceLimit(WidthResource, SANDBOX_MAX_SIDE);
    SetMagickResourceLimit(HeightResource, SANDBOX_MAX_SIDE);
    SetMagickResourceLimit(ListLengthResource, 256);
    ExceptionInfo* exception = AcquireExceptionInfo();
    for (const char* format : PictureFormats) (void)GetMagickInfo(format, exception);
    // The configuration files (policy, colours, types, delegates) are read on first use: read them now.
    (void)GetPolicyValue("resource:memory");
    size_t count = 0;
    char** list = GetTypeList("*", &count, exception);
    for (size_t i = 0; list && i < count; ++i) list[i] = DestroyString(list[i]);
    if (list) RelinquishMagickMemory(list);
    PixelPacket colour;
    (void)QueryColorDatabase("white", &colour, exception);
    (void)GetDelegateInfo("*", "*", exception);
    DestroyExceptionInfo(exception);
}

// libemf2svg brings its own wmf_* functions, which would take the place of
// libwmf's: it is loaded for EMF jobs only, with its names kept to itself.
using TEmf2Svg = int (*)(char*, size_t, char**, size_t*, generatorOptions*);
TEmf2Svg Emf2Svg = nullptr;

bool LoadEmf2Svg()
{
    void* library = ::dlopen("libemf2svg.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library) Emf2Svg = reinterpret_cast<TEmf2Svg>(::dlsym(library, "emf2svg"));
    return Emf2Svg != nullptr;
}

// An SVG drawn by librsvg over white, at its own size (at most maxSide).
int RenderSvg(const std::string& svg, uint32_t maxSide)
{
    GError* error = nullptr;
    RsvgHandle* handle =
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
    if (error) g_error_free(error);
    if (!handle) return AnswerStatus(TSandboxStatus::NotDecoded);
    double width = 0, height = 0;
    int rc = 0;
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height) || !(width >= 1) || !(height >= 1) ||
        width > SANDBOX_MAX_SIDE || height > SANDBOX_MAX_SIDE || width * height > double(SANDBOX_MAX_PIXELS)) {
        rc = AnswerStatus(TSandboxStatus::NotDecoded);
    } else {
        const uint32_t ownWidth = uint32_t(width + 0.5), ownHeight = uint32_t(height + 0.5);
        double scale = 1;
        if (maxSide && (ownWidth > maxSide || ownHeight > maxSide))
            scale = double(maxSide) / double(ownWidth > ownHeight ? ownWidth : ownHeight);
        const int w = int(ownWidth * scale) > 0 ? int(ownWidth * scale) : 1;
        const int h = int(ownHeight * scale) > 0 ? int(ownHeight * scale) : 1;
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
        cairo_t* cr = cairo_create(surface);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        const RsvgRectangle viewport{0, 0, double(w), double(h)};
        const bool drawn = rsvg_handle_render_document(handle, cr, &viewport, nullptr);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        if (!drawn || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
            rc = AnswerStatus(TSandboxStatus::NotDecoded);
        } else {
            // Cairo's pixels are native-endian 0xXXRRGGBB words.
            const unsigned char* base = cairo_image_surface_get_data(surface);
            const int stride = cairo_image_surface_get_stride(surface);
            std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    uint32_t p;
                    std::memcpy(&p, base + size_t(y) * size_t(stride) + size_t(x) * 4, 4);
                    uint8_t* out = rgba.data() + (size_t(y) * size_t(w) + size_t(x)) * 4;
                    out[0] = uint8_t(p >> 16);
                    out[1] = uint8_t(p >> 8);
                    out[2] = uint8_t(p);
                    out[3] = 255;
                }
            rc = Answer(EncodeSandboxPicture(uint32_t(w), uint32_t(h), ownWidth, ownHeight, rgba));
        }
        cairo_surface_destroy(surface);
    }
    g_object_unref(handle);
    return rc;
}

// Fonts and the renderer's own set-up are read before the filter: one small drawing with text.
void StartSvg()
{
    static const char Warm[] = "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'>"
                               "<text x='0' y='6' font-family='sans-serif' font-size='6'>a</text></svg>";
    GError* error = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(Warm), sizeof Warm - 1, &error);
    if (error) g_error_free(error);
    if (!handle) return;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 8, 8);
    cairo_t* cr = cairo_create(surface);
    const RsvgRectangle viewport{0, 0, 8, 8};
    rsvg_handle_render_document(handle, cr, &viewport, nullptr);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    g_object_unref(handle);
}

int DecodeEmf(std::span<const uint8_t> data, uint32_t maxSide)
{
    char* out = nullptr;
    size_t outLength = 0;
    generatorOptions options{};
    options.nameSpace = const_cast<char*>("");
    options.svgDelimiter = true;
    options.emfplus = true;
    std::vector<char> copy(data.begin(), data.end());
    if (!Emf2Svg || !Emf2Svg(copy.data(), copy.size(), &out, &outLength, &options) || !out) {
        std::free(out);
        return AnswerStatus(TSandboxStatus::NotDecoded);
    }
    const std::string svg(out, outLength);
    std::free(out);
    return RenderSvg(svg, maxSide);
}

// The picture as RGBA pixels, scaled down to maxSide when it is larger.
int AnswerImage(Image* picture, uint32_t maxSide, ExceptionInfo* exception)
{
    const uint32_t ownWidth = uint32_t(picture->columns), ownHeight = uint32_t(picture->rows);
    Image* scaled = nullptr;
    if (maxSide && (ownWidth > maxSide || ownHeight > maxSide)) {
        const double f = double(maxSide) / double(ownWidth > ownHeight ? ownWidth : ownHeight);
        const size_t w = size_t(ownWidth * f) ? size_t(ownWidth * f) : 1;
        const size_t h = size_t(ownHeight * f) ? size_t(ownHeight * f) : 1;
        scaled = ThumbnailImage(picture, w, h, exception);
        if (scaled) picture = scaled;
    }
    const size_t w = picture->columns, h = picture->rows;
    int rc = 0;
    if (w > SANDBOX_MAX_SIDE || h > SANDBOX_MAX_SIDE || uint64_t(w) * h > SANDBOX_MAX_PIXELS) {
        rc = AnswerStatus(TSandboxStatus::TooLarge);
    } else {
        std::vector<uint8_t> rgba(w * h * 4);
        if (ExportImagePixels(picture, 0, 0, w, h, "RGBA", CharPixel, rgba.data(), exception) == MagickTrue)
            rc = Answer(EncodeSandboxPicture(uint32_t(w), uint32_t(h), ownWidth, ownHeight, rgba));
        else
            rc = AnswerStatus(TSandboxStatus::NotDecoded);
    }
    if (scaled) DestroyImage(scaled);
    return rc;
}

// Paint Shop Pro and Dr. Halo (the picture packed with the palette beside it).
int DecodeOwnFormat(const std::string& format, std::span<const uint8_t> data, uint32_t maxSide)
{
    TRasterPicture raster;
    if (format == "PSP") {
        raster = DecodePsp(data);
    } else {
        std::span<const uint8_t> cut, palette;
        if (!SplitHaloCut(data, cut, palette)) return AnswerStatus(TSandboxStatus::BadRequest);
        raster = DecodeHaloCut(cut, palette);
    }
    if (raster.Status == rsTooLarge) return AnswerStatus(TSandboxStatus::TooLarge);
    if (!raster.Shows() || raster.Channels != 3) return AnswerStatus(TSandboxStatus::NotDecoded);
    if (uint32_t(raster.Width) > SANDBOX_MAX_SIDE || uint32_t(raster.Height) > SANDBOX_MAX_SIDE)
        return AnswerStatus(TSandboxStatus::TooLarge);
    if (!maxSide || (uint32_t(raster.Width) <= maxSide && uint32_t(raster.Height) <= maxSide)) {
        std::vector<uint8_t> rgba(size_t(raster.Width) * size_t(raster.Height) * 4, 255);
        for (size_t i = 0, n = rgba.size() / 4; i < n; ++i)
            std::memcpy(rgba.data() + 4 * i, raster.Pixels.data() + 3 * i, 3);
        return Answer(EncodeSandboxPicture(uint32_t(raster.Width), uint32_t(raster.Height), uint32_t(raster.Width),
                                           uint32_t(raster.Height), rgba));
    }
    ExceptionInfo* exception = AcquireExceptionInfo();
    Image* picture = ConstituteImage(size_t(raster.Width), size_t(raster.Height), "RGB", CharPixel,
                                     raster.Pixels.data(), exception);
    const int rc = picture ? AnswerImage(picture, maxSide, exception) : AnswerStatus(TSandboxStatus::NotDecoded);
    if (picture) DestroyImage(picture);
    DestroyExceptionInfo(exception);
    return rc;
}

// The first picture of the blob, read by the coder named, never by a guess.
int DecodePicture(const std::string& format, std::span<const uint8_t> data, uint32_t maxSide)
{
    if (format == "EMF") return DecodeEmf(data, maxSide);
    if (format == "PSP" || format == "CUT") return DecodeOwnFormat(format, data, maxSide);
    ImageInfo* info = AcquireImageInfo();
    std::snprintf(info->magick, sizeof info->magick, "%s", format.c_str());
    std::snprintf(info->filename, sizeof info->filename, "%s:", format.c_str());
    info->affirm = MagickTrue;
    info->ping = MagickFalse;
    (void)SetImageOption(info, "background", "white");
    ExceptionInfo* exception = AcquireExceptionInfo();
    Image* images = BlobToImage(info, data.data(), data.size(), exception);
    int rc = 0;
    if (!images || images->columns == 0 || images->rows == 0) {
        rc = AnswerStatus(TSandboxStatus::NotDecoded);
    } else {
        Image* picture = images;
        // Photo CD's YCC, CMYK and the like become the screen's colours;
        // exported as they are, their channels would be read as red, green and blue.
        if (picture->colorspace != sRGBColorspace && picture->colorspace != GRAYColorspace)
            (void)TransformImageColorspace(picture, sRGBColorspace);
        rc = AnswerImage(picture, maxSide, exception);
    }
    if (images) DestroyImageList(images);
    DestroyExceptionInfo(exception);
    DestroyImageInfo(info);
    return rc;
}

// ---- archives (libchm, wimlib) over a sealed in-memory copy of the bytes ----

char CopyPath[64];  // the one path the filter lets open() take

// inherited: the copy stays open across an execve (for the 7-Zip program).
int MakeSealedCopy(std::span<const uint8_t> data, bool inherited = false)
{
    const int fd = ::memfd_create("tarnwick-decode", MFD_ALLOW_SEALING | (inherited ? 0 : MFD_CLOEXEC));
    if (fd < 0) return -1;
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        done += size_t(n);
    }
    ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    std::snprintf(CopyPath, sizeof CopyPath, "/proc/self/fd/%d", fd);
    return fd;
}

struct TListing {
    std::vector<TSandboxEntry> Entries;
    bool Full = false;
};

int AddChmEntry(chmFile*, chmUnitInfo* unit, void* context)
{
    auto& listing = *static_cast<TListing*>(context);
    if (listing.Entries.size() >= SANDBOX_MAX_ENTRIES) {
        listing.Full = true;
        return CHM_ENUMERATOR_SUCCESS;
    }
    std::string path(unit->path, strnlen(unit->path, sizeof unit->path));
    while (!path.empty() && path.front() == '/') path.erase(path.begin());
    const bool folder = !path.empty() && path.back() == '/';
    while (!path.empty() && path.back() == '/') path.pop_back();
    if (path.empty() || path.size() > SANDBOX_MAX_NAME) return CHM_ENUMERATOR_CONTINUE;
    TSandboxEntry entry;
    entry.Path = path;
    entry.IsFolder = folder;
    entry.Size = folder ? 0 : int64_t(unit->length);
    listing.Entries.push_back(std::move(entry));
    return CHM_ENUMERATOR_CONTINUE;
}

int ListChm()
{
    chmFile* chm = chm_open(CopyPath);
    if (!chm) return AnswerStatus(TSandboxStatus::NotDecoded);
    TListing listing;
    const int ok = chm_enumerate(chm, CHM_ENUMERATE_NORMAL | CHM_ENUMERATE_FILES | CHM_ENUMERATE_DIRS, AddChmEntry,
                                 &listing);
    chm_close(chm);
    if (!ok || listing.Entries.empty()) return AnswerStatus(TSandboxStatus::NotDecoded);
    return Answer(EncodeSandboxListing(listing.Entries));
}

int AddWimEntry(const wimlib_dir_entry* dentry, void* context)
{
    auto& listing = *static_cast<TListing*>(context);
    if (listing.Entries.size() >= SANDBOX_MAX_ENTRIES) {
        listing.Full = true;
        return 1;
    }
    if (!dentry->full_path) return 0;
    std::string path = dentry->full_path;
    while (!path.empty() && path.front() == '/') path.erase(path.begin());
    if (path.empty() || path.size() > SANDBOX_MAX_NAME) return 0;
    TSandboxEntry entry;
    entry.Path = path;
    entry.IsFolder = (dentry->attributes & WIMLIB_FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.Size = entry.IsFolder ? 0 : int64_t(dentry->streams[0].resource.uncompressed_size);
    listing.Entries.push_back(std::move(entry));
    return 0;
}

int ListWim()
{
    WIMStruct* wim = nullptr;
    if (wimlib_open_wim(CopyPath, 0, &wim) != 0 || !wim) return AnswerStatus(TSandboxStatus::NotDecoded);
    wimlib_wim_info info{};
    wimlib_get_wim_info(wim, &info);
    TListing listing;
    // Each image is a folder of its own when there are several.
    for (int image = 1; image <= int(info.image_count) && !listing.Full; ++image) {
        const size_t before = listing.Entries.size();
        wimlib_iterate_dir_tree(wim, image, "/", WIMLIB_ITERATE_DIR_TREE_FLAG_RECURSIVE, AddWimEntry, &listing);
        if (info.image_count > 1) {
            const std::string folder = std::to_string(image);
            for (size_t i = before; i < listing.Entries.size(); ++i)
                listing.Entries[i].Path = folder + "/" + listing.Entries[i].Path;
            listing.Entries.push_back({folder, 0, true});
        }
    }
    wimlib_free(wim);
    if (listing.Entries.empty()) return AnswerStatus(TSandboxStatus::NotDecoded);
    return Answer(EncodeSandboxListing(listing.Entries));
}

// ---- ARJ, NSIS installers, Apple disk images, LZMA86 (the 7-Zip program) ----
// The program opens its archive by name: it gets the sealed copy as the
// descriptor it inherits, named /dev/fd/N, and runs in a child of this
// process under a filter of its own (reading files only, nothing written but
// its output, no socket, no process); its technical listing comes back here.

const char* const SevenZipPrograms[] = {"/usr/lib/p7zip/7z", "/usr/lib/7zip/7z", "/usr/bin/7zz"};
constexpr size_t MaxListingText = size_t(256) << 20;

int ListWithSevenZip(const std::string& format, std::span<const uint8_t> data)
{
    const char* program = nullptr;
    for (const char* candidate : SevenZipPrograms)
        if (::access(candidate, X_OK) == 0) {
            program = candidate;
            break;
        }
    if (!program) return AnswerStatus(TSandboxStatus::NotDecoded);
    const int copy = MakeSealedCopy(data, true);
    int output[2];
    if (copy < 0 || ::pipe2(output, O_CLOEXEC) != 0) return AnswerStatus(TSandboxStatus::NotDecoded);
    // The type is named, except for a disk image: 7-Zip finds its trailer
    // itself and then lists the volume inside, not the partition as one file.
    const std::string type = format == "DMG" ? std::string() : "-t" + SevenZipTypeOf(format);
    const std::string path = "/dev/fd/" + std::to_string(copy);
    std::vector<char*> argv = {const_cast<char*>(program), const_cast<char*>("l"), const_cast<char*>("-slt"),
                               const_cast<char*>("-bd"), const_cast<char*>("-y"), const_cast<char*>("-sccUTF-8")};
    if (!type.empty()) argv.push_back(const_cast<char*>(type.c_str()));
    for (const char* last : {"--", path.c_str()}) argv.push_back(const_cast<char*>(last));
    argv.push_back(nullptr);
    char* const envp[] = {const_cast<char*>("LC_ALL=C.UTF-8"), nullptr};
    const pid_t child = ::fork();
    if (child < 0) return AnswerStatus(TSandboxStatus::NotDecoded);
    if (child == 0) {
        // Input from nowhere (no password is ever typed), output to the pipe; gone with this process.
        const int none = ::open("/dev/null", O_RDONLY);
        if (none < 0 || ::dup2(none, 0) < 0 || ::dup2(output[1], 1) < 0) ::_exit(127);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (!LimitResources(MemoryLimit, CpuSeconds) || !EnterListerSandbox(program)) ::_exit(127);
        ::execve(program, argv.data(), envp);
        ::_exit(127);
    }
    ::close(output[1]);
    ::close(copy);
    if (!LimitResources(MemoryLimit, CpuSeconds) || !EnterSandbox(nullptr))
        return AnswerStatus(TSandboxStatus::NotDecoded);
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(output[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (text.size() + size_t(n) > MaxListingText) return AnswerStatus(TSandboxStatus::TooLarge);
        text.append(buffer, size_t(n));
    }
    const TSevenZipListing listing = ParseSevenZipListing(text);
    if (listing.Entries.empty()) return AnswerStatus(TSandboxStatus::NotDecoded);
    return Answer(EncodeSandboxListing(listing.Entries));
}

// ---- Excel 97-2003 workbooks of older versions and damaged streams (FreeXL) ----

std::string NumberText(double v)
{
    if (!std::isfinite(v)) return {};
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%.15g", v);
    return buffer;
}

// FreeXL converts the workbook's code page with iconv, whose converters are
// modules: those of the code pages Excel writes are loaded before the filter
// (and kept open, so that they stay loaded).
void StartIconv()
{
    static const char* const CodePages[] = {"UTF-16LE", "CP1252", "CP1250", "CP1251", "CP1253", "CP1254", "CP1255",
                                            "CP1256", "CP1257", "CP1258", "CP437",  "CP850",  "CP874",  "CP932",
                                            "CP936",  "CP949",  "CP950",  "ISO-8859-1", "MACINTOSH"};
    for (const char* page : CodePages) (void)iconv_open("UTF-8", page);
}

// Texts go out as FreeXL gives them: the preview makes them valid UTF-8.
int ReadWorkbook()
{
    TWorkbook book;
    const void* handle = nullptr;
    if (freexl_open(CopyPath, &handle) != FREEXL_OK || !handle) return AnswerStatus(TSandboxStatus::NotDecoded);
    unsigned int info = 0;
    unsigned int count = 0;
    if (freexl_get_info(handle, FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK && info == FREEXL_BIFF_OBFUSCATED) {
        book.Status = TSheetStatus::Encrypted;
    } else if (freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK || count == 0) {
        book.Status = TSheetStatus::NoSheets;
    } else {
        count = std::min(count, 4096u);
        for (unsigned short i = 0; i < count; ++i) {
            TSheet sheet;
            const char* name = nullptr;
            if (freexl_get_worksheet_name(handle, i, &name) == FREEXL_OK && name)
                sheet.Name.assign(name, strnlen(name, SANDBOX_MAX_NAME));
            unsigned int rows = 0;
            unsigned short cols = 0;
            if (freexl_select_active_worksheet(handle, i) == FREEXL_OK &&
                freexl_worksheet_dimensions(handle, &rows, &cols) == FREEXL_OK) {
                rows = std::min<unsigned int>(rows, SHEET_MAX_ROWS);
                cols = std::min<unsigned short>(cols, SHEET_MAX_COLS);
                size_t cells = 0;
                for (unsigned int r = 0; r < rows && cells < SHEET_MAX_CELLS; ++r)
                    for (unsigned short c = 0; c < cols && cells < SHEET_MAX_CELLS; ++c) {
                        FreeXL_CellValue value;
                        if (freexl_get_cell_value(handle, r, c, &value) != FREEXL_OK) continue;
                        std::string text;
                        switch (value.type) {
                        case FREEXL_CELL_INT: text = std::to_string(value.value.int_value); break;
                        case FREEXL_CELL_DOUBLE: text = NumberText(value.value.double_value); break;
                        case FREEXL_CELL_TEXT:
                        case FREEXL_CELL_SST_TEXT:
                        case FREEXL_CELL_DATE:
                        case FREEXL_CELL_DATETIME:
                        case FREEXL_CELL_TIME:
                            if (value.value.text_value) text = value.value.text_value;
                            break;
                        default: break;
                        }
                        if (text.empty()) continue;
                        if (text.size() > 32767) text.resize(32767);
                        ++cells;
                        sheet.Cells.push_back({int32_t(r), int32_t(c), std::move(text)});
                        sheet.RowCount = std::max<int32_t>(sheet.RowCount, int32_t(r + 1));
                        sheet.ColCount = std::max<int32_t>(sheet.ColCount, int32_t(c + 1));
                    }
            }
            book.Sheets.push_back(std::move(sheet));
        }
        book.Status = TSheetStatus::Ok;
    }
    freexl_close(handle);
    return Answer(EncodeSandboxWorkbook(book));
}

}  // namespace

int main()
{
    // Nothing of the parent's but the two pipes (and the error output).
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    std::vector<uint8_t> bytes;
    if (!ReadAll(0, bytes, SANDBOX_MAX_DATA + 4096)) return AnswerStatus(TSandboxStatus::TooLarge);
    const auto request = ParseSandboxRequest(bytes);
    if (!request) return AnswerStatus(TSandboxStatus::BadRequest);
    if (request->Job == TSandboxJob::Picture) {
        if (!LimitResources(MemoryLimit, CpuSeconds)) return AnswerStatus(TSandboxStatus::BadRequest);
        if (!IsPictureFormat(request->Format)) return AnswerStatus(TSandboxStatus::BadRequest);
        StartMagick();
        if (request->Format == "EMF") {
            if (!LoadEmf2Svg()) return AnswerStatus(TSandboxStatus::NotDecoded);
            StartSvg();
        }
        if (!EnterSandbox(nullptr)) return AnswerStatus(TSandboxStatus::NotDecoded);
        return DecodePicture(request->Format, request->Data, request->MaxSide);
    }
    if (request->Job == TSandboxJob::Listing && !SevenZipTypeOf(request->Format).empty())
        return ListWithSevenZip(request->Format, request->Data);
    const bool chm = request->Format == "CHM", wim = request->Format == "WIM", xls = request->Format == "XLS";
    if (request->Job == TSandboxJob::Workbook ? !xls : !chm && !wim) return AnswerStatus(TSandboxStatus::BadRequest);
    if (wim && wimlib_global_init(WIMLIB_INIT_FLAG_DONT_ACQUIRE_PRIVILEGES) != 0)
        return AnswerStatus(TSandboxStatus::NotDecoded);
    // The copy is written before the limits forbid writing files.
    if (MakeSealedCopy(request->Data) < 0) return AnswerStatus(TSandboxStatus::NotDecoded);
    if (!LimitResources(MemoryLimit, CpuSeconds)) return AnswerStatus(TSandboxStatus::BadRequest);
    if (xls) StartIconv();
    if (!EnterSandbox(CopyPath)) return AnswerStatus(TSandboxStatus::NotDecoded);
    if (xls) return ReadWorkbook();
    return chm ? ListChm() : ListWim();
}
