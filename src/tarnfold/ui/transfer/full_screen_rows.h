// SPDX-License-Identifier: AGPL-3.0-or-later
// What full screen changes inside the transfer screen: the rows around the
// QR card hide, the card loses its title and wide margins, and the pointer
// over the codes shows only while it moves, as it would hide a bit of one.
#pragma once

#include <memory>
#include <vector>

class QObject;
class QWidget;

namespace tarnfold {

class OneShotTimer;
class QrCard;
class TransferPane;

class FullScreenRows {
public:
    struct Rows {
        std::vector<QWidget*> hidden;  // the rows away in full screen
        QWidget* strip_row = nullptr;
        TransferPane* pane = nullptr;
        QrCard* qr_card = nullptr;
    };

    // The pointer's timer belongs to `owner`.
    FullScreenRows(QObject* owner, Rows rows);
    ~FullScreenRows();

    void enter();
    void leave();
    // Only while in full screen: shows the pointer again for a while.
    void pointer_moved();
    // The screen goes: the pointer is left as it is.
    void stop_pointer_timer();

private:
    void hide_pointer();
    void keep_strip_row(bool keep);

    Rows rows_;
    std::unique_ptr<OneShotTimer> pointer_timer_;
};

}  // namespace tarnfold
