/*
 * Reads XLSX and ODS packages into a TWorkbook of sheets with sparse lists of cell texts, and
 * renders one sheet as an HTML table. The XLSX path loads relationships, shared strings and styles
 * first, because each sheet's cells refer to them by id or index. The ODS path is a single walk
 * over content.xml that tracks the current row and column through repeat counts. Both add cells
 * through AddCell, which enforces the limits and widens the used range, and both finish with
 * SortCells. SheetToHtml depends on that order, since it goes through the cells once with a cursor
 * that only moves forward.
 */
#include "engine/formats/sheet/sheet.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "engine/formats/office/office.h"
#include "engine/formats/office/xml.h"
#include "engine/formats/ole/ole.h"
#include "engine/formats/numfmt/number_format.h"
#include "foundation/uUnicode.h"

namespace {

constexpr int64_t MaxSheetXml = OFFICE_MAX_XML;
constexpr size_t MaxSheets = 4096;
constexpr size_t MaxCellText = 32767;  // the most a cell holds

std::string Cut(std::string text)
{
    // The limit is in bytes here, so the cut can fall inside a multi-byte character; that is why
    // SanitizeUtf8 runs after it and not before.
    if (text.size() > MaxCellText) text.resize(MaxCellText);
    return SanitizeUtf8(text);
}

// Adds a cell inside the caps and widens the used range.
void AddCell(TSheet& sheet, size_t& cells, int64_t row, int64_t col, std::string text)
{
    // An empty text is dropped before the range is widened, so blank cells at the edge do not
    // enlarge the table. The row and column tests also keep the casts to int32_t below in range.
    // The counter belongs to the caller and has to start at zero for each sheet.
    if (text.empty() || row < 0 || col < 0 || row >= SHEET_MAX_ROWS || col >= SHEET_MAX_COLS || cells >= SHEET_MAX_CELLS)
        return;
    ++cells;
    sheet.Cells.push_back({static_cast<int32_t>(row), static_cast<int32_t>(col), Cut(std::move(text))});
    sheet.RowCount = std::max(sheet.RowCount, static_cast<int32_t>(row + 1));
    sheet.ColCount = std::max(sheet.ColCount, static_cast<int32_t>(col + 1));
}

void SortCells(TSheet& sheet)
{
    // The sort is stable so that two cells at the same position keep their order in the document;
    // SheetToHtml then shows the first of them.
    std::stable_sort(sheet.Cells.begin(), sheet.Cells.end(), [](const TSheetCell& a, const TSheetCell& b) {
        return a.Row != b.Row ? a.Row < b.Row : a.Col < b.Col;
    });
}

// All text below a node (shared strings' runs, inline strings), phonetic runs left out.
std::string TextBelow(const pugi::xml_node& node)
{
    std::string text;
    WalkXml(
        node,
        [&](const pugi::xml_node& n) {
            if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
                // Only text directly inside a "t" element counts, which leaves out the white space
                // between the other elements. The size is tested before the append, so the result
                // can run past MaxCellText, and the callers pass it on to Cut.
                if (XmlLocalName(n.parent().name()) == "t" && text.size() < MaxCellText) text += n.value();
                return false;
            }
            // Returning false for rPh keeps the walk out of that whole subtree, so its own "t"
            // elements are not added to the text.
            return n.type() == pugi::node_element && XmlLocalName(n.name()) != "rPh";
        },
        [](const pugi::xml_node&) {});
    return text;
}

// A relationship's target relative to the xl folder, as a member name.
std::string MemberOf(std::string target)
{
    // A target with a leading slash counts from the root of the archive, so it gets no "xl/" in
    // front.
    if (!target.empty() && target[0] == '/') return target.substr(1);
    std::string path = "xl/" + target;
    // Resolve "../" and "./" inside the archive's names only.
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        // "worksheets/sheet1.xml" becomes "xl/worksheets/sheet1.xml", and "../custom/a.xml"
        // becomes "custom/a.xml" because ".." removes the "xl" part. A ".." with nothing left to
        // remove is ignored.
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string member;
    for (const std::string& p : parts) member += (member.empty() ? "" : "/") + p;
    return member;
}

// The workbook's number formats: own codes by number, and each cell format's number.
struct TXlsxStyles {
    std::map<uint32_t, std::string> Codes;
    std::vector<uint32_t> CellFormats;
    bool Date1904 = false;

    // Gives the text shown for a numeric cell by going from the style index to a format number and
    // from there to a format code. A code from the workbook wins over the built-in one with the
    // same number.
    std::string Show(const std::string& value, const char* styleIndex) const
    {
        char* end = nullptr;
        const double v = std::strtod(value.c_str(), &end);
        // A value that strtod does not consume to its end is no number and is shown as it stands.
        if (value.empty() || !end || *end != 0) return value;
        std::string_view code;
        // A cell without a style attribute arrives as an empty string and uses cell format 0. An
        // index outside CellFormats leaves the code empty.
        const long long xf = *styleIndex ? atoll(styleIndex) : 0;
        if (xf >= 0 && static_cast<size_t>(xf) < CellFormats.size()) {
            const uint32_t id = CellFormats[static_cast<size_t>(xf)];
            const auto own = Codes.find(id);
            code = own != Codes.end() ? std::string_view(own->second) : BuiltinNumberFormat(id);
        }
        return FormatNumber(v, code, Date1904);
    }
};

void ReadXlsxStyles(std::string_view xml, TXlsxStyles& styles)
{
    pugi::xml_document doc;
    if (!ParseOfficeXml(xml, doc)) return;
    for (const pugi::xml_node& part : doc.document_element().children()) {
        const std::string_view name = XmlLocalName(part.name());
        if (name == "numFmts") {
            for (const pugi::xml_node& f : part.children())
                if (XmlLocalName(f.name()) == "numFmt" && styles.Codes.size() < 4096)
                    styles.Codes[f.attribute("numFmtId").as_uint()] = f.attribute("formatCode").value();
        } else if (name == "cellXfs") {
            // The position in this list is what a cell's "s" attribute refers to, so the entries
            // have to stay in document order and none may be skipped.
            for (const pugi::xml_node& xf : part.children())
                if (XmlLocalName(xf.name()) == "xf" && styles.CellFormats.size() < 65536)
                    styles.CellFormats.push_back(xf.attribute("numFmtId").as_uint());
        }
    }
}

void ReadXlsxSheet(std::string_view xml, const std::vector<std::string>& shared, const TXlsxStyles& styles, TSheet& sheet)
{
    pugi::xml_document doc;
    if (!ParseOfficeXml(xml, doc)) return;
    size_t cells = 0;
    int64_t nextRow = 0;
    for (const pugi::xml_node& data : doc.document_element().children()) {
        if (XmlLocalName(data.name()) != "sheetData") continue;
        for (const pugi::xml_node& row : data.children()) {
            if (XmlLocalName(row.name()) != "row") continue;
            // The "r" attribute counts from 1 and may be absent, in which case the row follows the
            // one before. After a row with r="5", nextRow is 5, so a row without the attribute
            // reads as 6 and becomes index 5.
            int64_t r = row.attribute("r").as_llong(nextRow + 1) - 1;
            nextRow = r + 1;
            int64_t nextCol = 0;
            for (const pugi::xml_node& c : row.children()) {
                if (XmlLocalName(c.name()) != "c") continue;
                int32_t cr = 0, cc = 0;
                // A cell's own reference overrides the row's number. Without one the cell goes to
                // the column after the last: following C4, nextCol is 3 and the cell lands in
                // column D. The cap lets AddCell drop a cell beyond the last column.
                if (ParseCellReference(c.attribute("r").value(), cr, cc)) r = cr;
                else cc = static_cast<int32_t>(std::min<int64_t>(nextCol, SHEET_MAX_COLS));
                nextCol = cc + 1;
                const std::string_view type = c.attribute("t").value();
                std::string value;
                for (const pugi::xml_node& part : c.children()) {
                    const std::string_view name = XmlLocalName(part.name());
                    if (name == "v") value = part.child_value();
                    else if (name == "is") value = TextBelow(part);
                }
                // A shared string cell holds an index into the list, not text. The test for an
                // empty value matters because atoll gives 0 for it, which would show the first
                // shared string in a cell that has no value. Types not handled in this chain keep
                // their text unchanged.
                if (type == "s") {
                    const long long index = atoll(value.c_str());
                    value = index >= 0 && static_cast<size_t>(index) < shared.size() && !value.empty()
                                ? shared[static_cast<size_t>(index)]
                                : std::string();
                } else if (type == "b") {
                    value = value == "1" ? "TRUE" : value == "0" ? "FALSE" : value;
                } else if (type.empty() || type == "n") {
                    value = styles.Show(value, c.attribute("s").value());
                }
                AddCell(sheet, cells, r, cc, std::move(value));
            }
        }
    }
    // Cells may carry references in any order, so the order is set only once all are in.
    SortCells(sheet);
}

}  // namespace

const char* SheetStatusName(TSheetStatus status)
{
    switch (status) {
    case TSheetStatus::Ok: return "ok";
    case TSheetStatus::NotWorkbook: return "not a workbook";
    case TSheetStatus::Encrypted: return "encrypted";
    case TSheetStatus::NoSheets: return "no sheets";
    case TSheetStatus::BadXml: return "malformed XML";
    }
    return "?";
}

// Parses references such as "BC12" or "$BC$12" into zero-based positions and writes row and col
// only on success. The letters count in base 26 with A as 1: BC is 2 * 26 + 3 = 55, so col is 54,
// and row is 11. At most 4 letters and 8 digits are taken, which keeps both inside int32_t; a
// longer reference fails the test that the whole text was used.
bool ParseCellReference(std::string_view ref, int32_t& row, int32_t& col)
{
    size_t i = 0;
    int64_t c = 0, r = 0;
    while (i < ref.size() && ref[i] == '$') ++i;
    const size_t letters = i;
    while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z' && i - letters < 4) c = c * 26 + (ref[i++] - 'A' + 1);
    if (i == letters) return false;
    if (i < ref.size() && ref[i] == '$') ++i;
    const size_t digits = i;
    while (i < ref.size() && ref[i] >= '0' && ref[i] <= '9' && i - digits < 8) r = r * 10 + (ref[i++] - '0');
    if (i == digits || i != ref.size() || r < 1) return false;
    row = static_cast<int32_t>(r - 1);
    col = static_cast<int32_t>(c - 1);
    return true;
}

// A password-protected OOXML document is not a ZIP file but a compound file with the real package
// in an EncryptedPackage stream, so this has to be asked before the data is read as an archive.
bool IsEncryptedPackage(std::span<const uint8_t> data)
{
    TOleFile ole;
    return ole.Open(data) == TOleStatus::Ok && ole.FindInRoot("EncryptedPackage") >= 0;
}

TWorkbook ReadXlsxWorkbook(std::span<const uint8_t> zip)
{
    TWorkbook book;
    if (IsEncryptedPackage(zip)) {
        book.Status = TSheetStatus::Encrypted;
        return book;
    }
    std::string xml;
    pugi::xml_document doc;
    // Without this member the book goes back with the Status it was created with.
    if (!ReadZipMember(zip, "xl/workbook.xml", MaxSheetXml, xml)) return book;
    if (!ParseOfficeXml(xml, doc)) {
        book.Status = TSheetStatus::BadXml;
        return book;
    }
    std::map<std::string, std::string> targets;
    std::string rels;
    pugi::xml_document relsDoc;
    // If the relationships cannot be read, the map stays empty and the sheets are still listed by
    // name, but without cells.
    if (ReadZipMember(zip, "xl/_rels/workbook.xml.rels", MaxSheetXml, rels) && ParseOfficeXml(rels, relsDoc))
        for (const pugi::xml_node& r : relsDoc.document_element().children())
            targets[r.attribute("Id").value()] = r.attribute("Target").value();
    std::vector<std::string> shared;
    std::string strings;
    pugi::xml_document stringsDoc;
    if (ReadZipMember(zip, "xl/sharedStrings.xml", MaxSheetXml, strings) && ParseOfficeXml(strings, stringsDoc)) {
        // The XML text can be large and is released once the tree stands, to lower the peak
        // memory. This relies on ParseOfficeXml leaving no pointers from the tree into the text.
        strings = std::string();
        // An entry without text is still pushed, because cells find their string by its position
        // in this list.
        for (const pugi::xml_node& si : stringsDoc.document_element().children())
            if (XmlLocalName(si.name()) == "si" && shared.size() < SHEET_MAX_CELLS) shared.push_back(Cut(TextBelow(si)));
        stringsDoc.reset();
    }
    TXlsxStyles styles;
    std::string stylesXml;
    if (ReadZipMember(zip, "xl/styles.xml", MaxSheetXml, stylesXml)) ReadXlsxStyles(stylesXml, styles);
    stylesXml = std::string();
    const pugi::xml_node root = doc.document_element();
    for (const pugi::xml_node& part : root.children()) {
        const std::string_view name = XmlLocalName(part.name());
        if (name == "workbookPr") {
            const std::string_view d = part.attribute("date1904").value();
            // Set during the same pass that reads the sheets, so it takes effect for the sheets
            // listed after workbookPr.
            styles.Date1904 = d == "1" || d == "true";
        } else if (name == "bookViews") {
            for (const pugi::xml_node& view : part.children())
                if (XmlLocalName(view.name()) == "workbookView") book.ActiveSheet = std::max(0, view.attribute("activeTab").as_int(0));
        } else if (name == "sheets") {
            for (const pugi::xml_node& s : part.children()) {
                if (XmlLocalName(s.name()) != "sheet" || book.Sheets.size() >= MaxSheets) continue;
                TSheet sheet;
                sheet.Name = SanitizeUtf8(s.attribute("name").value());
                const char* id = s.attribute("r:id").value();
                std::string sheetXml;
                const auto it = targets.find(id);
                if (it != targets.end() && ReadZipMember(zip, MemberOf(it->second), MaxSheetXml, sheetXml))
                    ReadXlsxSheet(sheetXml, shared, styles, sheet);
                // A sheet whose part is missing or unreadable is still added, empty, so that
                // activeTab keeps pointing at the right entry.
                book.Sheets.push_back(std::move(sheet));
            }
        }
    }
    if (book.Sheets.empty()) {
        book.Status = TSheetStatus::NoSheets;
        return book;
    }
    // An activeTab past the end of the list falls back to the first sheet.
    if (book.ActiveSheet >= static_cast<int32_t>(book.Sheets.size())) book.ActiveSheet = 0;
    book.Status = TSheetStatus::Ok;
    return book;
}

// Walks content.xml once, with one callback on entering a node and one on leaving it. Entering a
// row or cell notes its repeat count and entering a cell clears the text; leaving a cell stores
// the text and moves col, and leaving a row copies its cells for the repeats and moves row.
TWorkbook ReadOdsWorkbook(std::span<const uint8_t> zip)
{
    TWorkbook book;
    std::string xml;
    pugi::xml_document doc;
    if (!ReadZipMember(zip, "content.xml", MaxSheetXml, xml)) return book;
    if (!ParseOfficeXml(xml, doc)) {
        book.Status = TSheetStatus::BadXml;
        return book;
    }
    xml = std::string();
    // Rows and cells with their repeats: the position moves, empty cells take no memory.
    TSheet* sheet = nullptr;
    size_t cells = 0;
    int64_t row = 0, col = 0, repeatCols = 1, repeatRows = 1;
    int inCell = 0;
    std::string text;
    pugi::xml_node cell;
    WalkXml(
        doc,
        [&](const pugi::xml_node& n) {
            if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
                if (inCell && text.size() < MaxCellText) text += n.value();
                return false;
            }
            if (n.type() != pugi::node_element) return false;
            const std::string_view name = n.name();
            if (name == "table:table") {
                if (book.Sheets.size() >= MaxSheets) return false;
                book.Sheets.emplace_back();
                // Adding a sheet can move the vector's elements, so the pointer is taken again for
                // each table and must not be kept across one.
                sheet = &book.Sheets.back();
                sheet->Name = SanitizeUtf8(n.attribute("table:name").value());
                cells = 0;
                row = 0;
            } else if (name == "table:table-row") {
                col = 0;
                // Files often fill the rest of a sheet with one hugely repeated empty row, so the
                // count may be large. The clamp keeps the sums on row small and turns zero or
                // negative counts into 1.
                repeatRows = std::clamp<int64_t>(n.attribute("table:number-rows-repeated").as_llong(1), 1, SHEET_MAX_ROWS);
            } else if (name == "table:table-cell" || name == "table:covered-table-cell") {
                repeatCols = std::clamp<int64_t>(n.attribute("table:number-columns-repeated").as_llong(1), 1, SHEET_MAX_COLS);
                ++inCell;
                text.clear();
                cell = n;
            } else if (name == "text:p" && inCell && !text.empty()) {
                // Puts a line break between paragraphs, not before the first: "a" and "b" give
                // "a\nb".
                text += '\n';
            } else if (name == "text:s" && inCell) {
                // OpenDocument writes runs of spaces as an element with a count, 1 when the
                // attribute is absent. The cap limits what a single element can add.
                text.append(static_cast<size_t>(std::clamp(n.attribute("text:c").as_int(1), 1, 1024)), ' ');
            } else if (name == "office:annotation") {
                // A note attached to a cell has paragraphs of its own; skipping it keeps them out
                // of the cell's text.
                return false;
            }
            return true;
        },
        [&](const pugi::xml_node& n) {
            if (n.type() != pugi::node_element || !sheet) return;
            const std::string_view name = n.name();
            if (name == "table:table-cell" || name == "table:covered-table-cell") {
                --inCell;
                // A cell without paragraphs can still carry a value in its attributes, so the
                // element kept on entry serves as the second source.
                if (text.empty() && cell) text = OpenDocumentValueText(cell);
                cell = pugi::xml_node();
                // A repeated cell with text is the same text in each column (kept to a few).
                if (!text.empty())
                    for (int64_t k = 0; k < std::min<int64_t>(repeatCols, 256); ++k) AddCell(*sheet, cells, row, col + k, text);
                // The position moves by the full repeat count even though at most 256 copies are
                // stored. A text repeated 3 times at column 2 fills columns 2, 3 and 4, and the
                // next cell starts at 5.
                col = std::min<int64_t>(col + repeatCols, SHEET_MAX_COLS);
                text.clear();
            } else if (name == "table:table-row") {
                // Rows repeated with text in them repeat their cells.
                const int64_t rowCells = static_cast<int64_t>(sheet->Cells.size());
                // The cells of the row being closed are the last ones added, so a scan back from
                // the end finds where they begin. With 5 cells, the last 2 of them in this row,
                // first becomes 3. This needs the order of adding, so the sheet must not be sorted
                // before the walk ends.
                int64_t first = rowCells;
                while (first > 0 && sheet->Cells[size_t(first - 1)].Row == row) --first;
                // Starts at 1 because the row itself is already stored. rowCells was taken before
                // the loop, so the copies are not copied again.
                for (int64_t k = 1; k < std::min<int64_t>(repeatRows, 256) && first < rowCells; ++k)
                    for (int64_t i = first; i < rowCells; ++i) {
                        // Copied by value, since AddCell appends to the same vector and could
                        // leave a reference into it dangling.
                        const TSheetCell c = sheet->Cells[size_t(i)];
                        AddCell(*sheet, cells, row + k, c.Col, c.Text);
                    }
                // Moves past all the repeats, including those beyond the 256 rows that are filled.
                row = std::min<int64_t>(row + repeatRows, SHEET_MAX_ROWS);
                repeatRows = 1;
            }
        });
    if (book.Sheets.empty()) {
        book.Status = TSheetStatus::NoSheets;
        return book;
    }
    for (TSheet& s : book.Sheets) SortCells(s);
    // The active sheet by name from the settings.
    std::string settings;
    pugi::xml_document settingsDoc;
    if (ReadZipMember(zip, "settings.xml", MaxSheetXml, settings) && ParseOfficeXml(settings, settingsDoc)) {
        std::string active;
        WalkXml(
            settingsDoc,
            [&](const pugi::xml_node& n) {
                if (n.type() != pugi::node_element) return false;
                // The first non-empty ActiveTable entry is used. If no sheet has that name,
                // ActiveSheet stays as it was.
                if (active.empty() && std::string_view(n.name()) == "config:config-item" &&
                    std::string_view(n.attribute("config:name").value()) == "ActiveTable")
                    active = n.child_value();
                return true;
            },
            [](const pugi::xml_node&) {});
        for (size_t i = 0; i < book.Sheets.size(); ++i)
            if (!active.empty() && book.Sheets[i].Name == active) book.ActiveSheet = static_cast<int32_t>(i);
    }
    book.Status = TSheetStatus::Ok;
    return book;
}

// Builds the full grid of RowCount by ColCount cells with a heading row and row numbers, then cuts
// the result to maxChars characters, markup included. The cells have to be sorted by row and
// column, as both readers leave them.
std::string SheetToHtml(const TSheet& sheet, size_t maxChars)
{
    std::string html = "<html><body><table border=\"1\" cellspacing=\"0\" cellpadding=\"2\">";
    // Quotes need no escape because the text goes only between tags and not into attributes.
    auto escape = [&](const std::string& s) {
        for (char c : s) {
            if (c == '<') html += "&lt;";
            else if (c == '>') html += "&gt;";
            else if (c == '&') html += "&amp;";
            else if (c == '\n') html += "<br>";
            else html += c;
        }
    };
    auto columnName = [](int32_t col) {
        std::string name;
        // Column names have no zero digit, hence the c - 1 in both places. For col 27, c is 28: 27
        // % 26 = 1 gives B, then c becomes 27 / 26 = 1 and gives A, so the name is "AB".
        for (int64_t c = col + 1; c > 0; c = (c - 1) / 26) name.insert(name.begin(), static_cast<char>('A' + (c - 1) % 26));
        return name;
    };
    // Characters, not bytes, are counted: every byte but UTF-8 continuations.
    auto chars = [&] {
        return static_cast<size_t>(std::count_if(html.begin(), html.end(), [](char c) { return (c & 0xC0) != 0x80; }));
    };
    html += "<tr><th></th>";
    for (int32_t c = 0; c < sheet.ColCount; ++c) html += "<th>" + columnName(c) + "</th>";
    html += "</tr>";
    size_t next = 0;
    // A UTF-8 character takes at most 4 bytes, so more than maxChars * 4 bytes surely hold more
    // than maxChars characters and further rows would be cut anyway. The byte size is cheap to
    // test for each row; the exact count is made once at the end.
    for (int32_t r = 0; r < sheet.RowCount && html.size() <= maxChars * 4; ++r) {
        html += "<tr><th>" + std::to_string(r + 1) + "</th>";
        for (int32_t c = 0; c < sheet.ColCount; ++c) {
            html += "<td>";
            // Skips cells before the current position, including a second cell at a position
            // already shown. The cursor never goes back, so the whole table costs one pass over
            // the cells.
            while (next < sheet.Cells.size() && (sheet.Cells[next].Row < r || (sheet.Cells[next].Row == r && sheet.Cells[next].Col < c)))
                ++next;
            if (next < sheet.Cells.size() && sheet.Cells[next].Row == r && sheet.Cells[next].Col == c) escape(sheet.Cells[next].Text);
            html += "</td>";
        }
        html += "</tr>";
    }
    html += "</table></body></html>";
    if (chars() > maxChars) {
        size_t seen = 0, i = 0;
        // Stops at the first byte of character number maxChars + 1, so no character is split. With
        // maxChars = 2, an "a", a two-byte letter and a "b" stop at i = 3 and keep the first three
        // bytes.
        for (; i < html.size(); ++i)
            if ((html[i] & 0xC0) != 0x80 && seen++ == maxChars) break;
        html.resize(i);
    }
    return html;
}
