// Conversions between paths, UTF-8 text and QString.
#pragma once

#include <QString>

#include <filesystem>
#include <string>
#include <string_view>

namespace tarnfold {

// A path as UTF-8 text (std::filesystem::path::u8string gives char8_t in C++20).
inline std::string path_to_utf8(const std::filesystem::path& p)
{
    const auto s = p.u8string();
    return std::string(s.begin(), s.end());
}

inline std::filesystem::path utf8_to_path(std::string_view text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline QString qstr(const std::filesystem::path& p)
{
    return QString::fromStdString(path_to_utf8(p));
}

inline QString qstr(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline QString qstr(const std::string& text)
{
    return qstr(std::string_view(text));
}

inline QString qstr(const char* text)
{
    return qstr(std::string_view(text));
}

}  // namespace tarnfold
