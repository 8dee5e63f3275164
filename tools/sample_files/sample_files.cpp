// SPDX-License-Identifier: AGPL-3.0-or-later
#include "sample_files.h"

#include <QBuffer>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <tuple>

namespace tarnfold::samples {

namespace {

// Builds small ZIP, Office, PDF and image fixtures from strings, byte by byte where a header must
// be controlled. The Office writers wrap the caller's XML in a minimal package of named parts and
// hand the list to write_zip_parts, which does the file work through libzip. ZIPs with a false
// size bypass libzip and come from single_entry_zip as bytes in memory. Plain text passes through
// escape, but parameters that hold XML go in as they stand, so a caller can also produce broken
// markup. No state is shared between calls.
constexpr const char* XML_HEAD = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
constexpr const char* W_NS = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";
constexpr const char* R_NS = R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
constexpr const char* A_NS = R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main")";
constexpr const char* P_NS = R"(xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main")";
constexpr const char* S_NS = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";
constexpr const char* REL_BASE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Works on one character at a time, so the ampersand of an entity it has just written is not
// escaped again. The apostrophe is left alone, which is why attributes built from escaped text
// must use double quotes.
std::string escape(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Each tuple is id, type and target, with the type being just the last word that follows REL_BASE.
// Nothing is escaped here, and extra is placed raw before the closing tag. With no entries and no
// extra the result is still a well-formed empty list.
std::string relationships(const std::vector<std::tuple<std::string, std::string, std::string>>& rels,
                          const std::string& extra = {})
{
    std::string xml = std::string(XML_HEAD) +
                      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    for (const auto& [id, type, target] : rels) {
        xml += "<Relationship Id=\"" + id + "\" Type=\"" + REL_BASE + type + "\" Target=\"" + target + "\"/>";
    }
    return xml + extra + "</Relationships>";
}

std::string content_types()
{
    // The readers do not look at it; it makes the fixtures real packages.
    return std::string(XML_HEAD) +
           R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
           R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
           R"(<Default Extension="xml" ContentType="application/xml"/><Default Extension="png" ContentType="image/png"/></Types>)";
}

// The root relationship is how a reader finds the main part, so main_part must equal the name
// under which the caller stores that part.
std::string package_rels(const std::string& main_part)
{
    return relationships({{"rId1", "officeDocument", main_part}});
}

// Writes the low byte first: 0x04034b50 in 4 bytes becomes 50 4B 03 04. Bits above the requested
// width are dropped without notice, so callers must choose a width that holds the value.
void put_le(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// One entry with the given method, sizes and data; the sizes need not match the data.
std::string single_entry_zip(const std::string& name, int method, const std::string& data, std::uint32_t crc,
                             std::uint64_t declared_size)
{
    // The limit shuts out 0xFFFFFFFF itself too, because in a 32-bit ZIP size field that value
    // means the real size is in a ZIP64 record, and none is written here.
    if (declared_size >= 0xFFFFFFFFull) throw std::invalid_argument("declared size must fit 32 bits");
    std::string out;
    // The local header takes 30 bytes before the name. Field order and widths are fixed by the ZIP
    // format, so a changed width shifts everything that follows.
    put_le(out, 0x04034b50, 4);
    put_le(out, 20, 2);
    put_le(out, 0, 2);
    put_le(out, static_cast<std::uint64_t>(method), 2);
    put_le(out, 0, 4);  // time, date
    put_le(out, crc, 4);
    // The compressed size is the true one, so a reader can still find the end of the data; only
    // the uncompressed size after it comes from the caller.
    put_le(out, data.size(), 4);
    put_le(out, declared_size, 4);
    put_le(out, name.size(), 2);
    put_le(out, 0, 2);
    out += name;
    out += data;

    // The directory starts after header, name and data: a 5-byte name with 10 bytes of data puts
    // it at 30 + 5 + 10 = 45.
    const std::size_t directory = out.size();
    put_le(out, 0x02014b50, 4);
    put_le(out, 20, 2);
    put_le(out, 20, 2);
    put_le(out, 0, 2);
    put_le(out, static_cast<std::uint64_t>(method), 2);
    put_le(out, 0, 4);
    // CRC, sizes and method repeat the local header's values, so the two headers agree with each
    // other even when the declared size is false.
    put_le(out, crc, 4);
    put_le(out, data.size(), 4);
    put_le(out, declared_size, 4);
    put_le(out, name.size(), 2);
    put_le(out, 0, 2);   // extra
    put_le(out, 0, 2);   // comment
    put_le(out, 0, 2);   // disk
    put_le(out, 0, 2);   // internal attributes
    put_le(out, 0, 4);   // external attributes
    put_le(out, 0, 4);   // local header offset
    out += name;
    // Must be taken before the end record is appended, as that record is not part of the
    // directory. A 5-byte name gives 46 + 5 = 51.
    const std::size_t directory_size = out.size() - directory;

    put_le(out, 0x06054b50, 4);
    // Two 2-byte disk numbers written as one zero. The two ones after it are the entry counts for
    // this disk and for the whole archive.
    put_le(out, 0, 4);
    put_le(out, 1, 2);
    put_le(out, 1, 2);
    put_le(out, directory_size, 4);
    put_le(out, directory, 4);
    put_le(out, 0, 2);
    return out;
}

}  // namespace

// An existing file at the path is replaced. Every failure throws std::runtime_error after the
// archive handle is released, and a part name that occurs twice is such a failure, because no
// overwrite flag is passed to zip_file_add.
void write_zip_parts(const std::filesystem::path& path, const ZipParts& parts)
{
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive) throw std::runtime_error("zip_open failed");
    for (const auto& [name, content] : parts) {
        // libzip reads the buffers when the archive is closed, while `parts` still holds them.
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        // Once zip_file_add succeeds the archive owns the source; on failure it is still ours and
        // must be freed. zip_source_free accepts null, so one branch serves both failures.
        if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error("zip_file_add failed: " + name);
        }
    }
    // A failed zip_close leaves the handle open, so it has to be discarded here or it would leak.
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        throw std::runtime_error("zip_close failed");
    }
}

// The properties element is written only when it has content, with the style before the alignment
// as the schema orders them. The text is escaped, the style id is not.
std::string docx_paragraph(const std::string& text, const std::string& style_id, bool centered)
{
    std::string xml = "<w:p>";
    if (!style_id.empty() || centered) {
        xml += "<w:pPr>";
        if (!style_id.empty()) xml += "<w:pStyle w:val=\"" + style_id + "\"/>";
        if (centered) xml += "<w:jc w:val=\"center\"/>";
        xml += "</w:pPr>";
    }
    // Empty text gives a paragraph without a run. The preserve attribute keeps leading and
    // trailing spaces, which a reader may otherwise strip.
    if (!text.empty()) xml += "<w:r><w:t xml:space=\"preserve\">" + escape(text) + "</w:t></w:r>";
    return xml + "</w:p>";
}

// The grid is not checked against the rows, so a table may declare 3 columns and hold rows of 2 or
// 5 cells. Each cell holds one paragraph, even when its text is empty.
std::string docx_table(int grid_columns, const std::vector<std::vector<std::string>>& rows)
{
    std::string xml = "<w:tbl><w:tblGrid>";
    for (int i = 0; i < grid_columns; ++i) xml += "<w:gridCol w:w=\"1000\"/>";
    xml += "</w:tblGrid>";
    for (const auto& row : rows) {
        xml += "<w:tr>";
        for (const std::string& cell : row) xml += "<w:tc>" + docx_paragraph(cell) + "</w:tc>";
        xml += "</w:tr>";
    }
    return xml + "</w:tbl>";
}

// The relationship target is relative to the word folder, so "styles.xml" means word/styles.xml.
// The section element is appended after body_xml because it has to be the last child of the body.
void write_docx(const std::filesystem::path& path, const std::string& body_xml, const std::string& styles_xml)
{
    write_zip_parts(path, {
                              {"[Content_Types].xml", content_types()},
                              {"_rels/.rels", package_rels("word/document.xml")},
                              {"word/_rels/document.xml.rels", relationships({{"rId1", "styles", "styles.xml"}})},
                              {"word/document.xml", std::string(XML_HEAD) + "<w:document " + W_NS + "><w:body>" +
                                                        body_xml + "<w:sectPr/></w:body></w:document>"},
                              {"word/styles.xml",
                               std::string(XML_HEAD) + "<w:styles " + W_NS + ">" + styles_xml + "</w:styles>"},
                          });
}

void write_docx(const std::filesystem::path& path, const std::string& body_xml)
{
    // The id is what a paragraph refers to and the name is what identifies a built-in style, hence
    // "Heading1" beside "heading 1". One style alone may carry the default mark.
    const auto style = [](const char* id, const char* name, bool is_default = false) {
        return std::string("<w:style w:type=\"paragraph\"") + (is_default ? " w:default=\"1\"" : "") +
               " w:styleId=\"" + id + "\"><w:name w:val=\"" + name + "\"/></w:style>";
    };
    write_docx(path, body_xml,
               style("Normal", "Normal", true) + style("Title", "Title") + style("Heading1", "heading 1") +
                   style("Heading2", "heading 2"));
}

void write_docx_paragraphs(const std::filesystem::path& path, const std::vector<std::string>& paragraphs)
{
    std::string body;
    for (const std::string& text : paragraphs) body += docx_paragraph(text);
    write_docx(path, body);
}

void write_xlsx(const std::filesystem::path& path, const std::string& title, const std::string& sheet_data_xml,
                const std::vector<std::string>& shared, const std::string& styles_inner_xml,
                const std::string& shared_tail)
{
    std::string strings = std::string(XML_HEAD) + "<sst " + S_NS + ">";
    // A cell refers to a shared string by its zero-based position, so the order of this list must
    // match the indices used in sheet_data_xml.
    for (const std::string& s : shared) strings += "<si><t>" + escape(s) + "</t></si>";
    strings += shared_tail + "</sst>";
    ZipParts parts{
                              {"[Content_Types].xml", content_types()},
                              {"_rels/.rels", package_rels("xl/workbook.xml")},
                              {"xl/workbook.xml", std::string(XML_HEAD) + "<workbook " + S_NS + " " + R_NS +
                                                      "><bookViews><workbookView activeTab=\"0\"/></bookViews>"
                                                      "<sheets><sheet name=\"" + escape(title) +
                                                      "\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
                              {"xl/_rels/workbook.xml.rels", relationships({{"rId1", "worksheet", "worksheets/sheet1.xml"},
                                                                            {"rId2", "sharedStrings", "sharedStrings.xml"}})},
                              {"xl/worksheets/sheet1.xml", std::string(XML_HEAD) + "<worksheet " + S_NS +
                                                               "><sheetData>" + sheet_data_xml +
                                                               "</sheetData></worksheet>"},
                              {"xl/sharedStrings.xml", strings},
                          };
    // A styles part is found through the workbook's relationships, so that part is rebuilt with a
    // third entry. rId1 has to stay the worksheet, since the workbook XML names it.
    if (!styles_inner_xml.empty()) {
        for (auto& [name, content] : parts) {
            if (name != "xl/_rels/workbook.xml.rels") continue;
            content = relationships({{"rId1", "worksheet", "worksheets/sheet1.xml"},
                                     {"rId2", "sharedStrings", "sharedStrings.xml"},
                                     {"rId3", "styles", "styles.xml"}});
        }
        // Appended after the loop, because growing the vector inside it would invalidate the
        // iterators.
        parts.emplace_back("xl/styles.xml",
                           std::string(XML_HEAD) + "<styleSheet " + S_NS + ">" + styles_inner_xml + "</styleSheet>");
    }
    write_zip_parts(path, parts);
}

// With no sheet element there is no relationship id to resolve, so the package does without a
// workbook relationships part.
void write_xlsx_without_sheets(const std::filesystem::path& path)
{
    write_zip_parts(path, {
                              {"[Content_Types].xml", content_types()},
                              {"_rels/.rels", package_rels("xl/workbook.xml")},
                              {"xl/workbook.xml", std::string(XML_HEAD) + "<workbook " + S_NS + "><sheets/></workbook>"},
                          });
}

// Position and size go out unchecked. The id should be unique on its slide and not 1, which
// write_pptx gives to the root group.
std::string pptx_text_shape(int id, const std::string& text, std::int64_t x, std::int64_t y, std::int64_t cx,
                            std::int64_t cy, const std::string& placeholder_type, int run_size)
{
    std::string xml = "<p:sp><p:nvSpPr><p:cNvPr id=\"" + std::to_string(id) + "\" name=\"Shape " +
                      std::to_string(id) + "\"/><p:cNvSpPr/><p:nvPr>";
    if (!placeholder_type.empty()) xml += "<p:ph type=\"" + placeholder_type + "\"/>";
    xml += "</p:nvPr></p:nvSpPr><p:spPr><a:xfrm><a:off x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
           "\"/><a:ext cx=\"" + std::to_string(cx) + "\" cy=\"" + std::to_string(cy) +
           "\"/></a:xfrm></p:spPr><p:txBody><a:bodyPr/>";
    // Each line becomes a paragraph of its own. A newline at the end adds none: "a\nb\n" gives two
    // paragraphs, as "a\nb" does.
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        xml += "<a:p><a:r><a:rPr lang=\"en-US\"";
        // The size attribute counts hundredths of a point, so 1800 means 18 pt. At 0 it is left
        // out and the size is inherited.
        if (run_size > 0) xml += " sz=\"" + std::to_string(run_size) + "\"";
        xml += "/><a:t>" + escape(line) + "</a:t></a:r></a:p>";
    }
    // The loop yields nothing for empty text, but a text body must hold at least one paragraph.
    if (text.empty()) xml += "<a:p/>";
    return xml + "</p:txBody></p:sp>";
}

void write_pptx(const std::filesystem::path& path, const PptxFixture& fixture)
{
    ZipParts parts{{"[Content_Types].xml", content_types()}, {"_rels/.rels", package_rels("ppt/presentation.xml")}};
    std::string ids;
    std::vector<std::tuple<std::string, std::string, std::string>> rels;
    for (std::size_t i = 0; i < fixture.slide_trees.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        // Slide i gets part number i + 1, relationship i + 2 and slide id 256 + i, the lowest
        // slide id the format allows being 256. The first slide is thus slide1.xml with rId2 and
        // id 256. The relationship id here and in the next statement must stay equal.
        ids += "<p:sldId id=\"" + std::to_string(256 + i) + "\" r:id=\"rId" + std::to_string(i + 2) + "\"/>";
        rels.emplace_back("rId" + std::to_string(i + 2), "slide", "slides/slide" + n + ".xml");
        const std::string background = i == 0 ? fixture.background : std::string();
        parts.emplace_back("ppt/slides/slide" + n + ".xml",
                           std::string(XML_HEAD) + "<p:sld " + A_NS + " " + R_NS + " " + P_NS + "><p:cSld>" +
                               background +
                               "<p:spTree><p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/>"
                               "</p:nvGrpSpPr><p:grpSpPr/>" +
                               fixture.slide_trees[i] + "</p:spTree></p:cSld></p:sld>");
        // The first slide gets its relationships part even when slide_rels is empty; later slides
        // get none, so their XML cannot refer to pictures.
        if (i == 0) parts.emplace_back("ppt/slides/_rels/slide1.xml.rels", relationships({}, fixture.slide_rels));
    }
    parts.emplace_back("ppt/presentation.xml", std::string(XML_HEAD) + "<p:presentation " + A_NS + " " + R_NS + " " +
                                                   P_NS + "><p:sldIdLst>" + ids + "</p:sldIdLst><p:sldSz cx=\"" +
                                                   std::to_string(fixture.width) + "\" cy=\"" +
                                                   std::to_string(fixture.height) + "\"/></p:presentation>");
    parts.emplace_back("ppt/_rels/presentation.xml.rels", relationships(rels));
    // Media names are full part names within the package. One that repeats a name added above
    // makes write_zip_parts throw.
    for (const auto& part : fixture.media) parts.push_back(part);
    write_zip_parts(path, parts);
}

void write_pdf(const std::filesystem::path& path, const std::vector<std::string>& pages, int width, int height)
{
    std::vector<std::string> objects;  // object n is objects[n - 1]
    // The font is the third object pushed, so this number must follow any change to the pushes
    // below. The same goes for the fixed references to objects 1 and 2.
    const int font = 3;
    std::string kids;
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    // Holds number 2 for the page tree, whose list of pages is not known until all of them are
    // written.
    objects.push_back("");  // the page tree, filled below
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (const std::string& text : pages) {
        std::string escaped;
        for (const char c : text) {
            // Parentheses and backslashes would end or alter a PDF string, so they get a
            // backslash. Newlines stay as they are and split the text afterwards.
            if (c == '(' || c == ')' || c == '\\') escaped += '\\';
            escaped += c;
        }
        // One line per "\n", 22 points apart.
        std::string stream = "BT /F1 18 Tf 22 TL 72 " + std::to_string(height - 72) + " Td";
        // Runs at least once, so an empty text still shows one empty string. "a\n" gives two
        // lines, the second empty. After the last line start becomes npos, which ends the loop.
        std::size_t start = 0;
        do {
            const std::size_t end = escaped.find('\n', start);
            stream += " (" + escaped.substr(start, end == std::string::npos ? std::string::npos : end - start) + ") Tj T*";
            start = end == std::string::npos ? end : end + 1;
        } while (start != std::string::npos);
        stream += " ET";
        // The length counts the stream's bytes alone, without the line break before endstream.
        objects.push_back("<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream");
        // Object numbers equal the vector's size just after a push. The first page has its stream
        // in object 4 and its page in 5, the second in 6 and 7, so the page list reads 5 and 7.
        const int content = static_cast<int>(objects.size());
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(width) + " " +
                          std::to_string(height) + "] /Resources << /Font << /F1 " + std::to_string(font) +
                          " 0 R >> >> /Contents " + std::to_string(content) + " 0 R >>");
        kids += std::to_string(objects.size()) + " 0 R ";
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";

    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is written, since the table must point at its first byte. The
        // first offset is 9, the length of the header line.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    // The count includes the free entry 0: five objects give "0 6". The size in the trailer
    // follows the same rule.
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t offset : offsets) {
        char line[32];
        // Every table entry must be exactly 20 bytes, and the space before the newline is part of
        // that. Readers compute an entry's place from this length.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    // Binary mode keeps newlines from being translated, which would shift the offsets recorded
    // above.
    std::ofstream(path, std::ios::binary) << out;
}

std::string zip_with_declared_size(const std::string& name, const std::string& content, std::uint64_t declared_size)
{
    // The checksum is that of the real content, so the declared size is the one value in the
    // headers that can be false.
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
    return single_entry_zip(name, 0, content, crc, declared_size);
}

std::string zip_bomb(const std::string& name, std::uint64_t expanded, std::uint64_t declared_size)
{
    z_stream stream{};
    // Negative window bits select raw Deflate without the zlib header and trailer, which is what a
    // ZIP entry holds.
    deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    // One block of 1 MiB is fed again and again, so the expanded data is never in memory as a
    // whole.
    const std::string zeros(1 << 20, '\0');
    std::string compressed;
    char buffer[1 << 16];
    std::uint32_t crc = 0;
    std::uint64_t left = expanded;
    // With 2.5 MiB the chunks are 1, 1 and 0.5 MiB, the last one sent with Z_FINISH. An expanded
    // size of 0 still makes one pass with an empty chunk, which is needed to finish the stream.
    do {
        const auto chunk = static_cast<uInt>(std::min<std::uint64_t>(left, zeros.size()));
        crc = static_cast<std::uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()), chunk));
        left -= chunk;
        // The cast drops const for zlib's interface; deflate reads its input and does not write to
        // it.
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        stream.avail_in = chunk;
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        // A full output buffer means deflate may have more to give, so it is called again until
        // some room is left. Moving on sooner would lose output or input.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            compressed.append(buffer, sizeof buffer - stream.avail_out);
        } while (stream.avail_out == 0);
    } while (left > 0);
    deflateEnd(&stream);
    return single_entry_zip(name, 8, compressed, crc, declared_size);
}

// The QBuffer writes into bytes and must be open for writing before the image is saved to it.
QByteArray encode_image(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QByteArray solid_png(QSize size, QColor colour)
{
    // This format has no alpha channel, so a transparent colour does not give a transparent
    // picture.
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return encode_image(image, "PNG");
}

QByteArray png_declaring(quint32 width, quint32 height)
{
    // Starts from a real picture and changes its header alone, so the pixel data remains that of a
    // single white pixel.
    QByteArray png = solid_png({1, 1}, Qt::white);
    // IHDR: type at bytes 12..15, width and height at 16..23, its CRC after the 13 data bytes.
    const auto put = [&](int at, quint32 value) {
        // PNG numbers are stored high byte first: 300 becomes 00 00 01 2C.
        for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
    };
    put(16, width);
    put(20, height);
    // Must come after both sizes are in place. The checksum covers the 4 type bytes and 13 data
    // bytes from offset 12, hence 17 bytes, and is stored right behind them at 12 + 17 = 29.
    put(29, static_cast<quint32>(crc32(0, reinterpret_cast<const Bytef*>(png.constData() + 12), 17)));
    return png;
}

void write_photo(const std::filesystem::path& path, int width, int height, int patches)
{
    QImage photo(width, height, QImage::Format_RGB32);
    QPainter painter(&photo);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor("#2F80ED"));
    gradient.setColorAt(1, QColor("#E67E22"));
    // Covers every pixel, which matters because a new QImage of a given size holds undefined data.
    painter.fillRect(photo.rect(), gradient);
    QRandomGenerator random(20261215);  // the same photo on every run, for comparable timings
    for (int i = 0; i < patches; ++i) {
        // Only the top left corner is kept inside the picture; a 40 x 40 patch near the right or
        // bottom edge is clipped. Later patches paint over earlier ones.
        painter.fillRect(random.bounded(width), random.bounded(height), 40, 40,
                         QColor::fromRgb(random.generate() | 0xFF000000u));
    }
    // Ends painting before the image is saved, so that the picture is complete and no painter is
    // active on it.
    painter.end();
    photo.save(QString::fromStdString(path.string()), "JPEG", 90);
}

}  // namespace tarnfold::samples
