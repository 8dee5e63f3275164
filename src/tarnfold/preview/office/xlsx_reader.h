// SPDX-License-Identifier: AGPL-3.0-or-later
// What the previews need of an Excel workbook: the active sheet's title and
// the stored values of its first rows.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnfold::office {

// What one cell may hold, in characters: more than any preview shows of it.
// A longer text keeps XLSX_CELL_CHARS - 1 and gets "…".
inline constexpr std::size_t XLSX_CELL_CHARS = 256;

struct XlsxSheet {
    std::string title;
    // From row 1 up to the last row holding a value (at most `max_rows`),
    // each as wide as the last column holding a value in them (at most
    // `max_cols`); missing rows and cells are empty texts.
    std::vector<std::vector<std::string>> rows;
};

// The active sheet, or nothing when the workbook has none. Values are the
// stored ones (a formula's last result): shared and inline strings as they
// are, numbers as their cell's number format shows them (dates, times,
// percentages, thousands, decimals; see number_format.h) and otherwise in
// their shortest form ("42", "0.5"), booleans as "TRUE" or "FALSE", error
// values as their code ("#DIV/0!"), each cut to XLSX_CELL_CHARS. Rows past
// `max_rows` are not read.
// Throws OfficeReadError when the file is not a readable workbook.
std::optional<XlsxSheet> read_active_sheet(const std::filesystem::path& path, int max_rows, int max_cols);

}  // namespace tarnfold::office
