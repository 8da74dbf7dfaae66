/*
 * Sorts a file by the last extension of its name into a list, a viewer type and a read-ahead
 * limit. The name is reduced to a lower-case extension, which is then looked up in fixed lists in
 * the order of TExtensionList; the first hit wins. The host uses the type to choose the viewer and
 * the limit to decide whether the file is read ahead.
 */
#include "exe/preview/uPreviewTypes.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <vector>

namespace {

using TList = std::vector<std::string_view>;

// Indexed by TExtensionList, so the lists must stand in the order of its values, with lower-case
// entries. shtml is in both the HTML and the text list and goes to HTML, which is searched first.
// The empty entry in the mail list sends names without an extension, such as README, to the mail
// viewer.
const std::array<TList, elNone>& Lists()
{
    static const std::array<TList, elNone> lists = {
        TList{"bw",  "bmp", "cel", "cut", "dib",  "emf", "fax", "g3",  "g4",  "gif", "icb", "ico", "jfif", "jpe",
              "jpeg", "jpg", "pal", "pbm", "pcc", "pcd", "pcx", "pdd", "pgm", "pic", "png", "ppm", "psd", "psp",
              "rgb", "rgba", "rla", "rle", "rpf", "scr", "sgi", "tga", "tif", "tiff", "vda", "vst", "win", "wmf"},
        TList{"032", "3fr", "arw", "bay", "bmq", "cr2", "crw", "cs1", "dc2", "dcr", "dng", "erf", "fff", "k25", "kdc",
              "mef", "mos", "mrw", "nef", "orf", "pef", "pxn", "qtk", "raf", "raw", "rdc", "sr2", "srf", "x3f"},
        TList{"aac", "ac3", "ape", "dts", "flac", "m4a", "mid", "mka", "mp2", "mp3", "mpa", "mpc", "ofr", "ogg", "ra",
              "tta", "wav", "wma"},
        TList{"3gp", "asf", "avi", "avm", "avs", "flv", "mkv", "mov", "mp4", "mpeg", "mpg", "nsv", "ogm", "rm", "rmvb",
              "tp", "ts", "vob", "wmv"},
        TList{"asd", "doc", "docx", "dot", "odp", "ods", "odt", "pdb", "wpd", "wri"},
        TList{"xla", "xlam", "xls", "xlsm", "xlsx", "xlt", "xltm", "xltx"},
        TList{"pdf"},
        TList{"htm", "html", "shtml"},
        // ISO images and xz streams too, which the archive reader lists.
        TList{"001",  "7z",  "arj", "bpl", "bz2", "bzip2", "cab", "chi", "chm", "chq", "chw",  "cpio", "deb",
              "dmg",  "fat", "gz",  "gzip", "hfs", "hxi",  "hxq", "hxr", "hxs", "hxw", "img",  "iso",  "jar",
              "lha",  "lit", "lzh", "lzma", "lzma86", "mbr", "msi", "msp", "nsis", "ntfs", "r00", "rar", "rpm",
              "swm",  "tar", "taz", "tbz", "tbz2", "tgz", "tpz", "txz", "vhd", "wim", "xar", "xpi", "xz", "z", "zip"},
        TList{"exe", "dll"},
        TList{"", "eml", "mbs", "mbox", "mbx", "msg", "tbb", "tbn"},
        TList{"contact", "vcard", "vcf"},
        TList{"bdsproj", "cfg", "cmd", "css", "csv", "dfm", "dpr", "dtd", "h", "hhc", "hhk", "hhp", "identcache", "inf",
              "ini", "js", "lng", "local", "log", "mht", "msc", "nsi", "pas", "php", "rtf", "sep", "shtml", "txt", "url",
              "vbs", "wpl", "wsf", "xml"},
    };
    return lists;
}

}  // namespace

std::string PreviewExtension(std::string_view fileName)
{
    const size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string ext(fileName.substr(dot + 1));
    // Just ASCII letters change: Photo.JPG gives jpg, and a.tar.gz gives gz.
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

bool InExtensionList(TExtensionList list, std::string_view ext)
{
    // Keeps elNone from being used as an index past the last list. The extension must already be
    // in lower case, as PreviewExtension returns it.
    if (list >= elNone) return false;
    const TList& l = Lists()[list];
    return std::find(l.begin(), l.end(), ext) != l.end();
}

TExtensionList ExtensionListOf(std::string_view fileName)
{
    const std::string ext = PreviewExtension(fileName);
    for (int i = 0; i < elNone; ++i)
        if (InExtensionList(static_cast<TExtensionList>(i), ext)) return static_cast<TExtensionList>(i);
    return elNone;
}

// Raw files share the picture viewer, and audio shares the player with video. elNone ends as
// ptClear, for which the host shows the icon.
TPreviewType PreviewTypeOf(TExtensionList list)
{
    switch (list) {
    case elImage:
    case elRaw:
        return ptImage;
    case elAudio:
    case elVideo:
        return ptMultimedia;
    case elDocument:
        return ptDocument;
    case elSpreadsheet:
        return ptSpreadsheet;
    case elPDF:
        return ptPDF;
    case elHtml:
        return ptHtml;
    case elArchive:
        return ptArchive;
    case elExe:
        return ptExe;
    case elMail:
        return ptMail;
    case elContact:
        return ptContact;
    case elText:
        return ptText;
    default:
        return ptClear;
    }
}

// PrefillFile turns a file down when it is larger than the limit: a text file of exactly 8 MiB
// (8388608 bytes) is still read ahead, one byte more is not. The 0 for video switches that test
// off.
int64_t GetPrefillLimit(std::string_view fileName)
{
    constexpr int64_t MiB = 1 << 20;
    const std::string ext = PreviewExtension(fileName);
    // Camera-raw files are not in any of these lists: they get the default.
    const std::initializer_list<std::pair<TExtensionList, int64_t>> limits = {
        {elImage, 64 * MiB},     {elAudio, 512 * MiB}, {elVideo, 0},          {elDocument, 128 * MiB},
        {elSpreadsheet, 64 * MiB}, {elPDF, 128 * MiB},   {elHtml, 8 * MiB},     {elArchive, 512 * MiB},
        {elExe, 128 * MiB},       {elMail, 512 * MiB},  {elContact, 128 * MiB}, {elText, 8 * MiB}};
    for (const auto& [list, limit] : limits)
        if (InExtensionList(list, ext)) return limit;
    return 128 * MiB;
}

const char* PreviewTypeName(TPreviewType type)
{
    static const char* const names[] = {"icon",    "picture", "media",      "document", "spreadsheet", "pdf",
                                        "html",    "archive", "executable", "mail",     "contact",     "text"};
    // The names stand in the order of TPreviewType; a value past ptText gives icon instead of
    // reading beyond the table.
    return type <= ptText ? names[type] : "icon";
}
