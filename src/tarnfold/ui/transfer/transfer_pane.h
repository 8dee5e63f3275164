// SPDX-License-Identifier: AGPL-3.0-or-later
// The middle of the transfer screen: the QR card beside the details card,
// with the sash between them placed once at three quarters of the width.
// In full screen the QR card is alone, with narrow margins around it.
#pragma once

#include <QMargins>
#include <QWidget>

class QSplitter;

namespace tarnfold {

class TransferPane : public QWidget {
public:
    // Around the QR card in full screen.
    static constexpr QMargins FULLSCREEN_MARGINS{16, 8, 16, 12};

    TransferPane(QWidget* parent, QWidget* qr_card, QWidget* details_card);

    void set_fullscreen(bool on);
    // Where the sash has not been placed yet and there is width for it.
    void place_sash();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QSplitter* splitter_ = nullptr;
    QWidget* meta_ = nullptr;
    bool sash_placed_ = false;
};

}  // namespace tarnfold
