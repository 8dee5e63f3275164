// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/playback/playback_layout.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "tarnfold/playback/frame_composer.h"
#include "tarnfold/transfer/playback_sequence.h"

namespace tarnfold {

namespace {

// The member's value when it is a whole number among `options`; a value a
// hand-edited file holds as 2.0, "2" or true is not one.
template <std::size_t N>
std::optional<int> option_in(const SettingsFile::Json& settings, std::string_view key,
                             const std::array<int, N>& options)
{
    const auto it = settings.find(key);
    if (it == settings.end() || !it->is_number_integer()) return std::nullopt;
    const auto value = it->get<long long>();
    const auto found = std::find(options.begin(), options.end(), value);
    return found == options.end() ? std::nullopt : std::optional<int>(*found);
}

}  // namespace

int first_start_qr_count(QSize area, int modules)
{
    // Side by side, two codes get nearly twice the modules' size of four on
    // a landscape screen.
    constexpr int small_screen_count = 2;
    return pixels_per_module(area, QR_PER_FRAME, modules) >= SMALL_MODULE_PIXELS ? QR_PER_FRAME : small_screen_count;
}

PlaybackLayout load_playback_layout(const SettingsFile& settings, int unchosen_qr_count, int unchosen_fps)
{
    PlaybackLayout layout{unchosen_qr_count, unchosen_fps};
    const std::optional<SettingsFile::Json> saved = settings.read();
    if (!saved) return layout;
    layout.qr_count = option_in(*saved, QR_COUNT_SETTING, QR_COUNT_OPTIONS).value_or(unchosen_qr_count);
    layout.fps = option_in(*saved, FPS_SETTING, FPS_OPTIONS).value_or(unchosen_fps);
    return layout;
}

PlaybackLayout starting_playback_layout(const SettingsFile& settings, QSize area, int modules, double refresh_hz)
{
    return load_playback_layout(settings, first_start_qr_count(area, modules), first_start_fps(refresh_hz));
}

void save_playback_layout(const SettingsFile& settings, const PlaybackLayout& layout)
{
    settings.update([&](SettingsFile::Json& saved) {
        saved[std::string(QR_COUNT_SETTING)] = layout.qr_count;
        saved[std::string(FPS_SETTING)] = layout.fps;
    });
}

}  // namespace tarnfold
