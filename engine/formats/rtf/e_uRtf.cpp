/*
 * Reads RTF in one forward pass and gathers its visible text into runs of equal formatting. Read
 * takes the bytes one by one and sends braces to the group stack, backslashes to Control and the
 * rest to Byte. Control words change the current state, which an opening brace saves and the
 * closing brace restores, so formatting and skipped destinations end with their group. Text goes
 * through Char or Unicode to Emit, which resolves the colour and enforces the length cap. Fonts,
 * colours and the document's encoding belong to the whole document and must be read before the
 * text that uses them.
 */
#include "engine/formats/rtf/e_uRtf.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "foundation/uCodePages.h"
#include "foundation/uUnicode.h"

namespace {

constexpr size_t MaxFonts = 1024;
constexpr size_t MaxColors = 1024;
// Longer than any word compared in full below, so a word cut to this length cannot be mistaken for
// one of them.
constexpr size_t MaxWord = 32;

enum class TDest : uint8_t { Text, Skip, FontTable, ColorTable };

struct TState {
    bool Bold = false, Italic = false, Underline = false;
    int32_t HalfPoints = 24;
    int32_t Color = 0;  // index into the colour table; 0 and missing entries: automatic
    int32_t Font = -1;
    int32_t UcSkip = 1;
    TDest Dest = TDest::Text;
    bool Ignorable = false;  // "\*" seen: the next unknown destination is skipped
};

// A Windows code page or character-set number to an encoding of the table.
bool EncodingOfCodePage(int32_t codePage, TATEncoding& encoding)
{
    if (codePage == 10000) {
        encoding = vEncMac;
        return true;
    }
    // The table knows its encodings by converter name, so both spellings are tried: 1251 is looked
    // up as "windows-1251" and "ibm-1251".
    const std::string windows = "windows-" + std::to_string(codePage), ibm = "ibm-" + std::to_string(codePage);
    for (const TCodePageInfo& info : CodePageTable()) {
        // Unicode encodings are passed over because Byte decodes one byte at a time through a
        // 256-entry table.
        if (IsUnicodeEncoding(info.Encoding) || info.Encoding == vEncUnicode7 || info.Encoding == vEncUnicode8) continue;
        if (windows == info.Converter || ibm == info.Converter) {
            encoding = info.Encoding;
            return true;
        }
    }
    return false;
}

// Maps the number given by \fcharset to a code page: 204 gives 1251, 238 gives 1250. A number not
// listed gives 0, and the font then gets no encoding of its own.
int32_t CodePageOfCharset(int32_t charset)
{
    switch (charset) {
    case 0: return 1252;
    case 77: return 10000;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 255: return 437;
    default: return 0;  // the document's code page
    }
}

// Destinations whose text is not part of the visible page. They are skipped even without a "\*"
// before them.
bool IsSkippedDestination(const char* word)
{
    static const char* const skipped[] = {
        "author",   "buptim",    "colorschememapping", "comment",   "creatim",   "datastore", "do",
        "doccomm",  "fldinst",   "footer",             "footerf",   "footerl",   "footerr",   "footnote",
        "ftncn",    "ftnsep",    "ftnsepc",            "generator", "header",    "headerf",   "headerl",
        "headerr",  "info",      "keywords",           "latentstyles", "listoverridetable", "listtable",
        "nonshppict", "object",  "objdata",            "operator",  "pgdsctbl",  "pict",      "printim",
        "revtim",   "revtbl",    "rsidtbl",            "stylesheet", "subject",  "themedata", "title",
        "xmlnstbl", "filetbl",   "listtext",           "pntext",    "bkmkstart", "bkmkend",   "private",
    };
    for (const char* s : skipped)
        if (std::strcmp(s, word) == 0) return true;
    return false;
}

int HexValue(uint8_t c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One reader serves one document: Read moves the result out at its end, and the position and
// tables are not reset.
class TRtfReader {
public:
    explicit TRtfReader(std::span<const uint8_t> bytes) : Data(bytes) {}

    TRtfDocument Read()
    {
        if (!IsRtf(Data)) {
            Doc.Status = TRtfStatus::NotRtf;
            return std::move(Doc);
        }
        bool closed = false;
        while (Pos < Data.size() && !closed && !Full) {
            const uint8_t c = Data[Pos];
            // Must come before the other tests, so nothing in a group that is too deep changes the
            // state or the stack.
            if (Overflow > 0) {
                SkipInOverflow(c);
                continue;
            }
            if (c == '{') {
                ++Pos;
                PendingSkip = 0;
                // This group is not pushed, so its closing brace must not pop either. Overflow
                // counts it as 1, and normal reading resumes when the count is back at 0.
                if (Stack.size() >= size_t(RtfMaxDepth)) {
                    SetStatus(TRtfStatus::TooDeep);
                    Overflow = 1;
                    continue;
                }
                Stack.push_back(State);
                // A "\*" applies to its own group, not to groups opened inside it. Dest is
                // inherited, so groups within a skipped one stay skipped.
                State.Ignorable = false;
            } else if (c == '}') {
                ++Pos;
                PendingSkip = 0;
                // Done before the state is restored, so the replacement character takes the
                // formatting of the group that held the lone surrogate.
                FlushSurrogate();
                if (Stack.empty()) {
                    SetStatus(TRtfStatus::Unbalanced);
                    break;
                }
                State = Stack.back();
                Stack.pop_back();
                closed = Stack.empty();  // the document's own group ends it
            } else if (c == '\\') {
                ++Pos;
                // Pos now stands behind the backslash, where Control expects it.
                Control();
            } else if (c == '\r' || c == '\n' || c == 0) {
                // Line breaks in the file are only layout; paragraphs come from \par and its like.
                ++Pos;
            } else {
                ++Pos;
                Byte(c);
            }
        }
        if (!closed && !Full) SetStatus(TRtfStatus::Unbalanced);
        return std::move(Doc);
    }

private:
    void SetStatus(TRtfStatus status)
    {
        // The first problem met is the one reported; later ones do not replace it.
        if (Doc.Status == TRtfStatus::Ok) Doc.Status = status;
    }

    // Inside a group past the depth cap: only braces count, escapes are stepped over.
    void SkipInOverflow(uint8_t c)
    {
        ++Pos;
        if (c == '\\') ++Pos;
        else if (c == '{') ++Overflow;
        else if (c == '}') --Overflow;
    }

    void Control()
    {
        if (Pos >= Data.size()) return;
        const uint8_t c = Data[Pos];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            char word[MaxWord + 1];
            size_t len = 0;
            while (Pos < Data.size() && ((Data[Pos] >= 'a' && Data[Pos] <= 'z') || (Data[Pos] >= 'A' && Data[Pos] <= 'Z'))) {
                // Letters past the limit are still consumed, or the rest of a long word would
                // appear as text.
                if (len < MaxWord) word[len++] = char(Data[Pos]);
                ++Pos;
            }
            word[len] = 0;
            bool hasParam = false, negative = false;
            int64_t param = 0;
            if (Pos < Data.size() && Data[Pos] == '-') {
                negative = true;
                ++Pos;
            }
            while (Pos < Data.size() && Data[Pos] >= '0' && Data[Pos] <= '9') {
                hasParam = true;
                // Further digits are consumed but no longer counted. The value stays below 10^12,
                // so it cannot overflow before it is clamped to 32 bits.
                if (param < 100000000000) param = param * 10 + (Data[Pos] - '0');
                ++Pos;
            }
            if (negative) param = -param;
            // One space after a control word belongs to the word; a second one is text.
            if (Pos < Data.size() && Data[Pos] == ' ') ++Pos;
            Word(word, hasParam, std::clamp<int64_t>(param, INT32_MIN, INT32_MAX));
            return;
        }
        ++Pos;
        if (c == '\'') {
            const int hi = Pos < Data.size() ? HexValue(Data[Pos]) : -1;
            const int lo = Pos + 1 < Data.size() ? HexValue(Data[Pos + 1]) : -1;
            // Nothing past the quote is consumed, so a brace standing there still opens or closes
            // its group.
            if (hi < 0) return;
            if (lo < 0) {
                ++Pos;  // half an escape: dropped
                return;
            }
            Pos += 2;
            // Byte does the fallback counting, so \'hh counts once, like a plain character.
            Byte(uint8_t(hi * 16 + lo));
            return;
        }
        if (c == '*') {
            State.Ignorable = true;
            return;
        }
        // The fallback count goes down only in visible text, and before the symbol is looked at,
        // so symbols that print nothing count as well.
        if (State.Dest != TDest::Text || !SkipFallback()) return;
        switch (c) {
        case '~': Char(0x00A0); return;
        case '_': Char(0x2011); return;
        case '-': case ':': case '|': return;
        case '\r': case '\n': Char('\n'); return;
        default: Char(c); return;  // \\ \{ \} and any other symbol stand for themselves
        }
    }

    // Control words and symbols count as one fallback character of \uN.
    bool SkipFallback()
    {
        if (PendingSkip <= 0) return true;
        --PendingSkip;
        return false;
    }

    void Word(const char* w, bool hasParam, int32_t param)
    {
        // A toggle without a number switches on, and so does any number but 0: \b and \b1 set
        // bold, \b0 clears it.
        const bool on = !hasParam || param != 0;
        // Handled before any destination test, because skipped pictures carry such data too and
        // its bytes may contain braces. The length is cut to what is left, and a negative one
        // counts as 0.
        if (std::strcmp(w, "bin") == 0) {
            // Binary data: skipped, never read as text.
            const uint64_t left = Data.size() - Pos;
            Pos += size_t(std::min<uint64_t>(left, uint64_t(std::max<int32_t>(param, 0))));
            return;
        }
        if (std::strcmp(w, "fonttbl") == 0) { State.Dest = TDest::FontTable; return; }
        if (std::strcmp(w, "colortbl") == 0) { State.Dest = TDest::ColorTable; return; }
        // An unread destination turns the state to Skip until the closing brace brings the old one
        // back. After "\*" that holds for any word except the font and colour tables tested above.
        if (IsSkippedDestination(w) || (State.Ignorable && State.Dest != TDest::Skip)) {
            State.Dest = TDest::Skip;
            return;
        }
        if (State.Dest == TDest::Skip) return;
        if (State.Dest == TDest::FontTable) {
            if (std::strcmp(w, "f") == 0) DefinedFont = param;
            else if (std::strcmp(w, "fcharset") == 0 || std::strcmp(w, "cpg") == 0) {
                // The second letter tells the two words apart: \fcharset gives a character set to
                // be mapped, \cpg a code page as it is.
                const int32_t cp = w[1] == 'c' ? CodePageOfCharset(param) : param;
                TATEncoding e;
                // At the cap a font already known can still be changed; only new ones are turned
                // away.
                if (cp && EncodingOfCodePage(cp, e) && (Fonts.size() < MaxFonts || Fonts.count(DefinedFont)))
                    Fonts[DefinedFont] = e;
            }
            return;
        }
        if (State.Dest == TDest::ColorTable) {
            // Each component replaces just its own byte of Pending, so the order of \red, \green
            // and \blue does not matter. The entry is stored when Byte meets the semicolon.
            const uint32_t v = uint32_t(std::clamp<int32_t>(param, 0, 255));
            if (std::strcmp(w, "red") == 0) Pending = (Pending & 0x00FFFF) | v << 16;
            else if (std::strcmp(w, "green") == 0) Pending = (Pending & 0xFF00FF) | v << 8;
            else if (std::strcmp(w, "blue") == 0) Pending = (Pending & 0xFFFF00) | v;
            else return;
            PendingSet = true;
            return;
        }
        if (std::strcmp(w, "u") == 0) {
            // The parameter is a signed 16-bit number, so units from 0x8000 up are written as
            // negatives: -10179 becomes 55357, which is 0xD83D.
            const int32_t v = param < 0 ? param + 65536 : param;
            Unicode(char32_t(std::clamp<int32_t>(v, 0, 0xFFFF)));
            PendingSkip = State.UcSkip;
            return;
        }
        // From here on a word standing among the fallback characters is swallowed, and has no
        // effect on text or formatting.
        if (!SkipFallback()) return;
        if (std::strcmp(w, "par") == 0 || std::strcmp(w, "sect") == 0 || std::strcmp(w, "page") == 0 ||
            std::strcmp(w, "line") == 0 || std::strcmp(w, "row") == 0)
            Char('\n');
        else if (std::strcmp(w, "tab") == 0 || std::strcmp(w, "cell") == 0) Char('\t');
        else if (std::strcmp(w, "emdash") == 0) Char(0x2014);
        else if (std::strcmp(w, "endash") == 0) Char(0x2013);
        else if (std::strcmp(w, "bullet") == 0) Char(0x2022);
        else if (std::strcmp(w, "lquote") == 0) Char(0x2018);
        else if (std::strcmp(w, "rquote") == 0) Char(0x2019);
        else if (std::strcmp(w, "ldblquote") == 0) Char(0x201C);
        else if (std::strcmp(w, "rdblquote") == 0) Char(0x201D);
        else if (std::strcmp(w, "emspace") == 0 || std::strcmp(w, "enspace") == 0 || std::strcmp(w, "qmspace") == 0)
            Char(' ');
        else if (std::strcmp(w, "plain") == 0) {
            State.Bold = State.Italic = State.Underline = false;
            State.HalfPoints = 24;
            State.Color = 0;
        } else if (std::strcmp(w, "b") == 0) State.Bold = on;
        else if (std::strcmp(w, "i") == 0) State.Italic = on;
        else if (std::strcmp(w, "ulnone") == 0) State.Underline = false;
        else if (w[0] == 'u' && w[1] == 'l' && std::strcmp(w, "ulc") != 0) State.Underline = on;
        else if (std::strcmp(w, "fs") == 0) State.HalfPoints = hasParam ? std::clamp<int32_t>(param, 2, 3276) : 24;
        else if (std::strcmp(w, "cf") == 0) State.Color = std::max<int32_t>(param, 0);
        else if (std::strcmp(w, "f") == 0) State.Font = param;
        else if (std::strcmp(w, "uc") == 0) State.UcSkip = std::clamp<int32_t>(param, 0, 16);
        else if (std::strcmp(w, "ansicpg") == 0) {
            TATEncoding e;
            if (EncodingOfCodePage(param, e)) DocEncoding = e;
        } else if (std::strcmp(w, "mac") == 0) DocEncoding = vEncMac;
        else if (std::strcmp(w, "pc") == 0) DocEncoding = vEncOEM;
        else if (std::strcmp(w, "pca") == 0) DocEncoding = vEncWEuroDOS;
    }

    // A byte of text, or of \'hh: in the font's code page, else the document's.
    void Byte(uint8_t b)
    {
        if (State.Dest == TDest::ColorTable && b == ';') {
            // An entry without components is stored as -1, meaning automatic. "\colortbl;\red255;"
            // gives -1 at index 0 and 0xFF0000 at index 1, so \cf1 is red.
            if (Colors.size() < MaxColors) Colors.push_back(PendingSet ? int64_t(Pending) : -1);
            Pending = 0;
            PendingSet = false;
            return;
        }
        if (State.Dest != TDest::Text) return;
        if (!SkipFallback()) return;
        if (b < 0x80) {
            Char(b);
            return;
        }
        // A font without an entry in Fonts falls back to the document's encoding.
        TATEncoding e = DocEncoding;
        if (const auto it = Fonts.find(State.Font); it != Fonts.end()) e = it->second;
        const int32_t c = SingleByteTable(e)[b];
        // Bytes the code page leaves undefined have a negative entry and show as U+FFFD.
        Char(c < 0 ? 0xFFFD : char32_t(c));
    }

    void Unicode(char32_t u)
    {
        if (State.Dest != TDest::Text) return;
        if (u >= 0xD800 && u <= 0xDBFF) {
            FlushSurrogate();
            High = u;
            return;
        }
        if (u >= 0xDC00 && u <= 0xDFFF && High) {
            const char32_t c = 0x10000 + ((High - 0xD800) << 10) + (u - 0xDC00);
            High = 0;
            Emit(c);
            return;
        }
        Char(u);
    }

    // A high half whose partner never came shows as U+FFFD. High is cleared before the character
    // is emitted.
    void FlushSurrogate()
    {
        if (!High) return;
        High = 0;
        Emit(0xFFFD);
    }

    void Char(char32_t c)
    {
        if (State.Dest != TDest::Text) return;
        FlushSurrogate();
        Emit(c);
    }

    void Emit(char32_t c)
    {
        if (Full) return;
        // Tested before appending, so a character is never cut in half, though the text can pass
        // the cap by up to three bytes. Full then stops the main loop.
        if (TextBytes >= RtfMaxTextBytes) {
            Full = true;
            SetStatus(TRtfStatus::TooLong);
            return;
        }
        bool hasColor = false;
        uint32_t color = 0;
        // An index past the table, or an entry of -1, gives the automatic colour.
        if (State.Color > 0 && size_t(State.Color) < Colors.size() && Colors[size_t(State.Color)] >= 0) {
            hasColor = true;
            color = uint32_t(Colors[size_t(State.Color)]);
        }
        std::vector<TRtfRun>& runs = Doc.Runs;
        // A new run starts only when something visible differs. The font is not compared, since it
        // only decides how bytes are decoded.
        if (runs.empty() || runs.back().Bold != State.Bold || runs.back().Italic != State.Italic ||
            runs.back().Underline != State.Underline || runs.back().HalfPoints != State.HalfPoints ||
            runs.back().HasColor != hasColor || runs.back().Color != color) {
            TRtfRun& run = runs.emplace_back();
            run.Bold = State.Bold;
            run.Italic = State.Italic;
            run.Underline = State.Underline;
            run.HalfPoints = State.HalfPoints;
            run.HasColor = hasColor;
            run.Color = color;
        }
        const size_t before = runs.back().Text.size();
        AppendUtf8(runs.back().Text, c);
        TextBytes += runs.back().Text.size() - before;
    }

    std::span<const uint8_t> Data;
    // May step past the end after a trailing backslash in an overflowing group, so it is compared
    // with "<" and not for equality.
    size_t Pos = 0;
    TRtfDocument Doc;
    TState State;
    std::vector<TState> Stack;
    int64_t Overflow = 0;
    int32_t PendingSkip = 0;
    char32_t High = 0;
    TATEncoding DocEncoding = vEncANSI;
    std::map<int32_t, TATEncoding> Fonts;
    int32_t DefinedFont = -1;
    // Colours as 0xRRGGBB, or -1 for automatic; 64 bits wide so that -1 stays apart from real
    // colours.
    std::vector<int64_t> Colors;
    uint32_t Pending = 0;
    bool PendingSet = false;
    size_t TextBytes = 0;
    bool Full = false;
};

}  // namespace

bool IsRtf(std::span<const uint8_t> bytes)
{
    return bytes.size() >= 5 && std::memcmp(bytes.data(), "{\\rtf", 5) == 0;
}

TRtfDocument ReadRtf(std::span<const uint8_t> bytes)
{
    return TRtfReader(bytes).Read();
}

std::string TRtfDocument::PlainText() const
{
    std::string text;
    for (const TRtfRun& r : Runs) text += r.Text;
    return text;
}
