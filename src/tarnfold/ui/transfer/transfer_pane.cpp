// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/transfer/transfer_pane.h"

#include <QEvent>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>

#include "tarnfold/ui/theme.h"

namespace tarnfold {

namespace {

// Puts two cards side by side in a splitter and sets the division between them at the first resize
// wide enough for it. The constructor watches the splitter's resize events, and the event filter
// passes them to place_sash until one attempt holds. Full screen hides the right-hand column;
// coming back clears the flag, so the sash is placed again.
constexpr double SASH_SHARE = 0.75;
constexpr int SASH_MIN_WIDTH = 200;
constexpr QMargins MARGINS{28, 0, 28, 0};

}  // namespace

TransferPane::TransferPane(QWidget* parent, QWidget* qr_card, QWidget* details_card) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(MARGINS);
    layout->setSpacing(0);
    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setObjectName(QStringLiteral("pane"));
    splitter_->setChildrenCollapsible(false);
    set_style(splitter_, "TPanedwindow");
    splitter_->addWidget(qr_card);
    meta_ = new QWidget(splitter_);
    meta_->setObjectName(QStringLiteral("meta"));
    set_style(meta_, "TFrame");
    auto* meta_layout = new QVBoxLayout(meta_);
    meta_layout->setContentsMargins(0, 0, 0, 0);
    meta_layout->addWidget(details_card);
    meta_layout->addStretch(1);
    splitter_->addWidget(meta_);
    splitter_->setStretchFactor(0, 75);
    splitter_->setStretchFactor(1, 25);
    splitter_->installEventFilter(this);
    layout->addWidget(splitter_);
}

void TransferPane::set_fullscreen(bool on)
{
    if (on) {
        meta_->hide();
    } else if (meta_->isHidden()) {
        meta_->show();
        sash_placed_ = false;  // placed again at the next size event
    }
    layout()->setContentsMargins(on ? FULLSCREEN_MARGINS : MARGINS);
}

void TransferPane::place_sash()
{
    if (sash_placed_ || meta_->isHidden()) return;
    const int width = splitter_->width();
    if (width < SASH_MIN_WIDTH) return;
    // At 1000 pixels with a 5-pixel handle, the two sides get 750 and 245.
    const int left = static_cast<int>(width * SASH_SHARE);
    splitter_->setSizes({left, std::max(0, width - left - splitter_->handleWidth())});
    // The splitter may bend the sizes to its children's minimums. The flag is set when the left
    // side came out as asked; otherwise the next resize tries again.
    if (splitter_->sizes().value(0) == left) sash_placed_ = true;
}

bool TransferPane::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == splitter_ && event->type() == QEvent::Resize) place_sash();
    return QWidget::eventFilter(watched, event);
}

}  // namespace tarnfold
