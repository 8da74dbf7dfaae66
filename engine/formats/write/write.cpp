/*
 * Checks a Write header, then walks the text bytes once, gathering lines and converting them from
 * Windows-1252 to UTF-8.
 */
#include "engine/formats/write/write.h"

#include "foundation/uByteReader.h"
#include "foundation/uUnicode.h"

const char* WriteStatusName(TWriteStatus status)
{
    switch (status) {
    case TWriteStatus::Ok: return "ok";
    case TWriteStatus::NotWrite: return "not a Write document";
    case TWriteStatus::Truncated: return "text cut short";
    }
    return "?";
}

TWriteDocument ReadWriteDocument(std::span<const uint8_t> data)
{
    TWriteDocument doc;
    TWriteHeader header;
    // An end of text below 128 is refused here, as the subtraction for the text's length would
    // wrap.
    if (!DecodeWriteHeader(data, header) || (header.Ident != WRITE_MAGIC && header.Ident != WRITE_MAGIC_OLE) ||
        header.Dty != 0 || header.Tool != WRITE_TOOL || header.FcMac < WRITE_HEADER_SIZE)
        return doc;
    doc.Status = TWriteStatus::Ok;
    uint64_t end = header.FcMac;
    // With an end of 1000 in a file of 600 bytes, the text is bytes 128 to 599 and the status
    // Truncated.
    if (end > data.size()) {
        end = data.size();
        doc.Status = TWriteStatus::Truncated;
    }
    const std::span<const uint8_t> text = data.subspan(WRITE_HEADER_SIZE, static_cast<size_t>(end - WRITE_HEADER_SIZE));
    // Paragraphs end in CR LF; other control bytes (page numbers, soft hyphens' marks) leave no text.
    std::vector<uint8_t> line;
    auto flush = [&] {
        doc.Paragraphs.push_back(Windows1252ToUtf8(line));
        line.clear();
    };
    for (uint8_t c : text) {
        if (c == '\n') flush();
        else if (c == '\t' || c >= 0x20) line.push_back(c);
    }
    // Keeps a last line without a line feed.
    if (!line.empty()) flush();
    return doc;
}
