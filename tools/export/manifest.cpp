// SPDX-License-Identifier: AGPL-3.0-or-later
#include "manifest.h"

#include <cstdio>

#include "tarnfold/models/qr_frame.h"

namespace pollenwick_export {

using nlohmann::ordered_json;

// PngFolderSink names its files with this too, so the manifest and the folder agree. Index 42
// gives "000042.png"; from 1000000 on the name grows to seven digits and no longer sorts by name.
std::string frame_file_name(int index)
{
    char name[32];
    std::snprintf(name, sizeof name, "%06d.png", index);
    return name;
}

// Describes the whole cycle, one entry per position in playback order. ordered_json keeps keys as
// inserted, so the order of these assignments is the order in the written file.
ordered_json build_manifest(const tarnfold::Transfer& transfer, const tarnfold::PlaybackSequence& sequence,
                            int fps, int width, int height)
{
    ordered_json manifest;
    manifest["short_id"] = transfer.short_id;
    manifest["original_filename"] = transfer.metadata.original_filename;
    manifest["original_size"] = transfer.metadata.original_size;  // as the START code announces it
    manifest["original_sha256"] = transfer.metadata.original_sha256;
    manifest["transfer_filename"] = transfer.metadata.transfer_filename;
    manifest["transfer_size"] = transfer.file_size();
    manifest["transfer_sha256"] = transfer.metadata.transfer_sha256;
    manifest["compression"] = transfer.metadata.compression;
    manifest["auto_extract"] = transfer.metadata.auto_extract;
    manifest["total_blocks"] = transfer.metadata.total_blocks;
    manifest["total_frames"] = transfer.total_frames;
    manifest["codes"] = sequence.scheduler().qr_per_frame();
    manifest["fps"] = fps;
    manifest["width"] = width;
    manifest["height"] = height;
    manifest["positions_per_cycle"] = sequence.length();
    manifest["estimate_ms"] = sequence.estimate_cycle_ms(fps);

    ordered_json positions = ordered_json::array();
    for (int index = 0; index < sequence.length(); ++index) {
        const tarnfold::PositionKind kind = sequence.kind_at(index);
        const bool burst = sequence.is_burst_at(index);
        const auto [step, percent] = sequence.step_at(index);
        ordered_json position;
        position["index"] = index;
        // Relative to the folder holding manifest.json; the "frames/" prefix must match the
        // subfolder PngFolderSink creates.
        position["file"] = "frames/" + frame_file_name(index);
        position["kind"] = tarnfold::position_kind_name(kind);
        position["step"] = tarnfold::cycle_step_name(step);
        position["percent"] = percent;
        position["burst"] = burst;
        // The same function and inputs time the video in run(), but here the delay stays in
        // milliseconds, not rounded to video frames.
        position["delay_ms"] = tarnfold::playback_frame_delay_ms(kind, burst, fps);
        // A position without a grid yields null and gets neither frame_index nor slots, so a
        // reader must test for these keys.
        if (const tarnfold::QrFrame* frame = sequence.grid_at(index)) {
            position["frame_index"] = frame->frame_index;
            ordered_json slots = ordered_json::array();
            for (const tarnfold::ShardRef& slot : frame->slots) {
                // Each slot becomes a pair, block first: block 2, shard 5 is stored as [2, 5]. The
                // pairs keep the order of frame->slots.
                slots.push_back(ordered_json::array({slot.block_index, slot.shard_index}));
            }
            position["slots"] = std::move(slots);
        }
        // Moved, as an entry can hold a nested slots array that a copy would duplicate; position
        // is not used again in this pass.
        positions.push_back(std::move(position));
    }
    manifest["positions"] = std::move(positions);
    return manifest;
}

}  // namespace pollenwick_export
