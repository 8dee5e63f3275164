// SPDX-License-Identifier: AGPL-3.0-or-later
#include "summary.h"

#include <cmath>

#include "cli.h"
#include "tarnfold/utils/text.h"

namespace pollenwick_receive {

using nlohmann::ordered_json;

namespace {

// Turns a Receiver and a RunReport into the closing account of a run, once as an ordered JSON
// object and once as text. Both builders take their arguments as const and keep nothing between
// calls, so either can run first. An unset file or path is null in the JSON and drops its line
// from the text. The rate comes from one helper for both forms: 100 codes in 3 s give round(333.3)
// / 10 = 33.3, and a run of zero seconds gives 0 rather than a division by zero.
double codes_per_second(const RunReport& report)
{
    return report.seconds > 0 ? std::round(10.0 * static_cast<double>(report.codes) / report.seconds) / 10.0 : 0.0;
}

// Appends a plain "s" for every count but 1, so 0 gives "0 blocks". The word must therefore form
// its plural that way and end in its noun, as "more shard" does.
std::string plural(std::int64_t count, const char* word)
{
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

ordered_json transfer_json(const tarnfold::Receiver& receiver)
{
    // The metadata is read only once a START code has been taken in; before that the whole
    // "transfer" value is null, not an object of empty fields.
    if (!receiver.has_start()) return nullptr;
    const tarnfold::TransferMetadata& m = receiver.metadata();
    return {{"short_id", receiver.short_id()},
            {"transfer_filename", m.transfer_filename},
            {"transfer_size", m.transfer_size},
            {"transfer_sha256", m.transfer_sha256},
            {"original_filename", m.original_filename},
            {"original_size", m.original_size},
            {"original_sha256", m.original_sha256},
            {"compression", m.compression},
            {"auto_extract", m.auto_extract},
            {"total_blocks", m.total_blocks}};
}

}  // namespace

ordered_json summary_json(const tarnfold::Receiver& receiver, const RunReport& report)
{
    const tarnfold::ReceiverCounts& counts = receiver.counts();
    ordered_json short_blocks = ordered_json::array();
    for (const tarnfold::ShortBlock& b : receiver.short_blocks(SHORT_BLOCKS_IN_JSON)) {
        // Each entry is a two-element array, so block 7 lacking 3 shards appears as [7, 3].
        short_blocks.push_back({b.block, b.shards_short});
    }
    ordered_json out;
    out["status"] = report.status;
    // Both branches are wrapped in ordered_json because the conditional operator needs one common
    // type; an unset optional then becomes JSON null.
    out["error"] = report.error ? ordered_json(*report.error) : ordered_json(nullptr);
    out["file"] = report.written ? ordered_json(tarnfold::path_to_utf8(*report.written)) : ordered_json(nullptr);
    out["announced_name"] = report.file ? ordered_json(report.file->name) : ordered_json(nullptr);
    // The && turns a missing name into false, so this key is a boolean in every run, as is
    // "extracted" below.
    out["name_replaced"] = report.name && report.name->replaced;
    out["size"] = report.file ? ordered_json(report.file->size) : ordered_json(nullptr);
    out["sha256"] = report.file ? ordered_json(report.file->sha256) : ordered_json(nullptr);
    out["extracted"] = report.file && report.file->extracted;
    out["transfer"] = transfer_json(receiver);
    out["blocks_complete"] = receiver.blocks_complete();
    out["blocks_total"] = receiver.total_blocks();
    out["shards_missing"] = receiver.shards_missing();
    out["short_blocks"] = std::move(short_blocks);
    out["pictures"] = report.pictures;
    out["unreadable_pictures"] = report.unreadable;
    out["repeated_frames"] = report.repeats;
    out["dropped_frames"] = report.dropped;
    out["codes"] = report.codes;
    // Rounds to milliseconds: 12.34567 becomes 12.346.
    out["seconds"] = std::round(report.seconds * 1000.0) / 1000.0;
    out["codes_per_second"] = codes_per_second(report);
    out["new_shards"] = counts.new_shards;
    out["repeated"] = counts.repeated;
    out["invalid"] = counts.invalid;
    out["invalid_reasons"] = counts.invalid_reasons;
    out["foreign"] = counts.foreign;
    return out;
}

std::string summary_text(const tarnfold::Receiver& receiver, const RunReport& report)
{
    std::string text;
    // Needs both the path and the file details, since the line draws on each. The path goes
    // through printable() here, while the JSON holds the plain UTF-8 form.
    if (report.written && report.file) {
        text += "Received " + pollenwick_tools::printable(tarnfold::path_to_utf8(*report.written)) + " (" + plural(static_cast<std::int64_t>(report.file->size), "byte") +
                ", SHA-256 " + report.file->sha256 + (report.file->extracted ? ", unpacked from its ZIP" : "") + ")\n";
    }
    if (receiver.has_start()) {
        text += "Transfer " + receiver.short_id() + " (" + pollenwick_tools::printable(receiver.metadata().transfer_filename) + "): " +
                std::to_string(receiver.blocks_complete()) + " of " + plural(receiver.total_blocks(), "block") +
                " rebuilt\n";
    } else {
        text += "No START code was read\n";
    }
    const std::vector<tarnfold::ShortBlock> short_blocks = receiver.short_blocks(SHORT_BLOCKS_IN_TEXT);
    if (!short_blocks.empty()) {
        text += "Still short:";
        for (std::size_t i = 0; i < short_blocks.size(); ++i) {
            text += (i == 0 ? " block " : ", block ") + std::to_string(short_blocks[i].block) + " needs " +
                    plural(short_blocks[i].shards_short, "more shard");
        }
        // Blocks that are neither rebuilt nor listed above. With 40 blocks, 25 rebuilt and 10
        // listed, 5 remain and the line ends in "and 5 more blocks".
        const std::int64_t more =
            receiver.total_blocks() - receiver.blocks_complete() - static_cast<std::int64_t>(short_blocks.size());
        if (more > 0) text += ", and " + plural(more, "more block");
        text += " (" + std::to_string(receiver.shards_missing()) + " shards in all)\n";
    }
    char rate[64];
    // The rate is already rounded to one decimal, so this format prints the same figure the JSON
    // carries.
    std::snprintf(rate, sizeof rate, "%.1f s, %.1f codes/s", report.seconds, codes_per_second(report));
    text += plural(report.pictures, "picture") + ", " + plural(report.codes, "code") + " in " + rate + "\n";
    const tarnfold::ReceiverCounts& counts = receiver.counts();
    text += "Codes: " + std::to_string(counts.new_shards) + " new shards, " + std::to_string(counts.repeated) +
            " repeated, " + std::to_string(counts.invalid) + " invalid";
    if (!counts.invalid_reasons.empty()) {
        text += " (";
        bool first = true;
        for (const auto& [reason, count] : counts.invalid_reasons) {
            text += (first ? "" : ", ") + reason + ": " + std::to_string(count);
            first = false;
        }
        text += ")";
    }
    text += ", " + std::to_string(counts.foreign) + " of another transfer\n";
    // Unreadable pictures and dropped frames get a line only when there were some; the JSON
    // reports them even at zero.
    if (report.unreadable > 0) text += plural(report.unreadable, "picture") + " could not be read\n";
    if (report.dropped > 0) text += plural(report.dropped, "camera frame") + " dropped while every thread was busy\n";
    return text;
}

}  // namespace pollenwick_receive
