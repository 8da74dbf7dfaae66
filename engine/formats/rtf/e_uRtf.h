// A small RTF reader for the text preview: the visible text of a document as
// runs of one character format each (bold, italic, underline, size, colour).
// Groups, paragraph and line breaks, tabs, \'hh in the document's or the
// font's code page, \uN with its fallback characters, the colour table and
// the font table's character sets are read; pictures, objects, style sheets,
// headers, fields' instructions and every "\*" destination are skipped.
//
// The input is hostile: group depth, the number of fonts and colours and the
// text produced are capped, and a damaged document keeps what was read.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

enum class TRtfStatus : uint8_t {
    Ok,
    NotRtf,      // does not begin with "{\rtf"
    Unbalanced,  // ended inside a group, or a group closed that was never opened
    TooDeep,     // groups nested deeper than the cap; their contents were dropped
    TooLong,     // the text reached its cap; the rest was dropped
};

struct TRtfRun {
    std::string Text;  // UTF-8; "\n" ends a paragraph
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    int32_t HalfPoints = 24;  // \fs: font size in half points
    bool HasColor = false;    // false: the automatic colour
    uint32_t Color = 0;       // 0xRRGGBB
};

struct TRtfDocument {
    std::vector<TRtfRun> Runs;
    TRtfStatus Status = TRtfStatus::Ok;
    std::string PlainText() const;
};

constexpr int RtfMaxDepth = 200;
constexpr size_t RtfMaxTextBytes = size_t(4) << 20;

// True when the bytes begin with "{\rtf".
bool IsRtf(std::span<const uint8_t> bytes);
TRtfDocument ReadRtf(std::span<const uint8_t> bytes);
