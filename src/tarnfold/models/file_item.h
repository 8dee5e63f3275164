#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace tarnfold {

inline constexpr const char* KIND_PDF = "pdf";
inline constexpr const char* KIND_IMAGE = "image";
inline constexpr const char* KIND_DOCX = "docx";
inline constexpr const char* KIND_XLSX = "xlsx";
inline constexpr const char* KIND_XLS = "xls";
inline constexpr const char* KIND_PPTX = "pptx";
inline constexpr const char* KIND_PPT = "ppt";
inline constexpr const char* KIND_ZIP = "zip";
inline constexpr const char* KIND_OTHER = "other";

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
    std::string kind;
    std::string type_label;

    static FileItem from_entry(const FileEntry& entry);
    FileEntry to_entry() const { return {path, name, size}; }
};

}  // namespace tarnfold
