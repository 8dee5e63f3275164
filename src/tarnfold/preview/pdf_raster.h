// SPDX-License-Identifier: AGPL-3.0-or-later
// One PDF page as an RGB image, through MuPDF. Each calling thread gets its
// own MuPDF context, so two workers may rasterise at the same time.
#pragma once

#include <QImage>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>

namespace tarnfold {

inline constexpr double PDF_MIN_ZOOM = 0.2;
inline constexpr double PDF_MAX_ZOOM = 3.0;
// A page whose raster at the asked scale would exceed this is drawn at the
// largest scale that fits (A0 at 1.5 still fits; a hostile 200-inch page not).
inline constexpr std::int64_t MAX_PDF_RASTER_PIXELS = 40'000'000;
// What one thread's MuPDF context may allocate; a file that needs more fails.
inline constexpr std::size_t MAX_PDF_MEMORY = 512u << 20;

struct PdfPage {
    int page_count = 0;
    int page_index = 0;  // the asked page clamped into the document
    double scale = 1.0;  // the scale used
    double width = 0.0;  // page size in points, unscaled
    double height = 0.0;
    QImage image;        // RGB888
};

// A document that cannot be read without its password.
class PdfLockedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The page `page` (clamped into the document) at `zoom` (clamped into
// PDF_MIN_ZOOM .. PDF_MAX_ZOOM), or nothing when the document has no pages.
// Throws PdfLockedError for a document that needs a password, and
// std::runtime_error when MuPDF cannot open or draw it. The document is
// closed on every path.
std::optional<PdfPage> rasterize_pdf_page(const std::filesystem::path& path, int page, double zoom);

}  // namespace tarnfold
