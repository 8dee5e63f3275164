// The outcome of one preview request, handed from the preview service to
// the panel that shows it.
#pragma once

#include <QImage>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tarnfold/models/file_item.h"

namespace tarnfold {

// Besides the file kinds "pdf" ... "zip" (file_item.h):
inline constexpr const char* KIND_UNSUPPORTED = "unsupported";
inline constexpr const char* KIND_ERROR = "error";

// Internal texts; the panel maps them to localisation keys.
inline constexpr const char* UNAVAILABLE = "Vista previa no disponible";
inline constexpr const char* SOFT_ERROR = "No se pudo generar la vista previa.";
inline constexpr const char* EMPTY_DOCUMENT_TEXT = "(Documento sin texto)";
inline constexpr const char* EMPTY_SLIDE_TEXT = "(Diapositiva sin texto)";

using PreviewTable = std::vector<std::vector<std::string>>;

struct PreviewResult {
    int request_id = 0;
    std::filesystem::path path;  // as the caller gave it, not resolved; empty when absent
    std::string kind;
    int page_count = 1;        // PDF only
    int page_index = 0;        // PDF only, from 0
    double zoom = 1.0;         // PDF only: raster scale used
    double page_width = 0.0;   // PDF: points, unscaled; other kinds with an image: pixels
    double page_height = 0.0;
    // RGB; null when absent. Never modified once made, so results copied
    // from one cache entry share its pixels.
    QImage image;
    std::optional<std::string> text;   // Word, PowerPoint
    std::optional<PreviewTable> table;  // Excel
    std::vector<std::string> zip_names;
    std::optional<std::string> message;  // kinds "unsupported" and "error"
};

}  // namespace tarnfold
