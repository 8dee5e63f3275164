// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/transfer/transfer_texts.h"

#include <QKeySequence>

#include <cmath>

#include "tarnfold/i18n.h"
#include "tarnfold/models/transfer.h"
#include "tarnfold/playback/playback_controller.h"
#include "tarnfold/transfer/playback_sequence.h"
#include "tarnfold/ui/app_header.h"
#include "tarnfold/ui/transfer/control_rows.h"
#include "tarnfold/ui/transfer/details_card.h"
#include "tarnfold/ui/transfer/file_card.h"
#include "tarnfold/ui/transfer/playback_strip.h"
#include "tarnfold/ui/transfer/qr_card.h"
#include "tarnfold/utils/file_utils.h"
#include "tarnfold/utils/text.h"

namespace tarnfold {

// Carries texts and figures from the playback to the header, the cards, the strip and the control
// rows. refresh_all goes through the whole set and ends with update_labels, which shows either the
// idle status or the position in the cycle. The object holds a reference to the transfer and bare
// widget pointers, so both have to outlive it.
TransferTexts::TransferTexts(const Widgets& widgets, const Transfer& transfer, Qt::Key from_start_key)
    : widgets_(widgets), transfer_(transfer), from_start_key_(from_start_key)
{
}

void TransferTexts::refresh_all(const PlaybackController& playback)
{
    widgets_.header->refresh_texts();
    widgets_.file_card->refresh_texts();
    widgets_.qr_card->refresh_texts();
    widgets_.details->refresh_texts();
    // The key as the desktop names it, in its language.
    const QString from_start = QKeySequence(from_start_key_).toString(QKeySequence::NativeText);
    widgets_.controls->refresh_texts(from_start);
    widgets_.strip->refresh_texts(from_start);
    refresh_selectors(playback);
    // Widths are fitted before update_labels writes the texts that have to fit in them.
    fit_strip_labels(playback);
    update_labels(playback);
}

void TransferTexts::refresh_selectors(const PlaybackController& playback)
{
    widgets_.details->refresh_selectors(playback.qr_count(), playback.fps(), playback.refresh_rate());
}

void TransferTexts::fit_strip_labels(const PlaybackController& playback)
{
    widgets_.strip->fit_labels(playback.sequence(), playback.fps(), playback.refresh_rate());
}

void TransferTexts::update_module_advice(const PlaybackController& playback)
{
    // The details card works out the advice from the codes per frame, and the QR card shows what
    // it returns.
    widgets_.qr_card->set_small_hint(widgets_.details->update_module_advice(playback.qr_count()));
}

// The rate is in codes per second: the speed the screen really holds times the codes per frame,
// rounded. A held speed of 7.5 with 2 codes per frame gives 15.
void TransferTexts::update_labels(const PlaybackController& playback)
{
    auto& i18n = get_i18n();
    const int fps = playback.fps();
    // What the screen shows: a speed it cannot hold evenly is slower there.
    const int rate = static_cast<int>(std::lround(held_fps(fps, playback.refresh_rate()) * playback.qr_count()));
    const PlaybackState now = playback.state();
    const PlaybackSequence& cycle = playback.sequence();
    widgets_.details->show_figures(rate, cycle.estimate_cycle_ms(fps, playback.refresh_rate()));

    // The countdown is treated like idle, as there is no position to show yet; the difference is
    // that Start stays disabled during it.
    if (now == PlaybackState::Idle || now == PlaybackState::CountingDown) {
        widgets_.strip->clear();
        widgets_.controls->set_start_enabled(now == PlaybackState::Idle);
        update_module_advice(playback);
        widgets_.controls->set_status(
            i18n.tq(transfer_.metadata.total_blocks == 1 ? "transfer.statusIdleOneBlock" : "transfer.statusIdle",
                    {{"filename", transfer_.metadata.original_filename},
                     {"original", format_size(transfer_.shown_original_size())},
                     {"transfer", format_size(transfer_.file_size())},
                     // The cycle the counter counts, at the codes per frame in force.
                     {"frames", static_cast<long long>(cycle.length())},
                     {"blocks", static_cast<long long>(transfer_.metadata.total_blocks)},
                     {"fps", fps},
                     {"qps", rate}}));
        return;
    }
    // A halted playback still has a position, so it comes here too, and the flag tells the strip
    // which of the two it is.
    widgets_.strip->show_position(cycle, playback.index(), playback.cycle(), now == PlaybackState::Halted, fps,
                                  playback.refresh_rate());
    widgets_.controls->set_start_enabled(false);
}

}  // namespace tarnfold
