// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/transfer/full_screen_rows.h"

#include <QSizePolicy>
#include <QWidget>

#include "tarnfold/playback/one_shot_timer.h"
#include "tarnfold/ui/transfer/qr_area.h"
#include "tarnfold/ui/transfer/qr_card.h"
#include "tarnfold/ui/transfer/transfer_pane.h"

namespace tarnfold {

namespace {

// Without moving for this long, the pointer leaves the codes again.
constexpr int POINTER_HIDE_MS = 2000;

}  // namespace

FullScreenRows::FullScreenRows(QObject* owner, Rows rows)
    : rows_(std::move(rows)), pointer_timer_(OneShotTimer::create(owner))
{
}

FullScreenRows::~FullScreenRows() = default;

void FullScreenRows::enter()
{
    for (QWidget* row : rows_.hidden) row->hide();
    rows_.pane->set_fullscreen(true);
    // The strip's row is kept while the countdown hides it, so the QR area
    // has the same size before and after: the first positions, composed
    // during the countdown, are ready when playback begins.
    keep_strip_row(true);
    rows_.qr_card->set_title_shown(false);
    hide_pointer();
}

void FullScreenRows::leave()
{
    pointer_timer_->stop();
    rows_.qr_card->area()->unsetCursor();
    keep_strip_row(false);
    rows_.strip_row->hide();
    rows_.qr_card->hide_countdown();
    rows_.qr_card->set_title_shown(true);
    rows_.pane->set_fullscreen(false);
    for (QWidget* row : rows_.hidden) row->show();
}

void FullScreenRows::pointer_moved()
{
    rows_.qr_card->area()->unsetCursor();
    pointer_timer_->start(POINTER_HIDE_MS, [this] { hide_pointer(); });
}

void FullScreenRows::stop_pointer_timer()
{
    pointer_timer_->stop();
}

void FullScreenRows::hide_pointer()
{
    rows_.qr_card->area()->setCursor(Qt::BlankCursor);
}

void FullScreenRows::keep_strip_row(bool keep)
{
    QSizePolicy policy = rows_.strip_row->sizePolicy();
    policy.setRetainSizeWhenHidden(keep);
    rows_.strip_row->setSizePolicy(policy);
}

}  // namespace tarnfold
