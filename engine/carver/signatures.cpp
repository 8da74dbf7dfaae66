// The signature table and the file-type lists.
#include <algorithm>
#include <cctype>
#include <map>

#include "engine/carver/e_uSignatures.h"
#include "foundation/uFunctions.h"

namespace {

// Returns 0 to 15, or -1 for anything else, which ParseSignaturePattern tests before it combines
// two digits.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string LowerAscii(std::string s)
{
    // The cast is needed because tolower is undefined for negative values, which a signed char
    // gives for bytes from 0x80 up.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The header rows: extension, header, end marker.
struct TRowText {
    // Lower case without the dot; AddRow adds it.
    const char* Ext;
    // Two characters a byte, "xx" for any byte. An empty text means the kind has no header to
    // compare.
    const char* Header;
    // Same notation as Header, empty when the kind has no end marker.
    const char* End;
};

// Shared by many rows, so a change here alters them all; "drv" and "sys" carry their own variants.
constexpr const char* kExe = "4D5Axxxxxx0000000400xxxxFFFFxx00";
// The rows with this header cannot be told apart by it. BuildTable hangs further patterns for doc,
// xls and ppt on the "doc" row.
constexpr const char* kOle = "D0CF11E0A1B11AE1";
// Begins with the same four bytes as the plain "zip" row, so data that matches this also matches
// the ZIP and OpenDocument rows.
constexpr const char* kOoxml = "504B030414000600";
// ".xml" ending the last central-directory name, then the end record with no comment.
constexpr const char* kOoxmlEnd = "2E786D6C504B050600000000xxxxxxxxxxxxxxxxxxxxxxxxxxxx";

// An extension may have several rows, as "mp3" has, one for each way such a file can start. Order
// counts then: FirstRowOf, and so the extra patterns, use the first row, while ForExt reaches them
// all.
constexpr TRowText kRows[] = {
    {"386", kExe, ""},
    {"ani", "52494646xxxxxxxx41434F4E", ""},
    {"asf", "3026B2758E66CF11A6D900AA0062CE6C", ""},
    {"avi", "52494646xxxxxxxx415649204C495354", ""},
    {"ax", kExe, ""},
    {"bmp", "424Dxxxxxx0000000000xxxx00002800", ""},
    {"bz", "425Axx39", ""},
    {"cab", "4D534346", ""},
    {"chm", "49545346", ""},
    {"cpl", kExe, ""},
    {"cr2", "49492A0010000000", ""},
    {"crw", "4949xxxxxxxx4845415043434452", ""},
    {"cur", "00000200xx00", ""},
    {"db", kOle, ""},
    {"dll", kExe, ""},
    {"doc", kOle, ""},
    {"docx", kOoxml, kOoxmlEnd},
    {"dot", kOle, ""},
    {"drv", "4D5Axxxxxx000000xx00xxxxFFFFxx00", ""},
    {"exe", kExe, ""},
    {"fon", kExe, ""},
    {"gif", "47494638xx61", ""},
    {"gz", "1F8B08", ""},
    {"hlp", "3F5F0300", ""},
    {"ico", "00000100", ""},
    {"jfi", "FFD8FF", ""},
    {"jfif", "FFD8FF", ""},
    {"jpe", "FFD8FF", ""},
    {"jpeg", "FFD8FF", ""},
    {"jpg", "FFD8FF", "FFD9"},
    {"mdb", "000100005374616E64617264204A6474204442", ""},
    {"mid", "4D546864", ""},
    {"midi", "4D546864", ""},
    {"mny", "000100004D534953414D204461746162617365", ""},
    {"mov", "xxxxxxxx6D6F6F76", ""},
    {"mp3", "FFFB", ""},
    {"mp3", "FFFA", ""},
    {"mp3", "494433", ""},
    {"mpeg", "000001BA2100xxxxxx80xxxx000001BB00xx80xxxxxxE1FF", ""},
    {"mpg", "000001BA2100xxxxxx80xxxx000001BB00xx80xxxxxxE1FF", ""},
    {"msc", kOle, ""},
    {"msi", kOle, ""},
    {"ocx", kExe, ""},
    {"odp", "504B0304", ""},
    {"ods", "504B0304", ""},
    {"odt", "504B0304", ""},
    {"p65", kOle, ""},
    {"pdf", "25504446", ""},
    {"png", "89504E470D0A1A0A", ""},
    {"pot", kOle, ""},
    {"ppp", kOle, ""},
    {"pps", kOle, ""},
    {"ppt", kOle, ""},
    {"pptx", kOoxml, kOoxmlEnd},
    {"ppz", "4D534346", ""},
    {"psd", "38425053", ""},
    {"rar", "526172", ""},
    {"rm", "2E524D46", ""},
    {"rmi", "52494646xxxxxxxx524D494464617461", ""},
    {"rtf", "7B5C72746631", ""},
    {"scr", kExe, ""},
    {"swf", "465753", ""},
    {"sys", "4D5A9000030000000400xxxxFFFFxx00", ""},
    {"tif", "49492A00", ""},
    {"tiff", "4D4D002A", ""},
    {"vbx", kExe, ""},
    {"vsd", kOle, ""},
    {"vxd", kExe, ""},
    {"wav", "52494646xxxxxxxxxx415645666D7420", ""},
    {"wiz", kOle, ""},
    {"wma", "3026B2758E66CF11", ""},
    {"wmf", "D7CDC69A", ""},
    {"wri", "xxBE000000AB0000000000000000", ""},
    {"xla", kOle, ""},
    {"xls", kOle, ""},
    {"xlsx", kOoxml, kOoxmlEnd},
    {"xlt", kOle, ""},
    {"xlw", kOle, ""},
    {"zip", "504B0304", ""},
    // Kinds of ZIP packages told only by their entries: no header of their own.
    {"apk", "", ""},
    {"epub", "", ""},
    {"jar", "", ""},
};

// Each name must also be in kRows, or ForExt finds nothing and the flag is silently not set. Of
// the rows sharing kOle just "doc" is listed, of those sharing kOoxml just "docx", and of the
// FFD8FF rows just "jpg".
constexpr const char* kDeepSearch[] = {"ani", "asf", "avi", "bmp", "bz",  "cab", "chm",  "crw", "cur", "doc",
                                       "docx", "gif", "gz",  "hlp", "ico", "jpg", "mdb",  "mid", "mny", "mov",
                                       "mp3", "mpg", "odp", "ods", "odt", "pdf", "png",  "psd", "rar", "rtf",
                                       "rm",  "rmi", "swf", "tif", "tiff", "wav", "wma", "wmf", "wri", "zip"};
constexpr const char* kTruncate[] = {"gif", "pdf", "png", "rar", "rtf", "wmf"};

// "mimetype" followed by an OpenDocument media type and the next local header.
constexpr const char* kMimeTypePrefix = "6D696D65747970656170706C69636174696F6E2F766E642E6F617369732E6F70656E646F63756D656E742E";

struct TTypeText {
    // Index into MasterFileTypeGroupsLanguageID, 0 to 5; a new group needs an entry there too.
    int32_t Group;
    // Upper case without the dot, unlike the extensions in kRows.
    const char* Ext;
    const char* Caption;
};

// The order here is the order of MasterFileTypes, since AddFileType appends.
constexpr TTypeText kMasterTypes[] = {
    {0, "BZ", "Bzip UNIX Compressed File (*.bz)"},
    {0, "APK", "Android Package (*.apk)"},
    {0, "CAB", "Microsoft Cabinet File (*.cab)"},
    {0, "GZ", "Gzip Compressed Archive (*.gz)"},
    {0, "JAR", "Java Archive (*.jar)"},
    {0, "RAR", "WinRAR Compressed Archive (*.rar)"},
    {0, "ZIP", "Compressed Archive File (*.zip)"},
    {1, "MID", "MIDI-sequention sound (*.mid, *.midi)"},
    {1, "MP3", "MPEG Audio Stream, Layer 3 (*.mp3)"},
    {1, "WAV", "Waveform Audio (*.wav)"},
    {1, "WMA", "Windows Media Audio File (*.wma)"},
    {2, "MDB", "Microsoft Database (*.mdb)"},
    {2, "MNY", "Microsoft Money Data File (*.mny)"},
    {3, "CHM", "Compiled Help File (*.chm)"},
    {3, "DOC", "Microsoft Word 97-2003 Document (*.doc)"},
    {3, "DOCX", "Microsoft Word Document (*.docx)"},
    {3, "EPUB", "EPUB Electronic Publication (*.epub)"},
    {3, "HLP", "Help File (*.hlp)"},
    {3, "ODP", "OpenDocument Presentation (*.odp)"},
    {3, "ODS", "OpenDocument Spreadsheet Document (*.ods)"},
    {3, "ODT", "OpenDocument Text Document (*.odt)"},
    {3, "PDF", "Adobe Portable Document Format (*.pdf)"},
    {3, "PPT", "Microsoft PowerPoint 97-2003 Presentation (*.ppt)"},
    {3, "PPTX", "Microsoft PowerPoint Presentation (*.pptx)"},
    {3, "RTF", "Rich Text Format File (*.rtf)"},
    {3, "WRI", "Windows Write Document (*.wri)"},
    {3, "XLS", "Microsoft Excel 97-2003 Worksheet (*.xls)"},
    {3, "XLSX", "Microsoft Excel Worksheet (*.xlsx)"},
    {4, "ANI", "Animation File (*.ani)"},
    {4, "BMP", "Windows OS/2 Bitmap Graphics (*.bmp)"},
    {4, "CRW", "Canon Raw Image Format (*.crw)"},
    {4, "CUR", "Cursor File (*.cur)"},
    {4, "GIF", "Graphic Interchange Format (*.gif)"},
    {4, "ICO", "Windows Icon (*.ico)"},
    {4, "JPG", "JPEG Image (*.jpe, *.jpeg, *.jpg, *.jfi, *.jfif, *.jif)"},
    {4, "PNG", "Portable Network Graphic (*.png)"},
    {4, "PSD", "Adobe Photoshop Document (*.psd)"},
    {4, "TIF", "Tagged Image Format File (*.tif)"},
    {4, "TIFF", "Tagged Image Format File (*.tiff)"},
    {4, "WMF", "Windows Metafile (*.wmf)"},
    {5, "ASF", "Advanced Streaming Format (*.asf)"},
    {5, "AVI", "Audio Video Interleave File (*.avi)"},
    {5, "MOV", "QuickTime Movie (*.mov)"},
    {5, "MPG", "MPEG 1 System Stream (*.mpg, *.mpeg)"},
};

// The long list by group; the captions are used only beside icons.
constexpr const char* kAllTypes[7] = {
    "7Z ARJ BKF BZ BZ2 CAB GZ GZIP JAR LHA LZH RAR TAR TBZ TGZ Z ZIP",
    "AIF AIFC AIFF ASX AU M3U M4A MID MIDI MP1 MP2 MP3 WAV WMA",
    "DB MDB MDF MNY",
    "3DS AI CDR CHM CSS CSV DOC DOCX DWG HLP HTM HTML MPP ODP ODS ODT PDF P65 PMD PPT PPTX PUB QXD RTF TXT VDX "
    "VSD WPD WRI XLS XLSX XML",
    "032 2BP ANI BAY BMP BW CEL CR2 CRW CS1 CUR CUT DCR DIB DNG EMF FAX GIF ICB ICL ICO JFI JFIF JIF JP2 JPC JPE "
    "JPEG JPG NEF MRW ORF PAL PBM PCD PCX PDD PEF PGM PIC PICT PIX PNG PPM PSD PSP RAF RAW RGB RGBA RLA RLE SGI "
    "TGA TIF TIFF VST X3F WMF",
    "3G2 3GP 3GP2 3GPP ASF AVI DIVX FLV HDMOV M2TS MKV MOV MP4 MPE MPEG MPG OGM OGV QT WMV",
    "DRV EML INI ISO MSI PFM RC TTF",
};

// Captions of the long list that differ from "<EXT> File (*.ext)".
const std::map<std::string, std::string>& AllTypeCaptions()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. Keys are upper case to match the words of kAllTypes.
    static const std::map<std::string, std::string> captions = {
        {"7Z", "Compressed File (*.7z)"},
        {"TXT", "Text File (*.txt)"},
        {"ISO", "ISO-9660 CD Disc Image (*.iso)"},
        {"ZIP", "Compressed Archive File (*.zip)"},
        {"RAR", "WinRAR Compressed Archive (*.rar)"},
        {"GZ", "Gzip Compressed Archive (*.gz)"},
        {"BZ", "Bzip UNIX Compressed File (*.bz)"},
        {"BZ2", "Bzip2 Compressed File (*.bz2)"},
        {"TAR", "Tape Archive File (*.tar)"},
        {"MP3", "MPEG Audio Stream, Layer 3 (*.mp3)"},
        {"WAV", "Waveform Audio (*.wav)"},
        {"DOC", "Microsoft Word 97-2003 Document (*.doc)"},
        {"DOCX", "Microsoft Word Document (*.docx)"},
        {"XLS", "Microsoft Excel 97-2003 Worksheet (*.xls)"},
        {"XLSX", "Microsoft Excel Worksheet (*.xlsx)"},
        {"PDF", "Adobe Portable Document Format (*.pdf)"},
        {"HTM", "HTML Document (*.htm)"},
        {"HTML", "HTML Document (*.html)"},
        {"JPG", "JPEG Image (*.jpg)"},
        {"PNG", "Portable Network Graphic (*.png)"},
        {"GIF", "Graphic Interchange Format (*.gif)"},
        {"BMP", "Windows OS/2 Bitmap Graphics (*.bmp)"},
        {"AVI", "Audio Video Interleave File (*.avi)"},
        {"MP4", "MPEG-4 Video File (*.mp4)"},
        {"MKV", "Matroska Video File (*.mkv)"},
    };
    return captions;
}

}  // namespace

// "FFxx61" becomes {255, -1, 97}. Entries are 16 bits wide so that -1, any byte, stays distinct
// from 0 to 255. An empty text gives an empty pattern, and an odd last character is ignored.
TSignaturePattern ParseSignaturePattern(const std::string& text)
{
    TSignaturePattern pattern;
    pattern.reserve(text.size() / 2);
    // Written as i + 1 < size because size - 1 would wrap around for an empty text.
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        const char a = text[i], b = text[i + 1];
        // An x in either half makes the whole byte a wildcard; half a byte cannot be matched.
        if (a == 'x' || a == 'X' || b == 'x' || b == 'X') {
            pattern.push_back(-1);
            continue;
        }
        const int hi = HexDigit(a), lo = HexDigit(b);
        // A pair that is not hex also becomes a wildcard, so a mistyped row matches more data
        // instead of raising an error.
        pattern.push_back(hi < 0 || lo < 0 ? int16_t(-1) : int16_t(hi * 16 + lo));
    }
    return pattern;
}

// Stores the extension as a dot and lower case, the form in which FirstRowOf and
// CheckSignatureByFileExt compare it. The flags and extra lists are filled in later by BuildTable.
void TFileSignatures::AddRow(const std::string& ext, const std::string& header, const std::string& end)
{
    TSignature row;
    row.Ext = "." + LowerAscii(ext);
    row.Data = ParseSignaturePattern(header);
    row.EndData = ParseSignaturePattern(end);
    Signatures.push_back(std::move(row));
}

// Calls set on every row of the extension, so all three "mp3" rows get the same settings. An
// extension without a row is passed over silently.
template <typename F>
void TFileSignatures::ForExt(const std::string& ext, F&& set)
{
    const std::string key = "." + LowerAscii(ext);
    for (TSignature& row : Signatures)
        if (row.Ext == key) set(row);
}

// Adds to the first row of the extension only. Patterns shorter than one byte are dropped, whereas
// AddSameSignature accepts an empty one.
void TFileSignatures::AddDuplicateBeginData(const std::string& ext, const std::string& pattern)
{
    if (pattern.size() < 2) return;
    const int32_t r = FirstRowOf("." + LowerAscii(ext));
    if (r >= 0) Signatures[size_t(r)].DuplicateBeginData.push_back(ParseSignaturePattern(pattern));
}

// Appends to the first row of ext, so the order of the calls is the order of the list. subExt
// names the kind the pattern points to, which may be ext itself.
void TFileSignatures::AddSameSignature(const std::string& ext, const std::string& subExt, const std::string& pattern)
{
    const int32_t r = FirstRowOf("." + LowerAscii(ext));
    if (r >= 0) Signatures[size_t(r)].SameSignatures.push_back({"." + LowerAscii(subExt), ParseSignaturePattern(pattern)});
}

// Takes the stored form, with dot and lower case, and does not convert it; -1 when no row has it.
int32_t TFileSignatures::FirstRowOf(const std::string& ext) const
{
    for (size_t i = 0; i < Signatures.size(); ++i)
        if (Signatures[i].Ext == ext) return int32_t(i);
    return -1;
}

void TFileSignatures::BuildTable()
{
    // The rows must exist first, because the steps below look them up and do nothing when they are
    // missing.
    for (const TRowText& row : kRows) AddRow(row.Ext, row.Header, row.End);
    for (const char* ext : kDeepSearch) ForExt(ext, [](TSignature& row) { row.CanDeepSearch = true; });
    for (const char* ext : kTruncate) ForExt(ext, [](TSignature& row) { row.CanTruncate = true; });
    for (const char* pattern : {"FFFF", "FF7F", "FEFF", "FE7F", "2C01"}) AddDuplicateBeginData("jpg", pattern);
    AddSameSignature("doc", "doc", "4D6963726F736F667420576F7264");
    AddSameSignature("doc", "xls", "4D6963726F736F667420457863656C");
    AddSameSignature("doc", "ppt", "4D6963726F736F667420506F776572506F696E74");
    AddSameSignature("docx", "docx", "776F72642F5F72656C73");
    AddSameSignature("docx", "xlsx", "786C2F5F72656C73");
    AddSameSignature("docx", "pptx", "7070742F736C696465732F5F72656C73");
    // A std::string so that the tails below can be joined to it with +, which two C strings would
    // not allow.
    const std::string mime = kMimeTypePrefix;
    AddSameSignature("odp", "odp", mime + "70726573656E746174696F6E504B0304");
    AddSameSignature("odp", "ods", mime + "7370726561647368656574504B");
    AddSameSignature("odp", "odt", mime + "74657874504B");
    // OOXML packages that begin with a plain ZIP entry, as LibreOffice writes
    // them: the parts' folder names tell the kind.
    AddSameSignature("odp", "docx", "776F72642F5F72656C73");              // word/_rels
    AddSameSignature("odp", "xlsx", "786C2F5F72656C73");                  // xl/_rels
    AddSameSignature("odp", "pptx", "7070742F736C696465732F5F72656C73");  // ppt/slides/_rels
    // An EPUB's first entry is "mimetype", stored, holding its media type.
    AddSameSignature("odp", "epub", "6D696D65747970656170706C69636174696F6E2F657075622B7A6970");
    // An APK is a JAR too: its own entries are looked for first.
    AddSameSignature("odp", "apk", "416E64726F69644D616E69666573742E786D6C");  // AndroidManifest.xml
    // A second pattern for the same kind, so either entry name can point to an APK.
    AddSameSignature("odp", "apk", "636C61737365732E646578");                  // classes.dex
    AddSameSignature("odp", "jar", "4D4554412D494E462F4D414E49464553542E4D46");  // META-INF/MANIFEST.MF
    // Parses to a pattern with no bytes, so it tells nothing by itself. It is added last to stay
    // behind the patterns that name a kind.
    AddSameSignature("odp", "zip", "");
    // Goes through ForExt so that the settings reach all "mp3" rows, whichever header a file
    // starts with.
    ForExt("mp3", [](TSignature& row) {
        row.CanSplitIfLastByteNotNil = true;
        row.MinSize = 1048576;
    });
}

// Adds the dot but leaves the case alone, so these lists hold ".ZIP" where the signature rows hold
// ".zip".
void TFileSignatures::AddFileType(TMasterFileTypes& fileTypes, int32_t group, const std::string& ext,
                                  const std::string& caption)
{
    fileTypes.push_back({"." + TrimText(ext), caption, group});
}

void TFileSignatures::BuildAllFileTypes()
{
    // One number for each group, in the order of kAllTypes; this list, that array and the loop
    // bound of 7 must change together.
    AllFileTypeGroupsLanguageID = {5, 6, 7, 8, 9, 10, 11};
    for (int32_t group = 0; group < 7; ++group) {
        const std::string list = kAllTypes[group];
        size_t at = 0;
        while (at < list.size()) {
            size_t end = list.find(' ', at);
            // The last word has no space after it and runs to the end of the list. A list split
            // over several literals needs a space at each join, or two extensions would merge into
            // one.
            if (end == std::string::npos) end = list.size();
            const std::string ext = list.substr(at, end - at);
            at = end + 1;
            // Two spaces in a row give an empty word, which must not become a bare "." entry.
            if (ext.empty()) continue;
            // "TXT" takes its caption from the map; "ARJ" is not in it and becomes "ARJ File
            // (*.arj)".
            const auto known = AllTypeCaptions().find(ext);
            AddFileType(AllFileTypes, group, ext,
                        known != AllTypeCaptions().end() ? known->second
                                                         : ext + " File (*." + LowerAscii(ext) + ")");
        }
    }
}

void TFileSignatures::BuildMasterFileTypes()
{
    // Six numbers for the groups 0 to 5 used in kMasterTypes; the long list's seventh group has no
    // counterpart here.
    MasterFileTypeGroupsLanguageID = {5, 6, 7, 8, 9, 10};
    for (const TTypeText& t : kMasterTypes) AddFileType(MasterFileTypes, t.Group, t.Ext, t.Caption);
}

TFileSignatures::TFileSignatures()
{
    BuildTable();
    BuildAllFileTypes();
    BuildMasterFileTypes();
}

// Three outcomes: found false means nothing could be compared, found without same means the data
// contradicts the extension, and both mean a header matched. ext must come with its dot and in
// lower case, as no conversion is done here.
void TFileSignatures::CheckSignatureByFileExt(const std::string& ext, const TByteDynArray& buf, int64_t start,
                                              bool& found, bool& same) const
{
    found = false;
    same = false;
    if (ext.empty() || start < 0) return;
    for (const TSignature& row : Signatures) {
        if (row.Ext != ext || row.Data.empty()) continue;  // a kind with no header of its own tells nothing
        const int64_t n = int64_t(row.Data.size());
        // Subtracting avoids an overflow of start + n, and a start past the end gives a negative
        // number that fails too. A row that does not fit is skipped, not counted as a mismatch.
        if (int64_t(buf.size()) - start < n) continue;
        found = true;
        // Reset for each row, so an earlier mismatch does not spoil a later one: data starting 49
        // 44 33 fails the first two "mp3" rows and matches the third.
        same = true;
        // Stops at the first differing byte; negative entries are wildcards and are not compared.
        for (int64_t j = 0; j < n && same; ++j)
            if (row.Data[size_t(j)] >= 0 && buf[size_t(start + j)] != uint8_t(row.Data[size_t(j)])) same = false;
        // One matching row is enough. Going on could let a later row of the same extension turn
        // same back to false.
        if (same) return;
    }
}

// The table is built once, on the first call, which C++ makes safe when threads race for it.
// Callers share this one const object, so it needs no locking for reads afterwards.
const TFileSignatures& FileSignatures()
{
    static const TFileSignatures table;
    return table;
}
