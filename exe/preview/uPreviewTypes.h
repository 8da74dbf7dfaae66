// The viewer of a file is chosen by its name's last extension alone, through
// fixed lists tested in a fixed order; each kind has a read-ahead limit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum TPreviewType : uint8_t {
    ptClear,
    ptImage,
    ptMultimedia,
    ptDocument,
    ptSpreadsheet,
    ptPDF,
    ptHtml,
    ptArchive,
    ptExe,
    ptMail,
    ptContact,
    ptText
};

// The lists of the chooser, one per kind of file.
enum TExtensionList : uint8_t {
    elImage,
    elRaw,
    elAudio,
    elVideo,
    elDocument,
    elSpreadsheet,
    elPDF,
    elHtml,
    elArchive,
    elExe,
    elMail,
    elContact,
    elText,
    elNone
};

// The lower-cased part after the last dot; empty when the name has no dot.
std::string PreviewExtension(std::string_view fileName);
bool InExtensionList(TExtensionList list, std::string_view lowerExtension);
// The first list that holds the name's extension, in the chooser's order.
TExtensionList ExtensionListOf(std::string_view fileName);
TPreviewType PreviewTypeOf(TExtensionList list);
// Bytes read ahead at most for the file's kind; 0: no limit.
int64_t GetPrefillLimit(std::string_view fileName);
// The name the test channel uses for a viewer.
const char* PreviewTypeName(TPreviewType type);
