// One RFC 822 message into a TMail through GMime, and its attachments.
#include "engine/formats/mail/mail.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"
#include "foundation/uUnicode.h"

const TPreviewMailGeneral PreviewMailGeneral;
const TPreviewMailSingle PreviewMailSingle;

namespace {

// Nesting of multiparts and attached messages walked at most, and parts
// visited (GMime's parser stops nesting at 1024 levels itself).
constexpr int MaxPartDepth = 64;
constexpr int MaxParts = 20000;
// Attachment data are never larger than the message text that encodes them.
constexpr int64_t SearchWindow = 131072;

// Owns one reference to a GObject and drops it at the end of the scope; null is allowed. Wrap what
// a constructor or the parser returned, not what a getter lends, such as the message's root part:
// dropping a borrowed reference could free an object its owner still uses.
template <typename T>
struct TGRef {
    T* p = nullptr;
    explicit TGRef(T* object) : p(object) {}
    ~TGRef()
    {
        if (p) g_object_unref(p);
    }
    TGRef(const TGRef&) = delete;
    TGRef& operator=(const TGRef&) = delete;
};

// Frees a string GLib allocated, null included. Text returns a copy, so a temporary may wrap a
// call's result.
struct TGString {
    char* p = nullptr;
    explicit TGString(char* text) : p(text) {}
    ~TGString() { g_free(p); }
    TGString(const TGString&) = delete;
    TGString& operator=(const TGString&) = delete;
    std::string Text() const { return p ? SanitizeUtf8(p) : std::string(); }
};

// The initialiser of the static runs once, even with several threads calling, and puts g_mime_init
// before the options are made. Loose compliance lets malformed addresses, encoded words and
// parameters through instead of refusing them.
GMimeParserOptions* ParserOptions()
{
    static GMimeParserOptions* options = [] {
        g_mime_init();
        GMimeParserOptions* o = g_mime_parser_options_new();
        g_mime_parser_options_set_address_compliance_mode(o, GMIME_RFC_COMPLIANCE_LOOSE);
        g_mime_parser_options_set_rfc2047_compliance_mode(o, GMIME_RFC_COMPLIANCE_LOOSE);
        g_mime_parser_options_set_parameter_compliance_mode(o, GMIME_RFC_COMPLIANCE_LOOSE);
        // Raw 8-bit header text: UTF-8 when valid, else the Windows code page.
        const char* charsets[] = {"UTF-8", "windows-1252", nullptr};
        g_mime_parser_options_set_fallback_charsets(o, charsets);
        return o;
    }();
    return options;
}

// An mbox separator line ("From " at the very start) is no header of the message.
TMailBytes SkipSeparatorLine(TMailBytes text)
{
    if (text.size() < 5 || std::memcmp(text.data(), "From ", 5) != 0) return text;
    const void* lf = std::memchr(text.data(), '\n', text.size());
    if (!lf) return {};
    return text.subspan(static_cast<size_t>(static_cast<const uint8_t*>(lf) - text.data()) + 1);
}

// The caller owns the message returned and keeps it in a TGRef. The options come first, because
// fetching them is what initialises GMime. The parser is set to read one message rather than a
// mailbox, so the separator line is cut off beforehand.
GMimeMessage* ParseMessage(TMailBytes text)
{
    GMimeParserOptions* options = ParserOptions();
    text = SkipSeparatorLine(text);
    if (text.empty()) return nullptr;
    TGRef<GMimeStream> stream(
        g_mime_stream_mem_new_with_buffer(reinterpret_cast<const char*>(text.data()), text.size()));
    TGRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.p));
    g_mime_parser_set_format(parser.p, GMIME_FORMAT_MESSAGE);
    return g_mime_parser_construct_message(parser.p, options);
}

// An empty result is what the walks take as "not an attachment". The name parameter of
// Content-Type steps in when Content-Disposition has no filename or an empty one.
std::string PartFileName(GMimeObject* part)
{
    const char* name = g_mime_object_get_content_disposition_parameter(part, "filename");
    if (!name || !*name) name = g_mime_object_get_content_type_parameter(part, "name");
    return name ? SanitizeUtf8(name) : std::string();
}

// The value of the part's own "X-Attachment-Id" header (name matched exactly).
std::string AttachmentId(GMimeObject* part)
{
    GMimeHeaderList* headers = g_mime_object_get_header_list(part);
    const int count = headers ? g_mime_header_list_get_count(headers) : 0;
    for (int i = 0; i < count; ++i) {
        GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
        const char* name = header ? g_mime_header_get_name(header) : nullptr;
        if (name && std::strcmp(name, "X-Attachment-Id") == 0) {
            const char* value = g_mime_header_get_value(header);
            return value ? TrimText(SanitizeUtf8(value)) : std::string();
        }
    }
    return {};
}

// The part's content with its transfer encoding undone; an attached message
// or a multipart with a file name as its text.
TByteDynArray PartContent(GMimeObject* part)
{
    TGRef<GMimeStream> memory(g_mime_stream_mem_new());
    if (GMIME_IS_PART(part)) {
        GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
        if (content) g_mime_data_wrapper_write_to_stream(content, memory.p);
    } else if (GMIME_IS_MESSAGE_PART(part)) {
        GMimeMessage* message = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
        if (message) g_mime_object_write_to_stream(GMIME_OBJECT(message), nullptr, memory.p);
    } else {
        g_mime_object_write_content_to_stream(part, nullptr, memory.p);
    }
    // The array belongs to the memory stream, so its bytes are copied out before the stream goes.
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memory.p));
    if (!bytes || bytes->len == 0) return {};
    return TByteDynArray(bytes->data, bytes->data + bytes->len);
}

// Decoded bytes of a text part in its charset; undeclared or unknown charsets
// and broken sequences read as UTF-8 when valid, else Windows-1252.
std::string PartText(GMimeObject* part, const TByteDynArray& bytes)
{
    if (bytes.empty()) return {};
    const char* charset = g_mime_object_get_content_type_parameter(part, "charset");
    if (charset && *charset) {
        const char* name = g_mime_charset_iconv_name(charset);
        gsize read = 0, written = 0;
        GError* error = nullptr;
        // Returns null for an unknown charset or a broken sequence, even when the declared charset
        // is UTF-8; the last line of the function then reads the bytes.
        char* text = g_convert(reinterpret_cast<const char*>(bytes.data()), static_cast<gssize>(bytes.size()), "UTF-8",
                               name ? name : charset, &read, &written, &error);
        if (error) g_error_free(error);
        if (text) {
            std::string result(text, written);
            g_free(text);
            return SanitizeUtf8(result);
        }
    }
    return AnsiToUtf8(bytes);
}

// The part's children in document order: a multipart's parts, an attached message's root.
template <typename Visit>
void ForEachChild(GMimeObject* part, Visit&& visit)
{
    // The visitor returns false to stop the siblings that follow. An attached message has a single
    // root, so its result needs no test there.
    if (GMIME_IS_MULTIPART(part)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(part);
        const int count = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count; ++i)
            if (GMimeObject* child = g_mime_multipart_get_part(multipart, i); child && !visit(child)) return;
    } else if (GMIME_IS_MESSAGE_PART(part)) {
        GMimeMessage* message = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
        if (GMimeObject* root = message ? g_mime_message_get_mime_part(message) : nullptr) visit(root);
    }
}

// Pre-order walk: a part with a file name is an attachment, else a text part
// gives the body (the last one wins); then its children.
struct TPartWalk {
    int Parts = 0;
    // False means stop everything: it comes from onPart or from a limit and is passed up through
    // the levels. A named part is still walked into, so files inside a named attached message are
    // reported too, after it.
    bool Walk(GMimeObject* part, int depth, const std::function<bool(GMimeObject*, const std::string&)>& onPart)
    {
        if (depth > MaxPartDepth || ++Parts > MaxParts) return false;
        if (!onPart(part, PartFileName(part))) return false;
        bool go = true;
        // The value goes two ways: returned, it stops ForEachChild; stored in go, it tells this
        // level's caller.
        ForEachChild(part, [&](GMimeObject* child) { return go = Walk(child, depth + 1, onPart); });
        return go;
    }
};

std::string AddressText(InternetAddress* address)
{
    return address ? TGString(internet_address_to_string(address, nullptr, FALSE)).Text() : std::string();
}

}  // namespace

std::string JoinMailAddresses(const std::vector<std::string>& lines)
{
    if (lines.empty()) return {};
    std::string format = Lang_s_PreviewMain[50];
    if (format.empty()) format = "%s, %s";
    std::string text = lines[0];
    // Joined from the left, two at a time: with "%s, %s" the lines a, b and c give "a, b" and then
    // "a, b, c".
    for (size_t i = 1; i < lines.size(); ++i) text = FormatLang(format, text, lines[i]);
    return text;
}

int32_t TPreviewMailGeneral::AddMail(TMails& mails) const
{
    mails.emplace_back();
    return static_cast<int32_t>(mails.size() - 1);
}

bool TPreviewMailGeneral::ReadMail(TMailBytes text, TMail& mail) const
{
    ClearMail(mail);
    TGRef<GMimeMessage> message(ParseMessage(text));
    if (!message.p) return false;
    std::string from;
    // The list is lent by the message and must not be released; the string made from it is owned
    // here, and TGString frees it.
    if (InternetAddressList* list = g_mime_message_get_from(message.p))
        from = TGString(internet_address_list_to_string(list, nullptr, FALSE)).Text();
    std::vector<std::string> to;
    if (InternetAddressList* list = g_mime_message_get_to(message.p)) {
        const int count = std::min(internet_address_list_length(list), MaxParts);
        for (int i = 0; i < count; ++i) to.push_back(AddressText(internet_address_list_get_address(list, i)));
    }
    const char* subject = g_mime_message_get_subject(message.p);
    const std::string theme = subject ? SanitizeUtf8(subject) : std::string();
    std::string all = from + theme;
    for (const std::string& line : to) all += line;
    // Some text is needed in sender, recipients or subject. Without it the method gives false
    // before the header, body and attachments are filled, which turns away input that the parser
    // accepted but that has no such headers.
    if (TrimText(all).empty()) return false;
    mail.Header.sFrom = from;
    mail.Header.sTo = JoinMailAddresses(to);
    mail.Header.sTheme = theme;
    if (GMimeObject* root = g_mime_message_get_mime_part(message.p)) {
        TPartWalk walk;
        walk.Walk(root, 0, [&](GMimeObject* part, const std::string& fileName) {
            if (!fileName.empty()) {
                // The position in Names is the number GetAttachFromMail expects, so both walks
                // have to count named parts in the same order.
                mail.Attach.Names.push_back({AttachmentId(part), fileName});
            } else if (GMIME_IS_PART(part)) {
                GMimeContentType* type = g_mime_object_get_content_type(part);
                const char* primary = type ? g_mime_content_type_get_media_type(type) : nullptr;
                const char* secondary = type ? g_mime_content_type_get_media_subtype(type) : nullptr;
                if (primary && LowerCaseAscii(primary) == "text") {
                    // Where a plain and an HTML version follow one another, the HTML one therefore
                    // stays.
                    mail.Text.Body = TrimText(PartText(part, PartContent(part)));
                    // A subtype other than plain, or a missing one, counts as HTML.
                    mail.Text.IsHtml = !secondary || LowerCaseAscii(secondary) != "plain";
                }
            }
            return true;
        });
    }
    return true;
}

// Parses into a local mail first, so mails stays as it was on failure. The start and size are
// stored as given; PreviewFile passes 0 and the file's length.
bool TPreviewMailGeneral::ReadMail(TMailBytes text, TMails& mails, int64_t iStart, int64_t iSize) const
{
    TMail mail;
    if (!ReadMail(text, mail)) return false;
    mail.Attach.iStart = iStart;
    mail.Attach.iSize = iSize;
    mails.push_back(std::move(mail));
    return true;
}

// Parses the message again and repeats ReadMail's walk; number counts named parts from 0. An
// attachment without content and a number past the last one both give an empty array.
TByteDynArray TPreviewMailGeneral::GetAttachFromMail(TMailBytes text, int32_t number) const
{
    if (number < 0) return {};
    TGRef<GMimeMessage> message(ParseMessage(text));
    GMimeObject* root = message.p ? g_mime_message_get_mime_part(message.p) : nullptr;
    if (!root) return {};
    TByteDynArray result;
    int32_t counter = 0;
    TPartWalk walk;
    walk.Walk(root, 0, [&](GMimeObject* part, const std::string& fileName) {
        if (fileName.empty()) return true;
        if (counter++ != number) return true;
        result = PartContent(part);
        return false;
    });
    return result;
}

// The result has exactly size bytes, with zeros where data has none: for 100 bytes, start 90 and
// size 20 give 10 bytes copied and 10 zeros. A size that is not positive, or is above both the
// data's length and SearchWindow, gives an empty array, which bounds the allocation.
TByteDynArray TPreviewMailGeneral::GetBytes(TMailBytes data, int64_t start, int64_t size) const
{
    if (size <= 0 || size > std::max<int64_t>(static_cast<int64_t>(data.size()), SearchWindow)) return {};
    TByteDynArray result(static_cast<size_t>(size), 0);
    if (start >= 0 && start < static_cast<int64_t>(data.size())) {
        const int64_t n = std::min<int64_t>(size, static_cast<int64_t>(data.size()) - start);
        std::memcpy(result.data(), data.data() + start, static_cast<size_t>(n));
    }
    return result;
}

// Reads count bytes as a little-endian number: 34 12 in hex gives 1234 in hex, or 4660. Bytes past
// the end count as zero, a count outside 1 to 8 gives 0, and 8 bytes with the top bit set come out
// negative.
int64_t TPreviewMailGeneral::GetData(TMailBytes data, int64_t start, int64_t count) const
{
    if (count < 1 || count > 8) return 0;
    uint8_t bytes[8] = {};
    if (start >= 0 && start < static_cast<int64_t>(data.size()))
        std::memcpy(bytes, data.data() + start, static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(data.size()) - start)));
    uint64_t value = 0;
    for (int64_t i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return static_cast<int64_t>(value);
}

void TPreviewMailSingle::PreviewFile(TMailBytes file, TMails& mails) const
{
    PreviewMailGeneral.ReadMail(file, mails, 0, static_cast<int64_t>(file.size()));
}

bool TPreviewMailSingle::GetThumbnail(TMailBytes file, TMail& mail) const
{
    return PreviewMailGeneral.ReadMail(file, mail);
}

TByteDynArray TPreviewMailSingle::GetAttach(TMailBytes file, int32_t number) const
{
    return PreviewMailGeneral.GetAttachFromMail(file, number);
}

// Compares exactly, so the extension has to come in lower case and without its dot.
TPreviewFileType MailFileTypeOf(const std::string& lowerExtension)
{
    if (lowerExtension == "eml" || lowerExtension == "mbs" || lowerExtension == "msg") return ftSingleMail;
    if (lowerExtension == "tbn") return ftTheBatTBN;
    if (lowerExtension == "tbb") return ftTheBatTBB;
    // A Unix mailbox: Thunderbird's have no extension, others ".mbox" or ".mbx".
    if (lowerExtension.empty() || lowerExtension == "mbox" || lowerExtension == "mbx") return ftThunderbird;
    return ftUnknown;
}
