// Mail files the preview shows: single RFC 822 messages, header indexes and
// message bases of a mail client, and mbox mailboxes. Every kind is read into
// one model, a list of TMail; MIME is parsed by GMime. The readers work on the
// whole file in memory, never write, never open a file or a URL because a
// message says so, and keep every position and length inside the bytes given.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/e_uTypes.h"

enum TPreviewFileType : uint8_t { ftUnknown, ftSingleMail, ftTheBatTBN, ftTheBatTBB, ftThunderbird };

struct TMailHeader {
    std::string sFrom;   // the From header, RFC 2047 words decoded
    std::string sTo;     // the To recipients joined
    std::string sTheme;  // the subject
};

struct TMailText {
    std::string Body;  // the last text part, decoded by its charset, trimmed
    bool IsHtml = false;
};

struct TMailAttachName {
    std::string ID;    // the part's X-Attachment-Id, empty when none
    std::string Text;  // its file name
};

struct TMailAttach {
    int64_t iStart = 0;  // the message text inside the mail file
    int64_t iSize = 0;
    std::vector<TMailAttachName> Names;
};

struct TMail {
    TMailHeader Header;
    TMailText Text;
    TMailAttach Attach;
};
using TMails = std::vector<TMail>;

using TMailBytes = std::span<const uint8_t>;
// Called between records and messages of long listings (runs the message
// loop); answers true when the listing must stop.
using TOnMailProgress = std::function<bool()>;

// Joins texts with the separator format of the language file ("%s, %s" until one is loaded).
std::string JoinMailAddresses(const std::vector<std::string>& lines);

class TPreviewMailGeneral {
public:
    void ClearMail(TMail& mail) const { mail = TMail(); }
    int32_t AddMail(TMails& mails) const;
    // The whole text as one message; false when it has no From, To or Subject.
    bool ReadMail(TMailBytes text, TMail& mail) const;
    // As above and, on success, appended with its place in the file.
    bool ReadMail(TMailBytes text, TMails& mails, int64_t iStart, int64_t iSize) const;
    // Decoded content of attachment number (0-based, in the order of Names);
    // empty when there is none. A part's "X-Content-File:" line is never followed.
    TByteDynArray GetAttachFromMail(TMailBytes text, int32_t number) const;
    // Exactly size bytes from start, zero past the end of data; empty when size
    // is negative or larger than data and the 128 KiB search window together.
    TByteDynArray GetBytes(TMailBytes data, int64_t start, int64_t size) const;
    // count (1 to 8) bytes at start, unsigned little endian; 0 otherwise.
    int64_t GetData(TMailBytes data, int64_t start, int64_t count) const;
};
extern const TPreviewMailGeneral PreviewMailGeneral;

// eml, mbs and msg: one RFC 822 message.
class TPreviewMailSingle {
public:
    void PreviewFile(TMailBytes file, TMails& mails) const;
    bool GetThumbnail(TMailBytes file, TMail& mail) const;
    TByteDynArray GetAttach(TMailBytes file, int32_t number) const;
};
extern const TPreviewMailSingle PreviewMailSingle;

// Header index ("tbn"): sender, recipients, subject and attachment names only.
class TPreviewMailTBN {
public:
    static constexpr int32_t MaxRecords = 65536;
    static constexpr int32_t MaxFields = 4096;  // per header block
    void PreviewFile(TMailBytes file, TMails& mails, const TOnMailProgress& progress = {}) const;
    bool GetThumbnail(TMailBytes file, TMail& mail) const;
    bool IsWrongFile(TMailBytes file) const;
    // One index record at r into mail; false when it does not fit or is damaged.
    bool ReadHeader(TMailBytes file, int64_t r, TMail& mail) const;
};
extern const TPreviewMailTBN PreviewMailTBN;

// Message base ("tbb"): every message behind a 48-byte record header.
class TPreviewMailTBB {
public:
    static constexpr int32_t MaxRecords = 65537;
    static constexpr int64_t RecordHeaderSize = 48;
    void PreviewFile(TMailBytes file, TMails& mails, const TOnMailProgress& progress = {}) const;
    bool GetThumbnail(TMailBytes file, TMail& mail) const;
    TByteDynArray GetAttach(TMailBytes file, int64_t iStart, int64_t iSize, int32_t number) const;
    bool IsWrongFile(TMailBytes file) const;
    bool IsRecordHeader(TMailBytes file, int64_t r) const;
    // The record at position: its text must lie wholly inside the file. With
    // parse, the message goes to mail. position moves past the record when its
    // header fits, also when its text does not parse.
    bool ReadRecord(TMailBytes file, int64_t& position, bool parse, TMail& mail) const;
};
extern const TPreviewMailTBB PreviewMailTBB;

// mbox mailbox (a file without extension): messages introduced by "From " lines.
class TPreviewMailThunderbird {
public:
    static constexpr int64_t MaxFirstFrom = 8192;  // the first separator lies at or before this
    static constexpr int64_t MinMessage = 128;     // a separator closer to the previous one is not a boundary
    void PreviewFile(TMailBytes file, TMails& mails, const TOnMailProgress& progress = {}) const;
    bool GetThumbnail(TMailBytes file, TMail& mail) const;
    TByteDynArray GetAttach(TMailBytes file, int64_t iStart, int64_t iSize, int32_t number) const;
    bool IsWrongFile(TMailBytes file) const;
    // The first "From " at the start of a line at or after from; -1 when none.
    int64_t FindSeparator(TMailBytes file, int64_t from) const;
    // Start offsets of the messages, in file order.
    std::vector<int64_t> CutMessages(TMailBytes file, const TOnMailProgress& progress = {}) const;
};
extern const TPreviewMailThunderbird PreviewMailThunderbird;

// The reader of a mail file by its lower-cased extension; ftUnknown for none.
TPreviewFileType MailFileTypeOf(const std::string& lowerExtension);
