// Rows of file details (picture size, document properties, spreadsheet
// shape, PDF information, HTML header, text size), grouped under headings,
// for the properties window and the details requests of the preview.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/e_uTypes.h"
#include "exe/properties/uProperties.h"

// What a document reader learned of a document's summary information.
struct TDocumentSummary {
    std::string Title, Author, AppName, Template, Company, Manager, LastAuthor;
    int32_t PageCount = 0;
    TDateTime Created = 0, LastSaved = 0, LastPrinted = 0;
};

class TPreviewDetails {
public:
    TDetails GetImageDetails(int32_t width, int32_t height) const;
    // summary may be null.
    TDetails GetDocumentDetails(const TDocumentSummary* summary, const std::vector<std::string>& lines,
                                const std::string& appName) const;
    TDetails GetSpreadsheetDetails(const std::string& appName, int32_t sheetCount, const std::string& sheetName,
                                   int32_t rowCount, int32_t colCount) const;
    TDetails GetPDFDetails(const std::vector<std::string>& lines) const;
    TDetails GetHTMLDetails(const std::string& title, const std::string& source) const;
    TDetails GetTextDetails(const std::string& fileName, const std::string& text) const;

    static void AddGroup(TDetails& details, const std::string& caption);
    static void AddDetail(TDetails& details, const std::string& caption, const std::string& value);
    static void RemoveTrailingGroup(TDetails& details);
    // "D:YYYYMMDDHHmmSS..." to a local date text; false (value untouched) otherwise.
    static bool ConvertPDFDate(std::string& value);
    static std::string GetMetaContent(const std::string& text, const std::string& name);
};

extern TPreviewDetails PreviewDetails;
