// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/preview/office/docx_reader.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>

#include "tarnfold/preview/office/ooxml_package.h"

namespace tarnfold::office {

namespace {

// Word stores the names of its built-in styles in lower case ("heading 1")
// and shows them capitalised; the renderer compares shown names.
std::string shown_style_name(std::string name)
{
    // The space ending "heading " limits the match to names such as "heading 1"; a style called
    // "headings" stays as it is. The other entries match any name that begins with them.
    static const char* const builtin[] = {"caption", "footer", "header", "heading "};
    for (const char* prefix : builtin) {
        const std::string_view p(prefix);
        if (name.compare(0, p.size(), p) == 0) {
            // The cast to unsigned char matters for UTF-8 names: toupper is undefined for negative
            // values.
            name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
            break;
        }
    }
    return name;
}

// Lookup from style id to name, filled once per document. The transparent comparator lets name_of
// search with a string_view without building a string.
struct Styles {
    std::map<std::string, std::string, std::less<>> paragraph_names;  // style id -> shown name
    // Stays empty when no paragraph style is marked as default; paragraphs without a known style
    // then have an empty style name.
    std::string default_paragraph;

    std::string name_of(std::string_view id) const
    {
        const auto it = paragraph_names.find(id);
        return it == paragraph_names.end() ? default_paragraph : it->second;
    }
};

// Prefers the styles part the document points to and falls back to the usual path. Without such a
// part the result is empty and reading goes on, since styles are not needed for the text.
Styles read_styles(const OoxmlPackage& package, const std::string& document_part)
{
    Styles styles;
    const std::string part = package.related_part(document_part, REL_STYLES).value_or("word/styles.xml");
    const std::optional<pugi::xml_document> xml = package.optional_xml(part);
    if (!xml) return styles;
    const pugi::xml_node root = child(*xml, "styles");
    for (pugi::xml_node style = root.first_child(); style; style = style.next_sibling()) {
        // Character, table and other styles are skipped, so an id that belongs to one of them
        // resolves to the default paragraph style.
        if (local_name(style) != "style" || std::string_view(attribute(style, "type").value()) != "paragraph") continue;
        const std::string name = shown_style_name(attribute(child(style, "name"), "val").value());
        // If an id occurs twice, the later name replaces the earlier one. The default works the
        // other way round: the first non-empty name marked as default stays.
        styles.paragraph_names[attribute(style, "styleId").value()] = name;
        const std::string_view is_default = attribute(style, "default").value();
        if ((is_default == "1" || is_default == "true") && styles.default_paragraph.empty()) {
            styles.default_paragraph = name;
        }
    }
    return styles;
}

// The text of one run, as Word shows it.
void append_run_text(const pugi::xml_node& run, std::string& out)
{
    // Children not listed here add nothing, which keeps deleted text (delText) and field
    // instructions out of the result.
    for (pugi::xml_node c = run.first_child(); c; c = c.next_sibling()) {
        const std::string_view name = local_name(c);
        if (name == "t") {
            out += c.text().get();
        } else if (name == "tab") {
            out += '\t';
        } else if (name == "br" || name == "cr") {
            out += '\n';
        } else if (name == "noBreakHyphen") {
            out += '-';
        }
    }
}

// Runs directly in the paragraph and in the inline wrappers that hold
// visible text (links, tracked insertions, simple fields, smart tags).
// Walked with an explicit stack: nesting depth is up to the file.
std::string paragraph_text(const pugi::xml_node& paragraph)
{
    std::string out;
    std::vector<pugi::xml_node> stack;
    // Pushed last to first so that they are popped in document order: children A, B, C go on as C,
    // B, A and A comes off first.
    for (pugi::xml_node c = paragraph.last_child(); c; c = c.previous_sibling()) stack.push_back(c);
    while (!stack.empty()) {
        const pugi::xml_node node = stack.back();
        stack.pop_back();
        const std::string_view name = local_name(node);
        if (name == "r") {
            append_run_text(node, out);
        } else if (name == "hyperlink" || name == "ins" || name == "fldSimple" || name == "smartTag") {
            // A wrapper's children land on top of the stack, so they are read before whatever
            // follows the wrapper. Elements of other names are dropped with everything inside
            // them, tracked deletions included.
            for (pugi::xml_node c = node.last_child(); c; c = c.previous_sibling()) stack.push_back(c);
        }
    }
    return out;
}

DocxParagraph read_paragraph(const pugi::xml_node& p, const Styles& styles)
{
    DocxParagraph paragraph;
    paragraph.text = paragraph_text(p);
    const pugi::xml_node properties = child(p, "pPr");
    const pugi::xml_node style = child(properties, "pStyle");
    // Both a missing pStyle and an id that name_of does not know end at the default style.
    paragraph.style_name = style ? styles.name_of(attribute(style, "val").value()) : styles.default_paragraph;
    paragraph.centered = std::string_view(attribute(child(properties, "jc"), "val").value()) == "center";
    return paragraph;
}

// Only direct paragraphs count, so the text of a table nested in the cell is left out.
std::string cell_text(const pugi::xml_node& cell)
{
    std::string out;
    bool first = true;
    for (pugi::xml_node p = cell.first_child(); p; p = p.next_sibling()) {
        if (local_name(p) != "p") continue;
        // Tested with a flag rather than by whether out is empty, so an empty first paragraph
        // still yields its line break.
        if (!first) out += '\n';
        out += paragraph_text(p);
        first = false;
    }
    return out;
}

// Expands spans and merges so that a row's index is the grid column. The grid is counted before
// the rows because it limits how far a span may reach.
DocxTable read_table(const pugi::xml_node& tbl)
{
    DocxTable table;
    for (pugi::xml_node col = child(tbl, "tblGrid").first_child(); col; col = col.next_sibling()) {
        if (local_name(col) == "gridCol") ++table.grid_columns;
    }
    std::vector<std::string> above;  // texts of the previous row, by grid column
    for (pugi::xml_node tr = tbl.first_child(); tr; tr = tr.next_sibling()) {
        if (local_name(tr) != "tr") continue;
        std::vector<std::string> row;
        for (pugi::xml_node tc = tr.first_child(); tc; tc = tc.next_sibling()) {
            if (local_name(tc) != "tc") continue;
            const pugi::xml_node properties = child(tc, "tcPr");
            // A missing, zero or negative span counts as one column.
            const int span = std::max(1, attribute(child(properties, "gridSpan"), "val").as_int(1));
            const pugi::xml_node merge = child(properties, "vMerge");
            // A vMerge without a value means "continue", so everything except "restart" is taken
            // as a continuation.
            const bool continues = merge && std::string_view(attribute(merge, "val").value()) != "restart";
            // Earlier spans have already been pushed once per column, so the row's size is this
            // cell's grid column.
            const std::size_t column = row.size();
            // The row above holds resolved texts, so a merge over three rows hands "A" from the
            // first to the second and on to the third. With nothing above at this column, the
            // cell's own text is used.
            std::string text = continues && column < above.size() ? above[column] : cell_text(tc);
            // A span wider than the grid is the file's mistake; it cannot add columns.
            const int repeat = std::min(span, std::max(1, table.grid_columns - static_cast<int>(column)));
            // With 4 grid columns, a span of 5 starting at column 2 is cut to 2 copies. A cell
            // beyond the grid, or in a table without one, still gets one.
            for (int i = 0; i < repeat; ++i) row.push_back(text);
        }
        // Copied before the move below, which would leave nothing for the next row to continue
        // from.
        above = row;
        table.rows.push_back(std::move(row));
    }
    return table;
}

}  // namespace

std::vector<std::string> DocxDocument::paragraph_texts() const
{
    std::vector<std::string> out;
    for (const DocxBlock& block : blocks) {
        // get_if gives null for a table, so table text is not part of the result.
        if (const auto* paragraph = std::get_if<DocxParagraph>(&block)) out.push_back(paragraph->text);
    }
    return out;
}

// The main part is located first because the styles part is found through its relations. A
// document without a body throws; an empty body gives a document without blocks.
DocxDocument read_docx(const std::filesystem::path& path)
{
    const OoxmlPackage package(path);
    const std::string part = package.main_part("word/document.xml");
    const pugi::xml_document xml = package.xml(part);
    const pugi::xml_node body = child(child(xml, "document"), "body");
    if (!body) throw OfficeReadError("Documento Word sin cuerpo");
    // Read before the body, since each paragraph's style id is turned into a name as the paragraph
    // is read.
    const Styles styles = read_styles(package, part);

    DocxDocument document;
    for (pugi::xml_node node = body.first_child(); node; node = node.next_sibling()) {
        const std::string_view name = local_name(node);
        if (name == "p") {
            document.blocks.emplace_back(read_paragraph(node, styles));
        } else if (name == "tbl") {
            document.blocks.emplace_back(read_table(node));
        }
    }
    return document;
}

}  // namespace tarnfold::office
