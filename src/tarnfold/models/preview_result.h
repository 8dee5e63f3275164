// SPDX-License-Identifier: AGPL-3.0-or-later
// The outcome of one preview request, handed from the preview service to
// the panel that shows it.
#pragma once

#include <QImage>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tarnfold/models/file_item.h"

namespace tarnfold {

// What a preview shows: the file kinds that have a preview of their own,
// plain text (its start, or a table of separated values), or a message when
// there is none (Unsupported) or making it failed (Error).
enum class PreviewKind { Pdf, Image, Docx, Xlsx, Xls, Pptx, Ppt, Zip, Text, Unsupported, Error };

// The kind by name: the file kind's name, "unsupported" or "error".
constexpr std::string_view preview_kind_name(PreviewKind kind)
{
    switch (kind) {
    case PreviewKind::Pdf:
        return file_kind_name(FileKind::Pdf);
    case PreviewKind::Image:
        return file_kind_name(FileKind::Image);
    case PreviewKind::Docx:
        return file_kind_name(FileKind::Docx);
    case PreviewKind::Xlsx:
        return file_kind_name(FileKind::Xlsx);
    case PreviewKind::Xls:
        return file_kind_name(FileKind::Xls);
    case PreviewKind::Pptx:
        return file_kind_name(FileKind::Pptx);
    case PreviewKind::Ppt:
        return file_kind_name(FileKind::Ppt);
    case PreviewKind::Zip:
        return file_kind_name(FileKind::Zip);
    case PreviewKind::Text:
        return "text";
    case PreviewKind::Unsupported:
        return "unsupported";
    case PreviewKind::Error:
        break;
    }
    return "error";
}

inline std::ostream& operator<<(std::ostream& out, PreviewKind kind) { return out << preview_kind_name(kind); }

// Internal texts; the panel maps them to localisation keys.
inline constexpr const char* UNAVAILABLE = "Vista previa no disponible";
inline constexpr const char* SOFT_ERROR = "No se pudo generar la vista previa.";
inline constexpr const char* PASSWORD_PROTECTED = "Documento protegido con contraseña";
inline constexpr const char* EMPTY_DOCUMENT_TEXT = "(Documento sin texto)";
inline constexpr const char* EMPTY_SLIDE_TEXT = "(Diapositiva sin texto)";

using PreviewTable = std::vector<std::vector<std::string>>;

struct PreviewResult {
    int request_id = 0;
    std::filesystem::path path;  // as the caller gave it, not resolved; empty when absent
    PreviewKind kind = PreviewKind::Unsupported;
    int page_count = 1;        // PDF only
    int page_index = 0;        // PDF only, from 0
    double zoom = 1.0;         // PDF only: raster scale used
    double page_width = 0.0;   // PDF: points, unscaled; other kinds with an image: pixels
    double page_height = 0.0;
    // RGB; null when absent. Never modified once made, so results copied
    // from one cache entry share its pixels.
    QImage image;
    std::optional<std::string> text;   // Word, PowerPoint, plain text
    std::optional<PreviewTable> table;  // Excel, separated values
    std::vector<std::string> zip_names;
    std::optional<std::string> message;  // kinds Unsupported and Error
};

}  // namespace tarnfold
