/*
 * Packs sandbox requests and replies into flat little-endian bytes and parses them back. The
 * encoders write fields in a fixed order without checking limits, and the parsers read the same
 * order, so the two sides must change together. Parsing goes through a cursor that remembers its
 * first failure. Counts and lengths are checked against the caps and the bytes left before memory
 * is reserved or data copied, and a message must end exactly where its fields do. A message that
 * breaks a rule gives nullopt, never a partial result.
 */
#include "engine/formats/sandbox/sandbox_protocol.h"

#include <cstring>

namespace {

constexpr uint32_t RequestMagic = 0x51525754;  // "TWRQ"
constexpr uint32_t ReplyMagic = 0x50525754;    // "TWRP"
constexpr uint32_t Version = 1;

void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    // Lowest byte first whatever the machine: RequestMagic goes out as 54 57 52 51, which reads
    // "TWRQ".
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void Put64(std::vector<uint8_t>& out, uint64_t v)
{
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Reads forward through the bytes; every read past the end fails and stays failed.
class TCursor {
public:
    explicit TCursor(std::span<const uint8_t> bytes) : FBytes(bytes) {}
    bool Ok() const { return FOk; }
    bool AtEnd() const { return FPos == FBytes.size(); }
    size_t Left() const { return FBytes.size() - FPos; }
    // Count must be at most 8, the bytes that fit in the result.
    uint64_t Get(int count)
    {
        if (!FOk || Left() < size_t(count)) return Fail();
        uint64_t v = 0;
        for (int i = 0; i < count; ++i) v |= uint64_t(FBytes[FPos + i]) << (8 * i);
        FPos += size_t(count);
        return v;
    }
    // Gives a view into the input, not a copy, so the input must outlive it. A failed call gives
    // an empty view.
    std::span<const uint8_t> Take(uint64_t count)
    {
        // Compared with what is left and not added to FPos, because a huge 64-bit count could wrap
        // the sum.
        if (!FOk || Left() < count) {
            Fail();
            return {};
        }
        const auto part = FBytes.subspan(FPos, size_t(count));
        FPos += size_t(count);
        return part;
    }

private:
    uint64_t Fail()
    {
        FOk = false;
        return 0;
    }
    std::span<const uint8_t> FBytes;
    size_t FPos = 0;
    bool FOk = true;
};

// Only capital letters and digits pass, so a name can hold no path separator, dot or zero byte. An
// empty name is refused.
bool FormatNameValid(std::span<const uint8_t> name)
{
    if (name.empty() || name.size() > SANDBOX_MAX_FORMAT) return false;
    for (uint8_t c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

}  // namespace

std::vector<uint8_t> EncodeSandboxRequest(TSandboxJob job, std::string_view format, uint32_t maxSide,
                                          std::span<const uint8_t> data)
{
    std::vector<uint8_t> out;
    // The fixed fields take 28 bytes: five of four bytes and one of eight.
    out.reserve(32 + format.size() + data.size());
    Put32(out, RequestMagic);
    Put32(out, Version);
    Put32(out, uint32_t(job));
    Put32(out, uint32_t(format.size()));
    out.insert(out.end(), format.begin(), format.end());
    Put32(out, maxSide);
    Put64(out, data.size());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::optional<TSandboxRequest> ParseSandboxRequest(std::span<const uint8_t> bytes)
{
    TCursor c(bytes);
    // Input too short for these words reads as 0, which matches neither constant, so no separate
    // length test is needed.
    if (c.Get(4) != RequestMagic || c.Get(4) != Version) return std::nullopt;
    const uint32_t job = uint32_t(c.Get(4));
    if (job != uint32_t(TSandboxJob::Picture) && job != uint32_t(TSandboxJob::Listing) &&
        job != uint32_t(TSandboxJob::Workbook))
        return std::nullopt;
    const uint32_t formatLength = uint32_t(c.Get(4));
    if (formatLength > SANDBOX_MAX_FORMAT) return std::nullopt;
    const auto format = c.Take(formatLength);
    if (!c.Ok() || !FormatNameValid(format)) return std::nullopt;
    TSandboxRequest request;
    request.Job = TSandboxJob(job);
    request.Format.assign(format.begin(), format.end());
    request.MaxSide = uint32_t(c.Get(4));
    if (request.MaxSide > SANDBOX_MAX_SIDE) return std::nullopt;
    const uint64_t size = c.Get(8);
    // The data must fill the rest exactly: one byte too few or too many refuses the request.
    if (!c.Ok() || size > SANDBOX_MAX_DATA || size != c.Left()) return std::nullopt;
    request.Data = c.Take(size);
    if (!c.Ok()) return std::nullopt;
    return request;
}

// Magic and status alone make a complete reply for a failure; the other encoders start with the
// same eight bytes and append their content.
std::vector<uint8_t> EncodeSandboxStatus(TSandboxStatus status)
{
    std::vector<uint8_t> out;
    Put32(out, ReplyMagic);
    Put32(out, uint32_t(status));
    return out;
}

// The caller must pass exactly width x height x 4 bytes of pixels. Their length is not written,
// and the parser works it out from the two sides.
std::vector<uint8_t> EncodeSandboxPicture(uint32_t width, uint32_t height, uint32_t ownWidth, uint32_t ownHeight,
                                          std::span<const uint8_t> rgba)
{
    std::vector<uint8_t> out = EncodeSandboxStatus(TSandboxStatus::Ok);
    Put32(out, width);
    Put32(out, height);
    Put32(out, ownWidth);
    Put32(out, ownHeight);
    out.insert(out.end(), rgba.begin(), rgba.end());
    return out;
}

std::vector<uint8_t> EncodeSandboxListing(const std::vector<TSandboxEntry>& entries)
{
    std::vector<uint8_t> out = EncodeSandboxStatus(TSandboxStatus::Ok);
    Put32(out, uint32_t(entries.size()));
    for (const TSandboxEntry& e : entries) {
        Put32(out, uint32_t(e.Path.size()));
        out.insert(out.end(), e.Path.begin(), e.Path.end());
        // A negative size survives the trip as its 64-bit pattern and is cast back when parsed.
        Put64(out, uint64_t(e.Size));
        out.push_back(e.IsFolder ? 1 : 0);
    }
    return out;
}

std::vector<uint8_t> EncodeSandboxWorkbook(const TWorkbook& book)
{
    std::vector<uint8_t> out = EncodeSandboxStatus(TSandboxStatus::Ok);
    Put32(out, uint32_t(book.Status));
    Put32(out, uint32_t(book.ActiveSheet));
    Put32(out, uint32_t(book.Sheets.size()));
    // Strings are written as a length and then the bytes, without a closing zero.
    auto text = [&out](const std::string& s) {
        Put32(out, uint32_t(s.size()));
        out.insert(out.end(), s.begin(), s.end());
    };
    for (const TSheet& sheet : book.Sheets) {
        text(sheet.Name);
        Put32(out, uint32_t(sheet.RowCount));
        Put32(out, uint32_t(sheet.ColCount));
        Put32(out, uint32_t(sheet.Cells.size()));
        for (const TSheetCell& c : sheet.Cells) {
            Put32(out, uint32_t(c.Row));
            Put32(out, uint32_t(c.Col));
            text(c.Text);
        }
    }
    return out;
}

namespace {

constexpr uint32_t MaxSheets = 4096, MaxCellText = 32767;

// Continues behind the reply's status, which the caller has already read into reply.
std::optional<TSandboxReply> ParseWorkbook(TCursor& c, TSandboxReply reply)
{
    TWorkbook& book = reply.Book;
    const uint32_t status = uint32_t(c.Get(4));
    if (status > uint32_t(TSheetStatus::BadXml)) return std::nullopt;
    book.Status = TSheetStatus(status);
    book.ActiveSheet = int32_t(c.Get(4));
    const uint32_t sheets = uint32_t(c.Get(4));
    // A sheet takes at least 16 bytes: name length, row count, column count and cell count. A
    // count of 1000 with fewer than 16000 bytes left is refused at once.
    if (!c.Ok() || sheets > MaxSheets || uint64_t(sheets) * 16 > c.Left()) return std::nullopt;
    // The active sheet must exist, except that an empty workbook accepts any index that is not
    // negative.
    if (book.ActiveSheet < 0 || (sheets > 0 && uint32_t(book.ActiveSheet) >= sheets)) return std::nullopt;
    for (uint32_t i = 0; i < sheets; ++i) {
        TSheet sheet;
        const uint32_t nameLength = uint32_t(c.Get(4));
        if (nameLength > SANDBOX_MAX_NAME) return std::nullopt;
        const auto name = c.Take(nameLength);
        sheet.Name.assign(name.begin(), name.end());
        sheet.RowCount = int32_t(c.Get(4));
        sheet.ColCount = int32_t(c.Get(4));
        const uint32_t cells = uint32_t(c.Get(4));
        // Ok also covers the name taken above. A cell needs at least 12 bytes, so the reserve
        // below stays in proportion to the bytes received.
        if (!c.Ok() || sheet.RowCount < 0 || sheet.ColCount < 0 || sheet.RowCount > SHEET_MAX_ROWS ||
            sheet.ColCount > SHEET_MAX_COLS || cells > SHEET_MAX_CELLS || uint64_t(cells) * 12 > c.Left())
            return std::nullopt;
        sheet.Cells.reserve(cells);
        for (uint32_t k = 0; k < cells; ++k) {
            TSheetCell cell;
            cell.Row = int32_t(c.Get(4));
            cell.Col = int32_t(c.Get(4));
            const uint32_t length = uint32_t(c.Get(4));
            // Cells must lie inside the sheet's stated size, so a sheet with no rows or no columns
            // can have no cells.
            if (!c.Ok() || length > MaxCellText || cell.Row < 0 || cell.Col < 0 || cell.Row >= sheet.RowCount ||
                cell.Col >= sheet.ColCount)
                return std::nullopt;
            const auto text = c.Take(length);
            if (!c.Ok()) return std::nullopt;
            cell.Text.assign(text.begin(), text.end());
            sheet.Cells.push_back(std::move(cell));
        }
        book.Sheets.push_back(std::move(sheet));
    }
    if (!c.AtEnd()) return std::nullopt;
    return reply;
}

}  // namespace

// The reply does not say which job it answers, so the caller must pass the job it asked for; the
// same bytes would be read differently under another.
std::optional<TSandboxReply> ParseSandboxReply(std::span<const uint8_t> bytes, TSandboxJob job)
{
    TCursor c(bytes);
    if (c.Get(4) != ReplyMagic) return std::nullopt;
    TSandboxReply reply;
    const uint32_t status = uint32_t(c.Get(4));
    if (!c.Ok() || status > uint32_t(TSandboxStatus::TooLarge)) return std::nullopt;
    reply.Status = TSandboxStatus(status);
    if (reply.Status != TSandboxStatus::Ok) {
        // Only success carries content, so anything behind a failure status makes the reply
        // invalid.
        if (!c.AtEnd()) return std::nullopt;
        return reply;
    }
    if (job == TSandboxJob::Picture) {
        reply.Width = uint32_t(c.Get(4));
        reply.Height = uint32_t(c.Get(4));
        reply.OwnWidth = uint32_t(c.Get(4));
        reply.OwnHeight = uint32_t(c.Get(4));
        // The sides are widened to 64 bits before multiplying, so the pixel cap cannot be passed
        // by overflow. The picture may be smaller than its own size, never larger.
        if (!c.Ok() || reply.Width == 0 || reply.Height == 0 || reply.Width > SANDBOX_MAX_SIDE ||
            reply.Height > SANDBOX_MAX_SIDE || uint64_t(reply.Width) * reply.Height > SANDBOX_MAX_PIXELS ||
            reply.OwnWidth < reply.Width || reply.OwnHeight < reply.Height)
            return std::nullopt;
        const uint64_t size = uint64_t(reply.Width) * reply.Height * 4;
        if (size != c.Left()) return std::nullopt;
        const auto pixels = c.Take(size);
        reply.Rgba.assign(pixels.begin(), pixels.end());
        return reply;
    }
    if (job == TSandboxJob::Workbook) return ParseWorkbook(c, std::move(reply));
    // Any job other than the two above is read as a listing.
    const uint32_t count = uint32_t(c.Get(4));
    if (!c.Ok() || count > SANDBOX_MAX_ENTRIES) return std::nullopt;
    // Each entry takes at least 13 bytes: no reserve beyond what the bytes can hold.
    if (uint64_t(count) * 13 > c.Left()) return std::nullopt;
    reply.Entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t length = uint32_t(c.Get(4));
        if (length > SANDBOX_MAX_NAME) return std::nullopt;
        const auto name = c.Take(length);
        TSandboxEntry entry;
        entry.Path.assign(name.begin(), name.end());
        entry.Size = int64_t(c.Get(8));
        const uint64_t flag = c.Get(1);
        // Only 0 and 1 are valid flags, and -1 is the one negative size let through.
        if (!c.Ok() || flag > 1 || entry.Size < -1) return std::nullopt;
        entry.IsFolder = flag == 1;
        reply.Entries.push_back(std::move(entry));
    }
    if (!c.AtEnd()) return std::nullopt;
    return reply;
}
