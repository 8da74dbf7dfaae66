// Header indexes and message bases of a mail client's folders.
//
// Header index: magic FF 01 42 20 34 03; count at 280, descriptor offset D at
// 284, record table at the 4-byte offset at D + 16; 64-byte records whose
// first 7 bytes point to a header block: field-area length L at +0, fields
// from +12, each type (4), length N (4), N bytes of text.
// Message base: magic 20 06 79 19, first record offset at 4; each record a
// 48-byte header (magic 21 09 70 19 30 00 00 00, text length S at +36) and S
// bytes of message text; the next record follows at once.
#include <gmime/gmime.h>

#include <algorithm>
#include <cstring>

#include "engine/formats/mail/mail.h"
#include "foundation/uByteReader.h"
#include "foundation/uFunctions.h"
#include "foundation/uUnicode.h"

const TPreviewMailTBN PreviewMailTBN;
const TPreviewMailTBB PreviewMailTBB;

namespace {

constexpr uint8_t IndexMagic[6] = {0xFF, 0x01, 0x42, 0x20, 0x34, 0x03};
constexpr uint8_t BaseMagic[4] = {0x20, 0x06, 0x79, 0x19};
constexpr uint8_t RecordMagic[8] = {0x21, 0x09, 0x70, 0x19, 0x30, 0x00, 0x00, 0x00};

constexpr int64_t IndexCountOffset = 280;
constexpr int64_t IndexDescriptorOffset = 284;
constexpr int64_t DescriptorTableOffset = 16;
constexpr int64_t IndexRecordSize = 64;
constexpr int64_t HeaderFieldsOffset = 12;
constexpr int64_t FieldHeaderSize = 8;
constexpr int64_t RecordTextSizeOffset = 36;

// The field types that ReadField stores. Other types are stepped over by their length.
enum TIndexField : uint32_t { ifAttachments = 1, ifFrom = 6, ifSubject = 13, ifTo = 15 };

int64_t Size(TMailBytes file) { return static_cast<int64_t>(file.size()); }

bool HasMagic(TMailBytes file, int64_t at, const uint8_t* magic, size_t n)
{
    // The bounds test stands first so that memcmp never reads past the end of a short file.
    return InBounds(file.size(), at, static_cast<int64_t>(n)) && std::memcmp(file.data() + at, magic, n) == 0;
}

// Field text: UTF-8 when valid, else Windows-1252, RFC 2047 words decoded to UTF-8.
std::string DecodeFieldText(TMailBytes bytes)
{
    std::string text = AnsiToUtf8(bytes);
    // The text is cut at its first NUL because the decoder gets a C string; this way the undecoded
    // fallback below ends at the same place.
    text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
    // The function-local static runs g_mime_init once, at the first field decoded, even with
    // several threads.
    static const bool initialised = (g_mime_init(), true);
    (void)initialised;
    char* decoded = g_mime_utils_header_decode_text(nullptr, text.c_str());
    if (!decoded) return text;
    // The decoder's string belongs to the caller, so it is copied before g_free releases it.
    std::string result = SanitizeUtf8(decoded);
    g_free(decoded);
    return result;
}

// Count, then the record table's offset; count 0 when the index cannot list any.
int32_t IndexRecords(TMailBytes file, int64_t& table)
{
    // The cast makes a count with its top bit set negative, so the test below turns it into 0
    // records.
    const auto count = static_cast<int32_t>(PreviewMailGeneral.GetData(file, IndexCountOffset, 4));
    const int64_t descriptor = PreviewMailGeneral.GetData(file, IndexDescriptorOffset, 4);
    // GetData answers 0 for a read outside the file, so a bad descriptor offset does no harm here.
    // ReadHeader still checks every record it is given.
    table = PreviewMailGeneral.GetData(file, descriptor + DescriptorTableOffset, 4);
    if (count <= 0) return 0;
    return std::min(count, TPreviewMailTBN::MaxRecords);
}

// One field at f into mail; its total length, 0 when it does not fit.
int64_t ReadField(TMailBytes file, int64_t f, TMail& mail)
{
    // Returning 0 is the signal that ends the loop in ReadHeader. A zero type, an empty field and
    // a text reaching past the file all give it.
    if (!InBounds(file.size(), f, FieldHeaderSize)) return 0;
    const auto type = static_cast<uint32_t>(PreviewMailGeneral.GetData(file, f, 4));
    const auto length = static_cast<int32_t>(PreviewMailGeneral.GetData(file, f + 4, 4));
    if (type == 0 || length <= 0) return 0;
    if (!InBounds(file.size(), f + FieldHeaderSize, length)) return 0;
    const TMailBytes data = file.subspan(static_cast<size_t>(f + FieldHeaderSize), static_cast<size_t>(length));
    switch (type) {
    case ifAttachments: {
        const std::string names = DecodeFieldText(data);
        size_t start = 0;
        // Names are separated by line breaks. For "a.txt\r\nb.txt" the first name ends at 5, the
        // empty piece between CR and LF at 6 is dropped, and the second name runs from 7 to 12;
        // start then becomes 13, past the size, and the loop ends.
        while (start <= names.size()) {
            size_t end = names.find_first_of("\r\n", start);
            if (end == std::string::npos) end = names.size();
            if (end > start) mail.Attach.Names.push_back({std::string(), names.substr(start, end - start)});
            start = end + 1;
        }
        break;
    }
    case ifFrom:
        mail.Header.sFrom = DecodeFieldText(data);
        break;
    case ifSubject:
        mail.Header.sTheme = DecodeFieldText(data);
        break;
    case ifTo:
        mail.Header.sTo = DecodeFieldText(data);
        break;
    default:
        break;
    }
    // The header is counted with the text, so a field of 10 bytes returns 18. Unknown types return
    // their length too, otherwise the fields behind them would not be reached.
    return FieldHeaderSize + length;
}

}  // namespace

// ---- Header index ----

bool TPreviewMailTBN::IsWrongFile(TMailBytes file) const { return !HasMagic(file, 0, IndexMagic, sizeof IndexMagic); }

bool TPreviewMailTBN::ReadHeader(TMailBytes file, int64_t r, TMail& mail) const
{
    PreviewMailGeneral.ClearMail(mail);
    if (r < 0 || r + IndexRecordSize - 1 > Size(file)) return false;
    // Seven bytes give at most 2^56 - 1, so the pointer is not negative and the small offsets
    // added below cannot overflow.
    const int64_t p = PreviewMailGeneral.GetData(file, r, 7);
    if (!InBounds(file.size(), p, HeaderFieldsOffset + FieldHeaderSize)) return false;
    // A first type outside 1 to 255 marks the block as damaged and the record is refused before
    // any field is stored.
    const int64_t firstType = PreviewMailGeneral.GetData(file, p + HeaderFieldsOffset, 4);
    if (firstType < 1 || firstType > 255) return false;
    const int64_t length = PreviewMailGeneral.GetData(file, p, 4);
    int64_t sum = 0;
    int64_t f = p + HeaderFieldsOffset;
    // The walk ends when the field area is used up, a field does not fit, or MaxFields is reached.
    // With a length of 30, fields of 10 and 4 text bytes add 18 and 12 and stop it at 30. A bad
    // field later in the block does not undo those already read; the record still counts.
    for (int i = 0; i < MaxFields; ++i) {
        const int64_t n = ReadField(file, f, mail);
        if (n == 0) break;
        sum += n;
        f += n;
        if (sum >= length) break;
    }
    return true;
}

void TPreviewMailTBN::PreviewFile(TMailBytes file, TMails& mails, const TOnMailProgress& progress) const
{
    if (IsWrongFile(file)) return;
    int64_t table = 0;
    const int32_t count = IndexRecords(file, table);
    TMail mail;
    for (int32_t i = 0; i < count; ++i) {
        // Records have a fixed size, so a damaged one is skipped and the next is found at its own
        // offset. Moving from mail is fine because ReadHeader clears it before each use.
        if (ReadHeader(file, table + IndexRecordSize * i, mail)) mails.push_back(std::move(mail));
        if (progress && progress()) return;
    }
}

bool TPreviewMailTBN::GetThumbnail(TMailBytes file, TMail& mail) const
{
    PreviewMailGeneral.ClearMail(mail);
    if (IsWrongFile(file)) return false;
    int64_t table = 0;
    const int32_t count = IndexRecords(file, table);
    // The thumbnail shows the last record of the table, limited by MaxRecords, and fails when that
    // one record is damaged.
    return count >= 1 && ReadHeader(file, table + IndexRecordSize * (count - 1), mail);
}

// ---- Message base ----

bool TPreviewMailTBB::IsWrongFile(TMailBytes file) const { return !HasMagic(file, 0, BaseMagic, sizeof BaseMagic); }

bool TPreviewMailTBB::IsRecordHeader(TMailBytes file, int64_t r) const
{
    return HasMagic(file, r, RecordMagic, sizeof RecordMagic);
}

bool TPreviewMailTBB::ReadRecord(TMailBytes file, int64_t& position, bool parse, TMail& mail) const
{
    PreviewMailGeneral.ClearMail(mail);
    const int64_t r = position;
    if (!IsRecordHeader(file, r)) return false;
    // The length is an unsigned 32-bit value held in 64 bits, so adding the header size cannot
    // wrap.
    const int64_t size = PreviewMailGeneral.GetData(file, r + RecordTextSizeOffset, 4);
    // The whole text must lie in the file before anything is read or allocated.
    if (!InBounds(file.size(), r, RecordHeaderSize + size)) return false;
    // The position moves on before the message is parsed, so it depends on the header alone. A
    // record at 100 with 500 bytes of text leaves it at 648.
    position = r + RecordHeaderSize + size;
    if (size == 0) return false;
    if (!parse) return true;
    const int64_t start = r + RecordHeaderSize;
    if (!PreviewMailGeneral.ReadMail(file.subspan(static_cast<size_t>(start), static_cast<size_t>(size)), mail))
        return false;
    mail.Attach.iStart = start;
    // These describe the text without its 48-byte header, the range GetAttach expects back.
    mail.Attach.iSize = size;
    return true;
}

void TPreviewMailTBB::PreviewFile(TMailBytes file, TMails& mails, const TOnMailProgress& progress) const
{
    if (IsWrongFile(file)) return;
    // The first record's offset is stored in the file. If it points outside, the record magic test
    // fails and the list stays empty.
    int64_t position = PreviewMailGeneral.GetData(file, 4, 4);
    TMail mail;
    for (int32_t i = 0; i < MaxRecords; ++i) {
        if (!ReadRecord(file, position, true, mail)) return;
        mails.push_back(std::move(mail));
        if (progress && progress()) return;
    }
}

bool TPreviewMailTBB::GetThumbnail(TMailBytes file, TMail& mail) const
{
    PreviewMailGeneral.ClearMail(mail);
    if (IsWrongFile(file)) return false;
    int64_t position = PreviewMailGeneral.GetData(file, 4, 4);
    // The chain has no index from the end, so the last record is found by walking all of them.
    // Headers alone are read on the way, with parse off, and one message is parsed at the end. If
    // the first record is already bad, last still points to it and the final read returns false.
    int64_t last = position;
    for (int32_t i = 0; i < MaxRecords; ++i) {
        const int64_t start = position;
        if (!ReadRecord(file, position, false, mail)) break;
        last = start;
    }
    return ReadRecord(file, last, true, mail);
}

TByteDynArray TPreviewMailTBB::GetAttach(TMailBytes file, int64_t iStart, int64_t iSize, int32_t number) const
{
    // The same range that ReadRecord stored is expected; it is tested again because the caller
    // passes it in.
    if (!InBounds(file.size(), iStart, iSize)) return {};
    return PreviewMailGeneral.GetAttachFromMail(file.subspan(static_cast<size_t>(iStart), static_cast<size_t>(iSize)),
                                                number);
}
