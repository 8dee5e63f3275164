// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

namespace tarnfold {

// What a file is, judged by its extension; picks its badge, type label and preview.
enum class FileKind { Pdf, Image, Docx, Xlsx, Xls, Pptx, Ppt, Zip, Other };

// The kind as the catalog keys spell it ("type.docx"): "pdf", "image",
// "docx", "xlsx", "xls", "pptx", "ppt", "zip", "other".
constexpr std::string_view file_kind_name(FileKind kind)
{
    switch (kind) {
    case FileKind::Pdf:
        return "pdf";
    case FileKind::Image:
        return "image";
    case FileKind::Docx:
        return "docx";
    case FileKind::Xlsx:
        return "xlsx";
    case FileKind::Xls:
        return "xls";
    case FileKind::Pptx:
        return "pptx";
    case FileKind::Ppt:
        return "ppt";
    case FileKind::Zip:
        return "zip";
    case FileKind::Other:
        break;
    }
    return "other";
}

inline std::ostream& operator<<(std::ostream& out, FileKind kind) { return out << file_kind_name(kind); }

// One listed file.
struct FileEntry {
    std::filesystem::path path;
    std::string name;
    std::int64_t size = 0;

    friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

// A listed file as the screens show it.
struct FileItem {
    std::filesystem::path path;
    std::string name;
    std::int64_t size = 0;
    double modified_at = 0.0;  // 0.0 when not available
    std::string extension;
    FileKind kind = FileKind::Other;
    std::string type_label;

    static FileItem from_entry(const FileEntry& entry);
    FileEntry to_entry() const { return {path, name, size}; }
};

}  // namespace tarnfold
