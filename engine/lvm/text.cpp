// LVM2 metadata text: "name = value", "name { ... }" and "[a, b]" lists,
// strings in double quotes, "#" comments outside strings. Parsed in one pass
// with an explicit stack, so a deep or hostile text costs no recursion.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "engine/lvm/e_uLVM.h"

namespace {

// Turns LVM2 metadata text into a tree of blocks and values, and that tree into volume groups.
// ParseText drives the lexer over the text and fills the tree, and AddVolumeGroups then reads it
// through the lookup helpers and builds physical volumes, logical volumes and segments. Syntax
// errors reject the whole text, while a missing or malformed number becomes 0 and is dealt with
// where it is used. The lexer only moves its pointer forward and copies what it reads, so the tree
// does not depend on the text buffer afterwards.
struct TLexer {
    const char* p;
    const char* end;

    void SkipBlanks()
    {
        while (p < end) {
            if (*p == '#') {
                while (p < end && *p != '\n') ++p;
            } else if (std::isspace(static_cast<unsigned char>(*p))) {
                ++p;
            } else {
                break;
            }
        }
    }
    // The cast matters: passing a negative char to isalnum is undefined, and damaged text can hold
    // bytes above 127.
    static bool IsWordChar(char c)
    {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '+' || c == '-' ||
               c == '/' || c == ':' || c == '%';
    }
    // False when no word character is found, with the pointer left in place, so callers must stop
    // on it or they would loop on the same byte.
    bool Word(std::string& out)
    {
        const char* b = p;
        while (p < end && IsWordChar(*p)) ++p;
        out.assign(b, p);
        return p > b;
    }
    // A quoted string; false when the text ends inside it.
    bool Quoted(std::string& out)
    {
        out.clear();
        ++p;
        while (p < end && *p != '"') {
            // The backslash is dropped and the next character taken as it is, so an escaped quote
            // does not end the string.
            if (*p == '\\' && p + 1 < end) ++p;
            out += *p++;
        }
        if (p >= end) return false;
        ++p;
        return true;
    }
    bool Scalar(std::string& out)
    {
        if (p < end && *p == '"') return Quoted(out);
        return Word(out);
    }
};

// Compares names exactly, while Find ignores case. "ID" and "id" can thus both be stored, and Find
// then returns whichever came first.
bool HasValue(const TLVM::TMetaBlock& block, const std::string& name)
{
    return std::any_of(block.Values.begin(), block.Values.end(), [&](const TLVM::TMetaValue& v) { return v.Name == name; });
}

std::string Upper(std::string s)
{
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string Lower(std::string s)
{
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Accepts a number only when it fills the whole string, so "12k" is refused. errno is cleared
// first because strtoll sets it on overflow but never resets it. On failure value stays as it was.
bool ToInt64(const std::string& text, int64_t& value)
{
    if (text.empty()) return false;
    errno = 0;
    char* stop = nullptr;
    const long long v = std::strtoll(text.c_str(), &stop, 10);
    if (errno != 0 || stop != text.c_str() + text.size()) return false;
    value = v;
    return true;
}

const TLVM::TMetaValue* Find(const TLVM::TMetaBlock& block, const std::string& key)
{
    const std::string k = Upper(key);
    for (const TLVM::TMetaValue& v : block.Values)
        if (Upper(v.Name) == k) return &v;
    return nullptr;
}

// A scalar counts as a list of one item, so a status written without brackets is read the same way
// as a bracketed one.
std::vector<std::string> ListItems(const TLVM::TMetaBlock& block, const std::string& key)
{
    const TLVM::TMetaValue* v = Find(block, key);
    if (!v) return {};
    if (v->IsList) return v->Items;
    return {v->Value};
}

TLVM::TSegmentType SegmentType(const std::string& s)
{
    static const std::pair<const char*, TLVM::TSegmentType> kTypes[] = {
        {"striped", TLVM::stStriped}, {"raid0", TLVM::stRaid0},       {"raid1", TLVM::stRaid1},
        {"raid4", TLVM::stRaid4},     {"raid5", TLVM::stRaid5},       {"raid5_la", TLVM::stRaid5_la},
        {"raid5_ra", TLVM::stRaid5_ra}, {"raid5_ls", TLVM::stRaid5_ls}, {"raid5_rs", TLVM::stRaid5_rs},
        {"raid6", TLVM::stRaid6},     {"raid6_zr", TLVM::stRaid6_zr}, {"raid6_nr", TLVM::stRaid6_nr},
        {"raid6_nc", TLVM::stRaid6_nc}, {"raid10", TLVM::stRaid10}};
    for (const auto& [name, type] : kTypes)
        if (s == name) return type;
    return TLVM::stOther;
}

TLVM::TLogicalVolumeSegment Segment(const TLVM::TMetaBlock& b)
{
    TLVM::TLogicalVolumeSegment s;
    s.StartExtent = TLVM::GetInt64Value(b, "start_extent");
    s.ExtentCount = TLVM::GetInt64Value(b, "extent_count");
    const int64_t stripeSize = TLVM::GetInt64Value(b, "stripe_size");
    // The cap of 2097152 sectors keeps the later conversion to bytes inside 32 bits: 2097152 * 512
    // is 2^30. Anything outside the range becomes 0.
    s.StripeSize = stripeSize > 0 && stripeSize <= (1 << 21) ? int32_t(stripeSize) : 0;
    s.SegmentTypeStr = Lower(TLVM::GetStringValue(b, "type"));
    s.SegmentType = SegmentType(s.SegmentTypeStr);
    if (s.SegmentType == TLVM::stStriped) {
        const int64_t count = TLVM::GetInt64Value(b, "stripe_count");
        const std::vector<std::string> items = ListItems(b, "stripes");
        // Pairs of physical-volume name and first extent.
        for (size_t i = 0; i + 1 < items.size() && int64_t(s.Stripes.size()) < count; i += 2) {
            // With stripe_count 2, the list ["pv0", 0, "pv1", 256] gives pv0 at extent 0 and pv1
            // at extent 256. An odd item at the end has no partner and is never reached.
            int64_t extent = 0;
            if (items[i].empty() || !ToInt64(items[i + 1], extent) || extent < 0) continue;
            s.Stripes.push_back({items[i], extent});
        }
    } else if (s.SegmentType == TLVM::stRaid0) {
        const int64_t count = TLVM::GetInt64Value(b, "stripe_count");
        for (const std::string& item : ListItems(b, "raid0_lvs")) {
            if (int64_t(s.Raids.size()) >= count) break;
            if (!item.empty()) s.Raids.push_back({item, ""});
        }
    } else {
        // Pairs of metadata and data sub-volume.
        const int64_t count = TLVM::GetInt64Value(b, "device_count");
        // Types outside the table come here too, so an unknown type with a "raids" list still gets
        // its legs, which IsRaidVolume looks at. The list names metadata first, and the struct
        // takes data first, hence the swapped indexes below.
        const std::vector<std::string> items = ListItems(b, "raids");
        for (size_t i = 0; i + 1 < items.size() && int64_t(s.Raids.size()) < count; i += 2)
            if (!items[i + 1].empty()) s.Raids.push_back({items[i + 1], items[i]});
    }
    return s;
}

TLVM::TLogicalVolume LogicalVolume(const TLVM::TMetaBlock& b)
{
    TLVM::TLogicalVolume lv;
    lv.Name = b.Name;
    lv.ID = TLVM::GetStringValue(b, "id");
    for (const std::string& flag : ListItems(b, "status"))
        if (Upper(flag) == "VISIBLE") lv.Visible = true;
    // A missing segment_count reads as 0 and leaves the volume without segments, whatever blocks
    // it holds.
    const int64_t n = TLVM::GetInt64Value(b, "segment_count");
    for (const TLVM::TMetaBlock& child : b.Blocks) {
        if (int64_t(lv.Segments.size()) >= n) break;
        if (Upper(child.Name).rfind("SEGMENT", 0) == 0) lv.Segments.push_back(Segment(child));
    }
    return lv;
}

}  // namespace

bool TLVM::ParseText(const char* text, size_t size, TMetaBlock& root)
{
    root.Values.clear();
    root.Blocks.clear();
    if (!text) return false;
    // A NUL ends the text.
    const char* end = std::find(text, text + size, '\0');
    TLexer lex{text, end};
    // Holds the path of open blocks, with root at the bottom. The pointers stay valid because only
    // the top block gains children, and so no vector that holds an open block is ever reallocated.
    std::vector<TMetaBlock*> stack{&root};
    std::string name, scalar;
    while (true) {
        lex.SkipBlanks();
        if (lex.p >= lex.end) return stack.size() == 1;  // an open block: the text was cut
        if (*lex.p == '}') {
            if (stack.size() == 1) return false;
            stack.pop_back();
            ++lex.p;
            continue;
        }
        if (!lex.Word(name)) return false;
        lex.SkipBlanks();
        if (lex.p >= lex.end) return false;
        if (*lex.p == '{') {
            ++lex.p;
            // The stack counts root as well, so 32 nested blocks are accepted and opening the 33rd
            // fails.
            if (int(stack.size()) > kMaxDepth) return false;
            TMetaBlock* parent = stack.back();
            parent->Blocks.push_back(TMetaBlock{name, {}, {}});
            stack.push_back(&parent->Blocks.back());
            continue;
        }
        if (*lex.p != '=') return false;
        ++lex.p;
        lex.SkipBlanks();
        TMetaValue value;
        value.Name = name;
        if (lex.p < lex.end && *lex.p == '[') {
            ++lex.p;
            value.IsList = true;
            while (true) {
                lex.SkipBlanks();
                if (lex.p >= lex.end) return false;
                if (*lex.p == ']') {
                    ++lex.p;
                    break;
                }
                if (!lex.Scalar(scalar)) return false;
                value.Items.push_back(scalar);
                lex.SkipBlanks();
                // The comma is optional: items parted only by blanks are accepted, and so is a
                // comma before the closing bracket.
                if (lex.p < lex.end && *lex.p == ',') ++lex.p;
            }
        } else if (!lex.Scalar(value.Value)) {
            return false;
        }
        TMetaBlock* block = stack.back();
        // The first value of a given name in a block stays, and later ones are dropped.
        if (!HasValue(*block, value.Name)) block->Values.push_back(std::move(value));
    }
}

std::string TLVM::GetStringValue(const TMetaBlock& block, const std::string& key)
{
    const TMetaValue* v = Find(block, key);
    return v && !v->IsList ? v->Value : std::string();
}

int64_t TLVM::GetInt64Value(const TMetaBlock& block, const std::string& key)
{
    int64_t value = 0;
    // Zero stands for a missing key, a list, and a malformed or overflowing number alike, so
    // callers cannot tell these from a stored 0.
    return ToInt64(GetStringValue(block, key), value) ? value : 0;
}

void TLVM::AddVolumeGroups(const TMetaBlock& root, TVolumeGroups& groups)
{
    for (const TMetaBlock& b : root.Blocks) {
        TVolumeGroup g;
        g.Name = b.Name;
        g.ID = GetStringValue(b, "id");
        g.Seqno = GetInt64Value(b, "seqno");
        g.ExtentSize = GetInt64Value(b, "extent_size");
        // A top-level block without an id or a positive extent size is not a usable group: the id
        // is the key for matching copies, and every sector position is a multiple of the extent
        // size.
        if (g.ID.empty() || g.ExtentSize <= 0) continue;
        for (const TMetaBlock& child : b.Blocks) {
            const std::string kind = Lower(child.Name);
            if (kind == "physical_volumes") {
                for (const TMetaBlock& pv : child.Blocks)
                    g.PhysicalVolumes.push_back({pv.Name, GetStringValue(pv, "id"), GetStringValue(pv, "device"),
                                                 GetInt64Value(pv, "dev_size"), GetInt64Value(pv, "pe_start"),
                                                 GetInt64Value(pv, "pe_count")});
            } else if (kind == "logical_volumes") {
                for (const TMetaBlock& lv : child.Blocks) g.LogicalVolumes.push_back(LogicalVolume(lv));
            }
        }
        // Copies of one group: the newest (highest sequence number) stays.
        auto same = std::find_if(groups.begin(), groups.end(), [&](const TVolumeGroup& o) { return o.ID == g.ID; });
        // On equal sequence numbers the copy read first stays.
        if (same == groups.end()) groups.push_back(std::move(g));
        else if (g.Seqno > same->Seqno) *same = std::move(g);
    }
}
