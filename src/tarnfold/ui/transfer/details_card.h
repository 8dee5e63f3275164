// SPDX-License-Identifier: AGPL-3.0-or-later
// The details card beside the codes: the sizes and blocks of the transfer,
// and its playback: codes a second, the codes per frame and the speed to
// choose, the size of a module in full screen and how long a cycle lasts.
#pragma once

#include <QFrame>
#include <QString>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class QLabel;

namespace tarnfold {

class ReadOnlyCombo;
struct Transfer;

class DetailsCard : public QFrame {
public:
    // The screen pixels of a module in full screen at `qr_count` codes a frame.
    using ModulePixels = std::function<double(int qr_count)>;
    // A layout chosen in a selector: its codes per frame or its speed.
    using ChoiceFn = std::function<void(int value)>;

    // `before_popup` runs as a selector's list opens, to bring its options
    // up to date.
    DetailsCard(QWidget* parent, const QString& family, const Transfer& transfer, ModulePixels module_pixels,
                std::function<void()> before_popup, ChoiceFn qr_count_chosen, ChoiceFn speed_chosen);

    void refresh_texts();
    // The selectors' options in the current language, `qr_count` and `fps`
    // chosen; `refresh_hz` is the screen's rate (0 when not known).
    void refresh_selectors(int qr_count, int fps, double refresh_hz);
    // The codes shown a second and the length of a cycle.
    void show_figures(int codes_per_second, std::int64_t cycle_ms);
    // Shows the module size of `qr_count` codes a frame; returns why small
    // codes matter and what to do about them, empty when they are not small.
    QString update_module_advice(int qr_count);

private:
    // The selector's option, marked when its codes are too small for most phones.
    QString qr_count_option(int qr_count) const;

    ModulePixels module_pixels_;
    QLabel* title_ = nullptr;
    std::vector<std::pair<QLabel*, const char*>> captions_;
    QLabel* qps_label_ = nullptr;
    QLabel* eta_label_ = nullptr;
    QLabel* module_label_ = nullptr;
    ReadOnlyCombo* qr_count_combo_ = nullptr;
    ReadOnlyCombo* speed_combo_ = nullptr;
};

}  // namespace tarnfold
