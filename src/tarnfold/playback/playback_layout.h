// SPDX-License-Identifier: AGPL-3.0-or-later
// The codes per frame and frames per second last chosen on the transfer
// screen, kept in the settings file so the next transfer starts with them.
#pragma once

#include <QSize>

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

// The codes per frame when none was chosen yet: 4 where 4 codes of
// `modules` modules across (quiet zone included) get SMALL_MODULE_PIXELS or
// more screen pixels per module in the full-screen QR area `area`, else 2,
// which phones read from a smaller screen.
int first_start_qr_count(QSize area, int modules);

// The layout kept in `settings`. Each member that is missing, or is not a
// whole number among the selector's options, gives its default:
// `unchosen_qr_count` and `unchosen_fps`.
PlaybackLayout load_playback_layout(const SettingsFile& settings, int unchosen_qr_count = DEFAULT_QR_COUNT,
                                    int unchosen_fps = DEFAULT_FPS);

// The layout a transfer starts with: the one kept in `settings`, else what
// suits the screen, first_start_qr_count for its full-screen QR `area` and
// first_start_fps for its refresh rate (0: not known).
PlaybackLayout starting_playback_layout(const SettingsFile& settings, QSize area, int modules, double refresh_hz);

// Keeps `layout` in `settings`; the file's other members stay as they are.
// Throws as SettingsFile::update does.
void save_playback_layout(const SettingsFile& settings, const PlaybackLayout& layout);

}  // namespace tarnfold
