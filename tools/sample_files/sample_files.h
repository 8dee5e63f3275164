// SPDX-License-Identifier: AGPL-3.0-or-later
// Sample documents written in memory or on disk: ZIP archives, Office
// packages around given XML, PDFs of text pages, photo-like pictures, and
// ZIPs whose headers lie. The tests, the benchmarks and the preview timing
// tool make their inputs with them.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSize>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tarnfold::samples {

using ZipParts = std::vector<std::pair<std::string, std::string>>;  // name, content

// Writes `parts` in order, Deflate-compressed.
void write_zip_parts(const std::filesystem::path& path, const ZipParts& parts);

// Namespaces and wrappers of the three formats.
std::string docx_paragraph(const std::string& text, const std::string& style_id = {}, bool centered = false);
// A table with `grid_columns` grid columns and rows of plain cell texts.
std::string docx_table(int grid_columns, const std::vector<std::vector<std::string>>& rows);
// A .docx whose body holds `body_xml`; `styles_xml` is the <w:styles> content
// (the default gives "Normal" as default paragraph style and the heading styles).
void write_docx(const std::filesystem::path& path, const std::string& body_xml);
void write_docx(const std::filesystem::path& path, const std::string& body_xml, const std::string& styles_xml);
// A document of plain paragraphs.
void write_docx_paragraphs(const std::filesystem::path& path, const std::vector<std::string>& paragraphs);

// A .xlsx whose active sheet (named `title`) has `sheet_data_xml` inside
// <sheetData>, with `shared` as shared strings and, when given,
// `styles_inner_xml` inside <styleSheet>. `shared_tail` is appended to the
// shared strings as it stands (a test may make it broken XML).
void write_xlsx(const std::filesystem::path& path, const std::string& title, const std::string& sheet_data_xml,
                const std::vector<std::string>& shared = {}, const std::string& styles_inner_xml = {},
                const std::string& shared_tail = {});
// A workbook with no sheet at all.
void write_xlsx_without_sheets(const std::filesystem::path& path);

// A .pptx with slides of the given <p:spTree> contents and the size in EMU
// (nothing for a presentation without slides). `background` is the first
// slide's <p:bg> element or empty.
struct PptxFixture {
    std::vector<std::string> slide_trees;
    std::int64_t width = 12192000;
    std::int64_t height = 6858000;
    std::string background;
    // Extra parts (pictures) and the first slide's extra relationships.
    ZipParts media;
    std::string slide_rels;
};
void write_pptx(const std::filesystem::path& path, const PptxFixture& fixture);
// A text shape at (x, y) with size (cx, cy) in EMU.
std::string pptx_text_shape(int id, const std::string& text, std::int64_t x, std::int64_t y, std::int64_t cx,
                            std::int64_t cy, const std::string& placeholder_type = {}, int run_size = 0);

// A PDF with one page of `width` x `height` points per text, each text
// written in Helvetica from the top, one line per "\n".
void write_pdf(const std::filesystem::path& path, const std::vector<std::string>& pages, int width = 612,
               int height = 792);

// A ZIP of one stored entry whose headers declare `declared_size` bytes
// while the data is `content` (ZIP64 fields when it does not fit 32 bits).
std::string zip_with_declared_size(const std::string& name, const std::string& content, std::uint64_t declared_size);
// A ZIP of one Deflate entry that expands to `expanded` zero bytes while
// its headers declare `declared_size`.
std::string zip_bomb(const std::string& name, std::uint64_t expanded, std::uint64_t declared_size);

// `image` in a file format ("PNG", "JPEG", "BMP", "WEBP").
QByteArray encode_image(const QImage& image, const char* format);
// A PNG of one colour.
QByteArray solid_png(QSize size, QColor colour);
// A 1 x 1 PNG whose header declares `width` x `height` (with a valid CRC).
QByteArray png_declaring(quint32 width, quint32 height);
// A photo-like JPEG: a diagonal gradient, with `patches` random squares that
// give the encoder some detail.
void write_photo(const std::filesystem::path& path, int width, int height, int patches = 0);

}  // namespace tarnfold::samples
