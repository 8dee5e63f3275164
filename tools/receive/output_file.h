// SPDX-License-Identifier: AGPL-3.0-or-later
// Putting the received file into the output folder: a safe name, never
// over an existing file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pollenwick_receive {

// Longest file name most file systems take, in bytes.
inline constexpr std::size_t MAX_NAME_BYTES = 255;

struct SafeName {
    std::string name;
    bool replaced = false;  // differs from the announced name
};

// A base name that stays inside the folder and shows what it is: the last
// part after any '/' or '\', control characters and bytes that are not
// UTF-8 made '_', bidirectional controls removed, a leading dot made '_' so
// the file is not hidden, at most MAX_NAME_BYTES, and `fallback` when
// nothing usable is left.
SafeName safe_file_name(std::string_view announced, std::string_view fallback);

// `name` itself when free, else "stem (1).ext", "stem (2).ext", ...
std::string numbered_name(const std::string& name, int number);

// Moves `file` into `folder` under the first free numbered form of `name`,
// never replacing anything, and gives the path it took. Throws
// std::filesystem::filesystem_error.
std::filesystem::path place_file(const std::filesystem::path& file, const std::filesystem::path& folder,
                                 const std::string& name);

}  // namespace pollenwick_receive
