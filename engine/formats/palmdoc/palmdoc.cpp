/*
 * Turns a Palm database into a title and paragraphs. The record list is checked in full before a
 * record is cut out, record 0 then tells the coding and the amount of text, and the text records
 * are decoded into one buffer that is split into lines at the end. The status is set ahead of each
 * stage, so an early return already carries the right one.
 */
#include "engine/formats/palmdoc/palmdoc.h"

#include <algorithm>
#include <cstring>

#include "foundation/uByteReader.h"
#include "foundation/uUnicode.h"

const char* PalmDocStatusName(TPalmDocStatus status)
{
    switch (status) {
    case TPalmDocStatus::Ok: return "ok";
    case TPalmDocStatus::NotPalmDoc: return "not a Palm document";
    case TPalmDocStatus::BadRecordList: return "bad record list";
    case TPalmDocStatus::Unsupported: return "unsupported coding";
    case TPalmDocStatus::Damaged: return "damaged text record";
    }
    return "?";
}

bool PalmDocDecompress(std::span<const uint8_t> in, std::vector<uint8_t>& out, size_t maxOut)
{
    // out may hold the text of earlier records; limits and distances count from here.
    const size_t base = out.size();
    const size_t limit = base + maxOut;
    size_t i = 0;
    while (i < in.size() && out.size() < limit) {
        const uint8_t c = in[i++];
        // Zero is not a run length; it falls to the next branch and is stored as itself.
        if (c >= 1 && c <= 8) {
            // c literal bytes follow.
            for (size_t k = 0; k < c && i < in.size() && out.size() < limit; ++k) out.push_back(in[i++]);
        } else if (c < 0x80) {
            out.push_back(c);
        } else if (c >= 0xC0) {
            // One code stands for a space and a character: 0xC1 gives a space and 0x41, "A".
            out.push_back(' ');
            if (out.size() < limit) out.push_back(c ^ 0x80);
        } else {
            if (i >= in.size()) return false;
            // Eleven bits of distance, three of length: 0x80 0x2B leaves 0x2B = 43, so distance 5
            // and length 3 + 3 = 6.
            const uint16_t pair = static_cast<uint16_t>(((c << 8) | in[i++]) & 0x3FFF);
            const size_t distance = pair >> 3, length = (pair & 7) + 3;
            if (distance == 0 || distance > out.size() - base) return false;
            // Copied byte by byte because the source may overlap the output: distance 1 repeats
            // the last byte.
            for (size_t k = 0; k < length && out.size() < limit; ++k) out.push_back(out[out.size() - distance]);
        }
    }
    return true;
}

TPalmDocument ReadPalmDocument(std::span<const uint8_t> data)
{
    TPalmDocument doc;
    TPdbHeader header;
    if (!DecodePdbHeader(data, header) || std::memcmp(header.Type, "TEXt", 4) != 0 ||
        std::memcmp(header.Creator, "REAd", 4) != 0 || header.RecordCount < 1)
        return doc;
    doc.Title = header.Name;
    doc.Status = TPalmDocStatus::BadRecordList;
    const int64_t listEnd = PDB_HEADER_SIZE + int64_t(header.RecordCount) * PDB_RECORD_ENTRY_SIZE;
    if (!InBounds(data.size(), PDB_HEADER_SIZE, listEnd - PDB_HEADER_SIZE)) return doc;
    // Record i runs from its offset to the next record's, the last to the file's end.
    std::vector<uint64_t> offsets(header.RecordCount + 1, data.size());
    for (int i = 0; i < header.RecordCount; ++i) {
        offsets[size_t(i)] = LoadBe(data, PDB_HEADER_SIZE + int64_t(i) * PDB_RECORD_ENTRY_SIZE, 4);
        // Offsets that never fall and stay within the file keep the lengths in record() from going
        // negative. Equal offsets are allowed and make an empty record.
        if (offsets[size_t(i)] < uint64_t(listEnd) || offsets[size_t(i)] > data.size() ||
            (i > 0 && offsets[size_t(i)] < offsets[size_t(i) - 1]))
            return doc;
    }
    auto record = [&](int i) { return data.subspan(offsets[size_t(i)], offsets[size_t(i) + 1] - offsets[size_t(i)]); };
    TPalmDocHeader palm;
    if (!DecodePalmDocHeader(record(0), palm)) return doc;
    if (palm.Compression != PALMDOC_PLAIN && palm.Compression != PALMDOC_LZ77) {
        doc.Status = TPalmDocStatus::Unsupported;
        return doc;
    }
    doc.Status = TPalmDocStatus::Ok;
    const size_t wanted = std::min<size_t>(palm.TextLength, PALMDOC_MAX_TEXT);
    std::vector<uint8_t> text;
    // Record 0 is the header, so text starts at 1 and at most RecordCount - 1 records can follow.
    const int last = std::min<int>(palm.TextRecords, header.RecordCount - 1);
    for (int i = 1; i <= last && text.size() < wanted; ++i) {
        const std::span<const uint8_t> r = record(i);
        const size_t room = std::min(PALMDOC_MAX_RECORD_TEXT, wanted - text.size());
        if (palm.Compression == PALMDOC_PLAIN) {
            text.insert(text.end(), r.begin(), r.begin() + static_cast<int64_t>(std::min(room, r.size())));
        } else if (!PalmDocDecompress(r, text, room)) {
            // What was decoded before the fault is already in text and is kept.
            doc.Status = TPalmDocStatus::Damaged;
            break;
        }
    }
    // All records are joined before splitting, so a line that crosses a record boundary stays one
    // paragraph.
    const std::string utf8 = AnsiToUtf8(text);
    size_t start = 0;
    while (start <= utf8.size()) {
        size_t end = utf8.find('\n', start);
        if (end == std::string::npos) end = utf8.size();
        std::string line = utf8.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // An empty line counts only if a line feed ended it: "a\n\nb" gives three paragraphs,
        // "a\n" just one.
        if (end < utf8.size() || !line.empty()) doc.Paragraphs.push_back(std::move(line));
        start = end + 1;
    }
    return doc;
}
