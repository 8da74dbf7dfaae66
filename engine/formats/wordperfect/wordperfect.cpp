/*
 * Decodes a WordPerfect file held in memory into paragraphs and summary fields.
 * ReadWordPerfectDocument checks size and signature, asks libwpd whether it can read the format,
 * then lets the parser drive a collector through callbacks. The collector writes straight into the
 * caller's document: text gathers in one line buffer, which is pushed as a paragraph when a
 * paragraph, list element, line break or table row ends. A hidden depth and a row flag, shared by
 * the callbacks, decide whether text is taken and whether an end really closes the line. Flush has
 * to follow the parse, or an unfinished line would be lost.
 */
#include "engine/formats/wordperfect/wordperfect.h"

#include <libwpd/libwpd.h>
#include <librevenge-stream/librevenge-stream.h>
#include <librevenge/librevenge.h>

#include <algorithm>
#include <cstring>

#include "foundation/uUnicode.h"

namespace {

// Collects paragraphs (tabs and line breaks kept inside them, table cells
// separated by tabs) and the summary; everything else the parser reports is dropped.
class TTextCollector final : public librevenge::RVNGTextInterface {
public:
    explicit TTextCollector(TWordPerfectDocument& doc) : FDoc(doc) {}

    void setDocumentMetaData(const librevenge::RVNGPropertyList& props) override
    {
        Take(props, "dc:title", FDoc.Title);
        Take(props, "dc:creator", FDoc.Author);
        // The first author is the fallback: it is asked for only when the creator is absent or
        // came out empty.
        if (FDoc.Author.empty()) Take(props, "meta:initial-creator", FDoc.Author);
        Take(props, "dc:subject", FDoc.Subject);
        Take(props, "meta:keyword", FDoc.Keywords);
    }
    void startDocument(const librevenge::RVNGPropertyList&) override {}
    void endDocument() override { EndParagraph(); }
    // The paragraph a damaged document stopped in.
    void Flush()
    {
        // A parse that stopped inside a footnote or a table row never sent the closing call, and
        // EndParagraph refuses to push while either state holds. Both are cleared so the body text
        // gathered so far comes out.
        FHidden = 0;
        FInRow = false;
        EndParagraph();
    }
    void definePageStyle(const librevenge::RVNGPropertyList&) override {}
    void defineEmbeddedFont(const librevenge::RVNGPropertyList&) override {}
    void openPageSpan(const librevenge::RVNGPropertyList&) override {}
    void closePageSpan() override {}
    // Headers and footers repeat on every page: they are not body text.
    void openHeader(const librevenge::RVNGPropertyList&) override { ++FHidden; }
    // Held at zero because a close without its open would make the depth -1; the next open would
    // then bring it to 0 and let hidden text through.
    void closeHeader() override { FHidden = std::max(0, FHidden - 1); }
    void openFooter(const librevenge::RVNGPropertyList&) override { ++FHidden; }
    void closeFooter() override { FHidden = std::max(0, FHidden - 1); }
    void defineParagraphStyle(const librevenge::RVNGPropertyList&) override {}
    void openParagraph(const librevenge::RVNGPropertyList&) override { FOpen = true; }
    void closeParagraph() override { EndParagraph(); }
    void defineCharacterStyle(const librevenge::RVNGPropertyList&) override {}
    void openSpan(const librevenge::RVNGPropertyList&) override {}
    void closeSpan() override {}
    void openLink(const librevenge::RVNGPropertyList&) override {}
    void closeLink() override {}
    void defineSectionStyle(const librevenge::RVNGPropertyList&) override {}
    void openSection(const librevenge::RVNGPropertyList&) override {}
    void closeSection() override {}
    void insertTab() override { Add("\t"); }
    void insertSpace() override { Add(" "); }
    void insertText(const librevenge::RVNGString& text) override { Add(text.cstr()); }
    // Outside hidden text and table rows, a line break closes the line into an entry of its own,
    // so one paragraph with one break gives two entries.
    void insertLineBreak() override { EndParagraph(); }
    void insertField(const librevenge::RVNGPropertyList&) override {}
    void openOrderedListLevel(const librevenge::RVNGPropertyList&) override {}
    void openUnorderedListLevel(const librevenge::RVNGPropertyList&) override {}
    void closeOrderedListLevel() override {}
    void closeUnorderedListLevel() override {}
    void openListElement(const librevenge::RVNGPropertyList&) override { FOpen = true; }
    void closeListElement() override { EndParagraph(); }
    void openFootnote(const librevenge::RVNGPropertyList&) override { ++FHidden; }
    void closeFootnote() override { FHidden = std::max(0, FHidden - 1); }
    void openEndnote(const librevenge::RVNGPropertyList&) override { ++FHidden; }
    void closeEndnote() override { FHidden = std::max(0, FHidden - 1); }
    void openComment(const librevenge::RVNGPropertyList&) override { ++FHidden; }
    void closeComment() override { FHidden = std::max(0, FHidden - 1); }
    void openTextBox(const librevenge::RVNGPropertyList&) override {}
    void closeTextBox() override {}
    void openTable(const librevenge::RVNGPropertyList&) override {}
    void openTableRow(const librevenge::RVNGPropertyList&) override { FCell = 0; }
    void closeTableRow() override
    {
        // The flag must fall before EndParagraph, which returns early while a row is open.
        FInRow = false;
        EndParagraph();
    }
    void openTableCell(const librevenge::RVNGPropertyList&) override
    {
        // The tab goes before each cell but the first, so cells a, b and c become one line with
        // two tabs. Covered cells are not counted and leave no tab.
        if (FCell++ > 0) Add("\t");
        FInRow = true;
    }
    void closeTableCell() override {}
    void insertCoveredTableCell(const librevenge::RVNGPropertyList&) override {}
    void closeTable() override {}
    void openFrame(const librevenge::RVNGPropertyList&) override {}
    void closeFrame() override {}
    void insertBinaryObject(const librevenge::RVNGPropertyList&) override {}
    void insertEquation(const librevenge::RVNGPropertyList&) override {}
    void openGroup(const librevenge::RVNGPropertyList&) override {}
    void closeGroup() override {}
    void defineGraphicStyle(const librevenge::RVNGPropertyList&) override {}
    void drawRectangle(const librevenge::RVNGPropertyList&) override {}
    void drawEllipse(const librevenge::RVNGPropertyList&) override {}
    void drawPolygon(const librevenge::RVNGPropertyList&) override {}
    void drawPolyline(const librevenge::RVNGPropertyList&) override {}
    void drawPath(const librevenge::RVNGPropertyList&) override {}
    void drawConnector(const librevenge::RVNGPropertyList&) override {}

private:
    // Copies one property as valid UTF-8 of limited length; an absent key leaves the target as it
    // was.
    static void Take(const librevenge::RVNGPropertyList& props, const char* key, std::string& out)
    {
        const librevenge::RVNGProperty* p = props[key];
        if (!p) return;
        out = SanitizeUtf8(p->getStr().cstr());
        // The cut at 1024 bytes can fall inside a multi-byte character, so the shortened text is
        // sanitised a second time.
        if (out.size() > 1024) out = SanitizeUtf8(out.substr(0, 1024));
    }
    void Add(const char* text)
    {
        // All text passes here, so this one test keeps headers, footers, notes and comments out,
        // tabs and spaces included.
        if (FHidden > 0 || !text) return;
        const size_t n = std::strlen(text);
        // A piece that would pass the cap is dropped whole, never split. FSize stays as it was, so
        // a shorter piece after it may still fit.
        if (FSize + n > WORDPERFECT_MAX_TEXT) {
            FDoc.TextCut = true;
            return;
        }
        FSize += n;
        FLine.append(text, n);
        // Text that arrives outside an open paragraph still counts as one, otherwise the next
        // EndParagraph would not push it.
        FOpen = true;
    }
    void EndParagraph()
    {
        // Cells of a table row stay on one line.
        if (FHidden > 0 || FInRow || !FOpen) return;
        // An opened paragraph without text is pushed as an empty string, which keeps blank lines.
        FDoc.Paragraphs.push_back(SanitizeUtf8(FLine));
        FLine.clear();
        FOpen = false;
    }

    TWordPerfectDocument& FDoc;
    std::string FLine;
    // Bytes taken over the whole document, before sanitising; it is not reset between paragraphs.
    size_t FSize = 0;
    // A depth, not a flag, because hidden parts can nest, such as a note inside a comment: text
    // returns when the outermost one closes.
    int FHidden = 0;
    int FCell = 0;
    bool FInRow = false;
    // Tells an empty paragraph, which is kept, from no paragraph at all, which is not.
    bool FOpen = false;
};

}  // namespace

const char* WordPerfectStatusName(TWordPerfectStatus status)
{
    switch (status) {
    case TWordPerfectStatus::Ok: return "ok";
    case TWordPerfectStatus::NotWordPerfect: return "not a WordPerfect document";
    case TWordPerfectStatus::Encrypted: return "encrypted";
    case TWordPerfectStatus::Damaged: return "damaged";
    }
    return "?";
}

// Returns what could be read together with a status. The status starts as NotWordPerfect, so the
// early returns need not set it.
TWordPerfectDocument ReadWordPerfectDocument(std::span<const uint8_t> data)
{
    TWordPerfectDocument doc;
    // The length test comes first so that the signature compare has its four bytes, and the upper
    // limit keeps the later cast to unsigned from losing bits.
    if (data.size() < 16 || static_cast<int64_t>(data.size()) > WORDPERFECT_MAX_SIZE ||
        std::memcmp(data.data(), WORDPERFECT_SIGNATURE, sizeof(WORDPERFECT_SIGNATURE)) != 0)
        return doc;
    try {
        // The stream keeps its own copy; nothing is read from anywhere else.
        librevenge::RVNGStringStream input(data.data(), static_cast<unsigned>(data.size()));
        switch (libwpd::WPDocument::isFileFormatSupported(&input)) {
        case libwpd::WPD_CONFIDENCE_NONE: return doc;
        case libwpd::WPD_CONFIDENCE_UNSUPPORTED_ENCRYPTION:
        case libwpd::WPD_CONFIDENCE_SUPPORTED_ENCRYPTION: doc.Status = TWordPerfectStatus::Encrypted; return doc;
        case libwpd::WPD_CONFIDENCE_EXCELLENT: break;
        }
        // The format check has read from the stream, so the parser is given it from the start
        // again.
        input.seek(0, librevenge::RVNG_SEEK_SET);
        TTextCollector collector(doc);
        // No password is passed, and encrypted files have already returned above; the encryption
        // results below cover what only the parse finds out.
        const libwpd::WPDResult result = libwpd::WPDocument::parse(&input, &collector, nullptr);
        collector.Flush();
        if (result == libwpd::WPD_OK) doc.Status = TWordPerfectStatus::Ok;
        else if (result == libwpd::WPD_UNSUPPORTED_ENCRYPTION_ERROR || result == libwpd::WPD_PASSWORD_MISSMATCH_ERROR)
            doc.Status = TWordPerfectStatus::Encrypted;
        else
            doc.Status = TWordPerfectStatus::Damaged;
    } catch (...) {
        // Paragraphs pushed before the exception stay in doc, since the collector holds a
        // reference to it.
        doc.Status = TWordPerfectStatus::Damaged;
    }
    return doc;
}
