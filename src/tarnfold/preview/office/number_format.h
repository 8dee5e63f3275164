// SPDX-License-Identifier: AGPL-3.0-or-later
// Numbers of a spreadsheet shown as their cell's number format shows them:
// dates, times, percentages, thousands and fixed decimals. Rarer formats
// (fractions, conditions, text sections) leave the number as stored.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarnfold::office {

// The format code of a built-in format id ("0.00%" for 10), or nothing for
// "General" and ids without a fixed code. The short date (14) is shown as
// year-month-day, which reads the same in every language.
std::optional<std::string_view> builtin_number_format(int id);

// Spreadsheets take codes of at most 255 characters: a longer one is no
// real format.
inline constexpr std::size_t MAX_FORMAT_CODE = 255;
// Decimals a spreadsheet shows at most; digits past the 15th significant one
// show as zeros, as there.
inline constexpr int MAX_DECIMALS = 30;

// `value` as `code` shows it, or nothing when the code is one of the rarer
// kinds or longer than MAX_FORMAT_CODE. Dates count days from 1900 (with
// its phantom 29 February, as the files do) or, with `date1904`, from 1904.
std::optional<std::string> format_number(double value, std::string_view code, bool date1904 = false);

}  // namespace tarnfold::office
