// SPDX-License-Identifier: AGPL-3.0-or-later
// manifest.json: what was exported and what every picture shows.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "tarnfold/models/transfer.h"
#include "tarnfold/transfer/playback_sequence.h"

namespace pollenwick_export {

// File name of a position's picture inside the frames folder.
std::string frame_file_name(int index);

nlohmann::ordered_json build_manifest(const tarnfold::Transfer& transfer,
                                      const tarnfold::PlaybackSequence& sequence, int fps, int width,
                                      int height);

}  // namespace pollenwick_export
