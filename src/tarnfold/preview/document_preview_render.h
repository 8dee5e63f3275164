// SPDX-License-Identifier: AGPL-3.0-or-later
// Pictures of Word, Excel and PowerPoint documents and of ZIP listings,
// drawn when the system gives no thumbnail. They approximate a document's
// look from a few properties; they are not layout engines. Called on the
// preview workers.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPoint>
#include <QString>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tarnfold/i18n.h"
#include "tarnfold/models/file_item.h"
#include "tarnfold/preview/office/docx_reader.h"
#include "tarnfold/preview/office/pptx_reader.h"
#include "tarnfold/preview/office/xlsx_reader.h"
#include "tarnfold/utils/zip_archive.h"

class QPainter;

namespace tarnfold {

inline constexpr std::int64_t EMU_PER_INCH = 914400;
inline constexpr int ZIP_VISIBLE = 16;

// Each reads the file and draws it as an RGB image; a file the reader cannot
// open or parse makes them throw.
QImage render_docx_preview(const std::filesystem::path& path);
QImage render_xlsx_preview(const std::filesystem::path& path);
QImage render_pptx_preview(const std::filesystem::path& path);
QImage render_zip_preview(const std::filesystem::path& path);

namespace detail {

// One text as drawn: for checks of the layout, which pixels alone make hard.
struct TextDraw {
    QString text;
    QPointF origin;  // left edge, top of the font's ascent
    int size;        // requested pixel size
    bool bold;
    QColor colour;
};
using TextLog = std::vector<TextDraw>;

// The same drawings from content already read (the preview service reads
// each file once); texts drawn are appended to `log` when given. Words of
// the drawing itself ("Name", "3 files") are in the language `locale`.
QImage render_docx_document(const office::DocxDocument& document, TextLog* log = nullptr);
// Draws the first 18 rows and 8 columns of `sheet`.
QImage render_xlsx_sheet(const std::optional<office::XlsxSheet>& sheet, TextLog* log = nullptr,
                         const std::string& locale = std::string(DEFAULT_LOCALE));
QImage render_pptx_presentation(const office::PptxPresentation& presentation, TextLog* log = nullptr,
                                const std::string& locale = std::string(DEFAULT_LOCALE));
QImage render_zip_listing(const std::string& archive_name, const std::vector<ZipEntryStat>& entries,
                          TextLog* log = nullptr, const std::string& locale = std::string(DEFAULT_LOCALE));

// The first font file of the lookup list that exists and loads, at `size`
// pixels; the text renderer's default font at its own size when none does.
QFont font(int size, bool bold = false);

// Bounds of the pixels a text draws for origin (0, 0): left, top, right
// (exclusive) and bottom (exclusive).
struct TextBox {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};
TextBox text_box(const QString& text, const QFont& font);

// Lines of at most `max_width` (by the right edge of their text box), split
// at white space; a word wider than that stays whole on its own line.
std::vector<QString> wrap(const QString& text, const QFont& font, int max_width);

// A canvas of (width + 48) x (height + 48) with a soft shadow and a white
// page whose top-left corner is `origin`.
struct Page {
    QImage image;
    QPoint origin;
};
Page new_page(int width, int height);

// 22 x 22 badges whose top-left corner is (x, y).
void draw_type_badge(QPainter& painter, int x, int y, FileKind kind);
void draw_folder_badge(QPainter& painter, int x, int y);

// The shape's first character size in pixels (points x 96 / 72, clamped to
// 11..42), or `fallback` when no paragraph or run sets one.
int pptx_font_size(const office::PptxShape& shape, int fallback);

// At most `max_chars` code points: a longer text keeps max_chars - 1 and
// gets "…".
QString truncate(const QString& text, int max_chars);

}  // namespace detail

}  // namespace tarnfold
