// SPDX-License-Identifier: AGPL-3.0-or-later
// The closing summary of a run: text for people, one JSON object for scripts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "output_file.h"
#include "tarnfold/transfer/receiver.h"

namespace pollenwick_receive {

// Blocks named one by one in the text summary; the JSON names them all.
inline constexpr std::size_t SHORT_BLOCKS_IN_TEXT = 10;
inline constexpr std::size_t SHORT_BLOCKS_IN_JSON = 100'000;

struct RunReport {
    // "written", "incomplete", "inconsistent", "write_failed" or "interrupted"
    std::string status;
    std::optional<std::string> error;
    std::optional<tarnfold::ReceivedFile> file;
    std::optional<SafeName> name;
    std::optional<std::filesystem::path> written;
    std::int64_t pictures = 0;
    std::int64_t unreadable = 0;
    std::int64_t repeats = 0;  // video frames equal to the one before, not decoded
    std::int64_t dropped = 0;  // camera frames that found every thread busy
    std::int64_t codes = 0;
    double seconds = 0;
};

nlohmann::ordered_json summary_json(const tarnfold::Receiver& receiver, const RunReport& report);
std::string summary_text(const tarnfold::Receiver& receiver, const RunReport& report);

}  // namespace pollenwick_receive
