// SPDX-License-Identifier: AGPL-3.0-or-later
// The QR card of the transfer screen: a title over the QR area and the
// views laid over it. Idle, the file to send is previewed with its name and
// the hint to press Start, beside the way to the web receiver; on Start, a
// countdown over the intro video; then the codes.
#pragma once

#include <QFrame>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "tarnfold/models/transfer.h"

class QLabel;

namespace tarnfold {

class CountdownPlayer;
class OneShotTimer;
class PreviewPanel;
class QrArea;
class ReceiverCard;
class TarnfoldApp;
struct FileItem;

class QrCard : public QFrame {
public:
    // `countdown` is the number counted down to, while there is one;
    // `on_area_resized` and `on_pointer_moved` hear of the QR area.
    QrCard(QWidget* parent, TarnfoldApp& app, const Transfer& transfer, const QString& receiver_url,
           std::function<std::optional<int>()> countdown, std::function<void()> on_area_resized,
           std::function<void()> on_pointer_moved);
    ~QrCard() override;

    QrArea* area() const { return area_; }
    // The QR area's size when the card is given `room`: less the card's
    // border and the area's margins.
    QSize area_size_for(QSize room) const;
    // Full screen shows the codes without the title above them.
    void set_title_shown(bool shown);
    void refresh_texts();
    // The hint about small codes, shown in the idle view; empty hides it.
    void set_small_hint(const QString& hint);

    // Views of the QR area.
    void show_idle();
    void show_codes();
    void start_intro_video();
    void show_countdown();
    void hide_countdown();
    void stop_intro_video();

    // The file to send, previewed while idle.
    void request_idle_preview();

private:
    void tick_intro_video();
    void request_preview(const FileItem& item, int page, double zoom);

    TarnfoldApp& app_;
    Transfer transfer_;  // a copy, as the screen's: the root may drop its record first
    std::function<std::optional<int>()> countdown_;
    std::unique_ptr<OneShotTimer> intro_timer_;
    std::unique_ptr<CountdownPlayer> countdown_player_;

    QWidget* title_row_ = nullptr;
    QLabel* title_label_ = nullptr;
    QrArea* area_ = nullptr;
    QWidget* idle_host_ = nullptr;
    QLabel* idle_hint_ = nullptr;
    QLabel* small_hint_ = nullptr;
    PreviewPanel* idle_preview_ = nullptr;
    ReceiverCard* receiver_card_ = nullptr;
    QLabel* countdown_label_ = nullptr;
};

}  // namespace tarnfold
