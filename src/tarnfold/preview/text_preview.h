// SPDX-License-Identifier: AGPL-3.0-or-later
// Previews of plain text files: the start of the text, or for comma and tab
// separated values the first rows as a table.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tarnfold/models/preview_result.h"

namespace tarnfold {

// As much as the Word text view shows.
inline constexpr std::size_t TEXT_PREVIEW_CHARS = 20000;
inline constexpr std::size_t TEXT_TABLE_ROWS = 200;
inline constexpr std::size_t TEXT_TABLE_COLUMNS = 10;

// Extensions (lower case, with the dot) of files that are usually text:
// notes, data, configuration and source code.
bool is_text_extension(std::string_view extension);

struct TextStart {
    std::string text;       // UTF-8, without a byte order mark
    bool complete = true;   // false when the file goes on after `text`
};

// The first `max_chars` characters of the file; nothing when its start is
// not UTF-8 text (invalid sequences or NUL bytes, as in every binary
// format). Throws std::runtime_error when the file cannot be read.
std::optional<TextStart> read_text_start(const std::filesystem::path& path, std::size_t max_chars);

// The separator of a ".csv" file: the one of ',' ';' '\t' that its first
// line holds most often outside quotes (',' when none).
char guess_separator(std::string_view text);

// Rows of separated values, with double-quoted fields ("" for a quote,
// separators and line breaks inside quotes kept); at most `max_rows` rows
// of at most `max_columns` cells. A last line cut short is dropped when
// more rows are known to follow (`complete` false), unless it was cut after
// its first `max_columns` cells.
PreviewTable parse_separated(std::string_view text, char separator, std::size_t max_rows, std::size_t max_columns,
                             bool complete = true);

}  // namespace tarnfold
