// SPDX-License-Identifier: AGPL-3.0-or-later
// The texts of the transfer screen's cards, rows and strip, in the language
// in force and after the playback: its layout, its figures and its position.
#pragma once

#include <Qt>

namespace tarnfold {

class AppHeader;
class ControlRows;
class DetailsCard;
class FileCard;
class PlaybackController;
class PlaybackStrip;
class QrCard;
struct Transfer;

class TransferTexts {
public:
    struct Widgets {
        AppHeader* header = nullptr;
        FileCard* file_card = nullptr;
        QrCard* qr_card = nullptr;
        DetailsCard* details = nullptr;
        PlaybackStrip* strip = nullptr;
        ControlRows* controls = nullptr;
    };

    // `from_start_key` plays from the start; the tips name it.
    TransferTexts(const Widgets& widgets, const Transfer& transfer, Qt::Key from_start_key);

    // Every text, as after a change of language.
    void refresh_all(const PlaybackController& playback);
    // The selectors' options follow the layout and the refresh rate.
    void refresh_selectors(const PlaybackController& playback);
    void fit_strip_labels(const PlaybackController& playback);
    // The figures, and either the idle status or the playing position.
    void update_labels(const PlaybackController& playback);

private:
    void update_module_advice(const PlaybackController& playback);

    Widgets widgets_;
    const Transfer& transfer_;
    Qt::Key from_start_key_;
};

}  // namespace tarnfold
