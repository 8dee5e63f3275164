// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/preview/office/xlsx_reader.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>

#include "tarnfold/preview/office/number_format.h"
#include "tarnfold/preview/office/ooxml_package.h"
#include "tarnfold/utils/cancel_flag.h"

namespace tarnfold::office {

namespace {

// Bytes that surely hold one character more than a cell keeps.
constexpr std::size_t CELL_BYTES = (XLSX_CELL_CHARS + 1) * 4;

// `text` with at most XLSX_CELL_CHARS characters, as a cell holds it.
std::string cell_text(std::string_view text)
{
    // Characters are counted by their lead bytes, as UTF-8 continuation bytes have the form
    // 10xxxxxx. A text of 256 characters comes back whole; one of 257 comes back as its first 255
    // and the ellipsis, so the result never holds more than XLSX_CELL_CHARS characters.
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
        if (++chars == XLSX_CELL_CHARS) {
            // The last one kept, unless another follows it.
            std::size_t end = i + 1;
            while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
            // Nothing follows the 256th character, so the text fits exactly and is returned uncut
            // below.
            if (end == text.size()) break;
            return std::string(text.substr(0, i)) + "\u2026";
        }
    }
    return std::string(text);
}

// The text of a string item (<si> or <is>): its plain text or its rich-text
// runs, leaving out phonetic hints; only as much as a cell keeps is copied.
std::string string_item_text(const pugi::xml_node& item)
{
    std::string out;
    // The subtraction cannot wrap: the loop enters only while `out` is shorter than CELL_BYTES,
    // and each turn adds at most once. A cut at 1028 bytes may split a character, but valid UTF-8
    // of that length starts at least 257 characters, so cell_text() cuts before the split one.
    const auto add = [&](std::string_view text) { out += text.substr(0, CELL_BYTES - out.size()); };
    for (pugi::xml_node c = item.first_child(); c && out.size() < CELL_BYTES; c = c.next_sibling()) {
        const std::string_view name = local_name(c);
        if (name == "t") {
            add(c.text().get());
        } else if (name == "r") {
            add(child(c, "t").text().get());
        }
    }
    return cell_text(out);
}

// The shared strings up to index `last`: a workbook may hold millions.
std::vector<std::string> read_shared_strings(const OoxmlPackage& package, const std::string& workbook_part, int last)
{
    std::vector<std::string> strings;
    // The caller passes -1 when no cell in the window uses a shared string; the part is then not
    // opened at all.
    if (last < 0) return strings;
    const std::string part =
        package.related_part(workbook_part, REL_SHARED_STRINGS).value_or("xl/sharedStrings.xml");
    // `seen` is the index of the item about to be read. With `last` 2, items 0, 1 and 2 pass and
    // item 3 stops the reading, so index `last` itself is still included.
    const std::optional<pugi::xml_document> xml =
        package.optional_xml_until(part, "si", [seen = 0, last](std::string_view) mutable { return seen++ > last; });
    if (!xml) return strings;
    const pugi::xml_node root = child(*xml, "sst");
    for (pugi::xml_node si = root.first_child(); si; si = si.next_sibling()) {
        // An item without text still adds an empty string: cells refer to shared strings by
        // position, and skipping one would shift all that follow.
        if (local_name(si) == "si") strings.push_back(string_item_text(si));
    }
    return strings;
}

// The stored number in its shortest form: "1E3" gives "1000" and "0.50" gives "0.5". Whatever does
// not parse as a number to its last character is shown as stored.
std::string number_text(const char* stored)
{
    const std::string_view text(stored);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::string(text);
    // The bound keeps the cast within the range of long long and is tested before it. Whole
    // numbers from 1e15 up go through to_chars, which may choose an exponent.
    if (std::abs(value) < 1e15 && value == std::trunc(value)) {
        return std::to_string(static_cast<long long>(value));
    }
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// The number formats of a workbook: each cell style's format code, and
// which day its dates count from.
struct NumberFormats {
    // Format id -> code; nothing for a code too long to be a real one.
    std::map<int, std::optional<std::string>> custom;
    // cellXfs index -> code, in `custom` or a built-in one: a workbook may
    // have many styles of one format.
    std::vector<std::optional<std::string_view>> by_style;
    bool date1904 = false;

    NumberFormats() = default;
    NumberFormats(NumberFormats&&) = default;  // a map's move keeps its entries where they are
    // The views in a copy's `by_style` would still point at the strings in the first object's
    // `custom` and dangle once that was gone.
    NumberFormats(const NumberFormats&) = delete;

    // The number as its style shows it. The plain form from number_text() stands in whenever a
    // step fails: no style (-1), an index past the table, a style without a code, a text that is
    // not a number, or a code format_number() declines.
    std::string show(const char* stored, int style) const
    {
        const std::string plain = number_text(stored);
        if (style < 0 || static_cast<std::size_t>(style) >= by_style.size() || !by_style[style]) return plain;
        double value = 0;
        const std::string_view text(stored);
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || end != text.data() + text.size()) return plain;
        return format_number(value, *by_style[static_cast<std::size_t>(style)], date1904).value_or(plain);
    }
};

// Fills `custom` completely before `by_style`, because the latter holds views of the strings in
// the former; changing a code afterwards would leave those views dangling. Without a styles part
// `by_style` stays empty and show() gives plain numbers.
NumberFormats read_number_formats(const OoxmlPackage& package, const std::string& workbook_part,
                                  const pugi::xml_node& workbook)
{
    NumberFormats formats;
    const std::string_view date1904 = attribute(child(workbook, "workbookPr"), "date1904").value();
    formats.date1904 = date1904 == "1" || date1904 == "true";
    const std::string part = package.related_part(workbook_part, REL_STYLES).value_or("xl/styles.xml");
    const std::optional<pugi::xml_document> xml = package.optional_xml(part);
    if (!xml) return formats;
    const pugi::xml_node styles = child(*xml, "styleSheet");
    for (pugi::xml_node f = child(styles, "numFmts").first_child(); f; f = f.next_sibling()) {
        if (local_name(f) != "numFmt") continue;
        const std::string_view code = f.attribute("formatCode").value();
        // If an id is declared twice the last code wins. A code that is too long is still entered,
        // as nothing, so that the id counts as declared.
        formats.custom[f.attribute("numFmtId").as_int(-1)] =
            code.size() <= MAX_FORMAT_CODE ? std::optional<std::string>(code) : std::nullopt;
    }
    for (pugi::xml_node xf = child(styles, "cellXfs").first_child(); xf; xf = xf.next_sibling()) {
        if (local_name(xf) != "xf") continue;
        const int id = xf.attribute("numFmtId").as_int(0);
        std::optional<std::string_view> code;
        // The workbook's own formats go first: an id found here does not fall back to the built-in
        // code, even when its own was too long.
        if (const auto it = formats.custom.find(id); it != formats.custom.end()) {
            if (it->second) code = *it->second;
        } else {
            code = builtin_number_format(id);
        }
        // Styles without a code are added too, since a cell's `s` attribute is an index into this
        // list.
        formats.by_style.push_back(code);
    }
    return formats;
}

// Turns a cell into its text by its `t` attribute; only cells of no type handled here reach the
// number formats. `shared` must reach the highest index used by the cells passed in, as a string
// index outside it gives an empty text.
std::string cell_value(const pugi::xml_node& cell, const std::vector<std::string>& shared, const NumberFormats& formats)
{
    const std::string_view type = cell.attribute("t").value();
    const char* stored = child(cell, "v").text().get();
    if (type == "s") {
        const int index = child(cell, "v").text().as_int(-1);
        return index >= 0 && static_cast<std::size_t>(index) < shared.size() ? shared[static_cast<std::size_t>(index)]
                                                                             : std::string();
    }
    if (type == "inlineStr") return string_item_text(child(cell, "is"));
    if (type == "b") return std::string_view(stored) == "1" ? "TRUE" : "FALSE";
    if (type == "str" || type == "e" || type == "d") return cell_text(stored);
    if (*stored == '\0') return {};
    // A cell without a style passes -1, which show() answers with the plain number.
    return cell_text(formats.show(stored, cell.attribute("s").as_int(-1)));
}

// "C12" -> column 3, row 12 (both from 1); zero where a part is missing.
std::pair<int, int> parse_reference(std::string_view ref)
{
    // Letters are digits in base 26 with A as 1, so "AB" is 1 * 26 + 2 = 28. Both numbers are
    // capped at 2^30 on every step, so a reference of any length neither overflows the sum nor the
    // int returned.
    long long column = 0, row = 0;
    std::size_t i = 0;
    for (; i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i])); ++i) {
        column = std::min<long long>(column * 26 + (std::toupper(static_cast<unsigned char>(ref[i])) - 'A' + 1),
                                     1 << 30);
    }
    for (; i < ref.size() && std::isdigit(static_cast<unsigned char>(ref[i])); ++i) {
        row = std::min<long long>(row * 10 + (ref[i] - '0'), 1 << 30);
    }
    return {static_cast<int>(column), static_cast<int>(row)};
}

// `part` is empty when the sheet's relationship is missing or external; the sheet then shows its
// title and no cells.
struct SheetRef {
    std::string title;
    std::string part;
};

// The number in an attribute r="..." of a start tag, or nothing.
std::optional<int> row_attribute(std::string_view tag)
{
    // Only an "r" after white space can begin the attribute's name: the one inside customFormat
    // follows a letter and is passed over. A name that merely starts with "r" fails the test for
    // "=" and the search goes on.
    for (std::size_t at = tag.find('r'); at != std::string_view::npos; at = tag.find('r', at + 1)) {
        if (!std::isspace(static_cast<unsigned char>(tag[at - 1]))) continue;
        std::size_t i = at + 1;
        while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i]))) ++i;
        if (i >= tag.size() || tag[i] != '=') continue;
        ++i;
        while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i]))) ++i;
        if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) continue;
        // Digits are read up to the first other character, so r="12" gives 12 and an empty value
        // gives 0. The cap keeps a long run of digits from overflowing.
        long long value = 0;
        for (++i; i < tag.size() && std::isdigit(static_cast<unsigned char>(tag[i])); ++i) {
            value = std::min<long long>(value * 10 + (tag[i] - '0'), 1 << 30);
        }
        return static_cast<int>(value);
    }
    return std::nullopt;
}

// The sheet at position `activeTab`, counted from 0 over the sheet elements only. A missing or
// negative value means the first sheet; one past the last sheet gives nothing.
std::optional<SheetRef> active_sheet(const OoxmlPackage& package, const std::string& workbook_part,
                                     const pugi::xml_node& workbook)
{
    const int active = std::max(0, attribute(child(child(workbook, "bookViews"), "workbookView"), "activeTab").as_int(0));

    int index = 0;
    for (pugi::xml_node sheet = child(workbook, "sheets").first_child(); sheet; sheet = sheet.next_sibling()) {
        if (local_name(sheet) != "sheet") continue;
        if (index++ != active) continue;
        const Relationships rels = package.relationships(workbook_part);
        // The relationship id is the attribute with a prefix, whatever that prefix is.
        const auto rel = rels.find(std::string_view(prefixed_attribute(sheet, "id").value()));
        return SheetRef{sheet.attribute("name").value(), rel == rels.end() ? std::string() : rel->second.target};
    }
    return std::nullopt;
}

}  // namespace

// Works in two passes: the first collects the cells inside the window and the highest shared
// string they use, the second turns them into text. That way the shared strings are read only as
// far as needed, and only after the sheet itself.
std::optional<XlsxSheet> read_active_sheet(const std::filesystem::path& path, int max_rows, int max_cols)
{
    const OoxmlPackage package(path);
    const std::string workbook_part = package.main_part("xl/workbook.xml");
    const pugi::xml_document workbook_xml = package.xml(workbook_part);
    const pugi::xml_node workbook = child(workbook_xml, "workbook");
    if (!workbook) throw OfficeReadError("Libro Excel sin hoja de libro");
    const std::optional<SheetRef> ref = active_sheet(package, workbook_part, workbook);
    if (!ref) return std::nullopt;

    XlsxSheet sheet{ref->title, {}};
    // Rows come in order: reading stops at the first one past the window,
    // so a sheet of a million rows costs what its first rows cost.
    const auto past_window = [row_number = 0, max_rows](std::string_view tag) mutable {
        // A row without a number follows the one before it. The loop over the parsed rows below
        // counts by the same rule, and the two must agree or the window would end at a different
        // row.
        row_number = std::clamp(row_attribute(tag).value_or(row_number + 1), 0, 1 << 30);
        return row_number > max_rows;
    };
    // A sheet that is not a worksheet (a chart sheet) has no cells.
    const std::optional<pugi::xml_document> xml =
        ref->part.empty() ? std::nullopt : package.optional_xml_until(ref->part, "row", past_window);
    const pugi::xml_node data = xml ? child(child(*xml, "worksheet"), "sheetData") : pugi::xml_node();
    if (!data) return sheet;

    struct Cell {
        // `node` is a handle into the parsed sheet and owns nothing, so `xml` has to outlive the
        // list.
        int row, column;
        pugi::xml_node node;
    };
    std::vector<Cell> cells;  // inside the window
    int last_row = 0, last_col = 0, row_number = 0, last_shared = -1;
    for (pugi::xml_node row = data.first_child(); row; row = row.next_sibling()) {
        if (local_name(row) != "row") continue;
        // Lets a superseded request leave a long sheet between two rows by throwing Cancelled.
        cancellation_point();
        row_number = std::clamp(row.attribute("r").as_int(row_number + 1), 0, 1 << 30);
        int col_number = 0;
        for (pugi::xml_node cell = row.first_child(); cell; cell = cell.next_sibling()) {
            if (local_name(cell) != "c") continue;
            const auto [col, r] = parse_reference(cell.attribute("r").value());
            // A cell without a reference sits right after the one before it: after "C5" it is
            // column 4. The column is therefore at least 1.
            col_number = col > 0 ? col : col_number + 1;
            const int at_row = r > 0 ? r : row_number;
            // Cells with neither a value nor an inline string, such as blank formatted ones, do
            // not widen the table. They are skipped only after the column was counted, so the next
            // cell without a reference still lands in its place.
            if (at_row < 1 || (!child(cell, "v") && !child(cell, "is"))) continue;
            // The extent also counts cells outside the window; it is cut to the window once the
            // loop is done.
            last_row = std::max(last_row, at_row);
            last_col = std::max(last_col, col_number);
            if (at_row <= max_rows && col_number <= max_cols) {
                cells.push_back({at_row, col_number, cell});
                if (std::string_view(cell.attribute("t").value()) == "s") {
                    last_shared = std::max(last_shared, child(cell, "v").text().as_int(-1));
                }
            }
        }
    }
    const std::vector<std::string> shared = read_shared_strings(package, workbook_part, last_shared);
    const NumberFormats formats = read_number_formats(package, workbook_part, workbook);
    // With values down to row 30 and `max_rows` 50 the table has 30 rows; without values it has
    // none. Each collected cell lies within both limits, so its place below exists.
    const int rows = std::min(last_row, max_rows);
    const int cols = std::min(last_col, max_cols);
    sheet.rows.assign(static_cast<std::size_t>(rows), std::vector<std::string>(static_cast<std::size_t>(cols)));
    for (const Cell& cell : cells) {
        // References count from 1 and the table from 0. When two cells claim one place the later
        // one stays.
        sheet.rows[static_cast<std::size_t>(cell.row - 1)][static_cast<std::size_t>(cell.column - 1)] =
            cell_value(cell.node, shared, formats);
    }
    return sheet;
}

}  // namespace tarnfold::office
