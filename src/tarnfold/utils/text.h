// SPDX-License-Identifier: AGPL-3.0-or-later
// Conversions between paths, UTF-8 text and QString.
#pragma once

#include <QFile>
#include <QString>

#include <filesystem>
#include <string>
#include <string_view>

namespace tarnfold {

// A path as valid UTF-8 text, for showing and announcing it. Names that are
// not valid UTF-8 on disk (a Latin-1 "caf\xe9.txt") get U+FFFD in place of
// each bad sequence; open files through the path itself, never through this.
inline std::string path_to_utf8(const std::filesystem::path& p)
{
#ifdef _WIN32
    return QString::fromStdWString(p.native()).toStdString();
#else
    const std::string& bytes = p.native();
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toStdString();
#endif
}

// A path Qt handed over (a dialog's choice, a dropped URL, the home folder),
// encoded back the way Qt decoded it.
inline std::filesystem::path path_from_qstring(const QString& text)
{
#ifdef _WIN32
    return std::filesystem::path(text.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(text).toStdString());
#endif
}

// A path as Qt spells it, byte for byte the same file: the inverse of
// path_from_qstring, for handing a path to Qt (a URL, the clipboard).
inline QString path_to_qstring(const std::filesystem::path& path)
{
#ifdef _WIN32
    return QString::fromStdWString(path.native());
#else
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
#endif
}

// Whether `text` starts with the UTF-8 byte-order mark.
inline bool starts_with_utf8_bom(std::string_view text)
{
    return text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
           static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF;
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
