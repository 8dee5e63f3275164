// SPDX-License-Identifier: AGPL-3.0-or-later
// The codes per frame and frames per second last chosen on the transfer
// screen, kept in the settings file so the next transfer starts with them.
#pragma once

#include <string_view>

#include "tarnfold/constants.h"
#include "tarnfold/settings_file.h"

namespace tarnfold {

inline constexpr std::string_view QR_COUNT_SETTING = "qrPerFrame";
inline constexpr std::string_view FPS_SETTING = "framesPerSecond";

struct PlaybackLayout {
    int qr_count = DEFAULT_QR_COUNT;
    int fps = DEFAULT_FPS;

    friend bool operator==(const PlaybackLayout&, const PlaybackLayout&) = default;
};

// The layout kept in `settings`. Each member that is missing, or is not a
// whole number among the selector's options, gives its default.
PlaybackLayout load_playback_layout(const SettingsFile& settings);

// Keeps `layout` in `settings`; the file's other members stay as they are.
// Throws as SettingsFile::update does.
void save_playback_layout(const SettingsFile& settings, const PlaybackLayout& layout);

}  // namespace tarnfold
