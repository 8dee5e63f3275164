// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/transfer/playback_strip.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

#include "tarnfold/i18n.h"
#include "tarnfold/ui/labeled_progress.h"
#include "tarnfold/ui/theme.h"

namespace tarnfold {

namespace {

// The position within the cycle in force: the count never passes its total,
// whichever codes per frame are chosen.
QString frame_count_text(const PlaybackSequence& cycle, long current)
{
    // Both numbers are widened to long long for the text's arguments; `current` counts from 1, so
    // callers add one to a position.
    return get_i18n().tq("transfer.frameCount",
                         {{"current", static_cast<long long>(current)},
                          {"total", static_cast<long long>(cycle.length())}});
}

// Rounds up to whole seconds, so the clock reads 0:00 only once nothing is left: 61001 ms gives 62
// s, shown as 1:02, and 1 ms still shows 0:01. From 3600 s on the hours come first, as in 1:00:00.
// An elapsed time beyond the estimate gives 0:00, not a negative clock.
QString time_left_text(std::int64_t ms)
{
    const std::int64_t seconds = std::max<std::int64_t>(0, (ms + 999) / 1000);
    const QString clock = seconds >= 3600 ? QStringLiteral("%1:%2:%3")
                                                .arg(seconds / 3600)
                                                .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                                                .arg(seconds % 60, 2, 10, QLatin1Char('0'))
                                          : QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return get_i18n().tq("transfer.timeLeft", {{"time", clock.toStdString()}});
}

}  // namespace

const char* step_key(CycleStep step)
{
    switch (step) {
    case CycleStep::Start:
        return "transfer.stepStart";
    case CycleStep::Open:
        return "transfer.stepOpen";
    case CycleStep::Primary:
        return "transfer.stepPrimary";
    case CycleStep::Burst:
        return "transfer.stepBurst";
    case CycleStep::Reverse:
        return "transfer.stepReverse";
    case CycleStep::EndPrimary:
        return "transfer.stepEndPrimary";
    case CycleStep::Repair:
        return "transfer.stepRepair";
    case CycleStep::Tail:
        return "transfer.stepTail";
    case CycleStep::End:
        return "transfer.stepEnd";
    }
    // Reached only by a value outside the cases above; the caller still gets a key it can look up.
    return "transfer.stepPrimary";
}

// Lays out the row but gives the buttons no text: refresh_texts() must run for them to have labels
// and tips, and fit_labels() before positions are shown if the bar is to stay still. The child
// widgets belong to the strip through their Qt parent.
PlaybackStrip::PlaybackStrip(QWidget* parent, const QString& family, std::function<void()> on_restart,
                             std::function<void()> on_cancel)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("fsBar"));
    set_style(this, "TFrame");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("fsCount"));
    set_style(count_, "FsMeta.TLabel");
    row->addWidget(count_);
    row->addSpacing(16);
    progress_ = new LabeledProgress(this, family, 26, QColor(BG));
    progress_->setObjectName(QStringLiteral("fsProgress"));
    // The only stretch in the row: the bar takes all the width the labels and buttons leave, so a
    // label that grew would shrink it.
    row->addWidget(progress_, 1);
    row->addSpacing(16);
    percent_ = new QLabel(this);
    percent_->setObjectName(QStringLiteral("fsPercent"));
    set_style(percent_, "FsAccent.TLabel");
    percent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(percent_);
    row->addSpacing(8);
    cycle_ = new QLabel(this);
    cycle_->setObjectName(QStringLiteral("fsCycle"));
    set_style(cycle_, "FsAccent.TLabel");
    row->addWidget(cycle_);
    row->addSpacing(12);
    time_left_ = new QLabel(this);
    time_left_->setObjectName(QStringLiteral("fsTimeLeft"));
    set_style(time_left_, "FsMeta.TLabel");
    time_left_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(time_left_);
    row->addSpacing(12);
    restart_ = new QPushButton(this);
    restart_->setObjectName(QStringLiteral("restartButton"));
    row->addWidget(restart_);
    row->addSpacing(8);
    cancel_ = new QPushButton(this);
    cancel_->setObjectName(QStringLiteral("fsCancelButton"));
    set_style(cancel_, "Danger.TButton");
    row->addWidget(cancel_);

    // The strip is the context of both connections, so they end with it.
    connect(restart_, &QPushButton::clicked, this, std::move(on_restart));
    connect(cancel_, &QPushButton::clicked, this, std::move(on_cancel));
}

// Sets only what does not depend on the position; the labels of the position get their texts from
// show_position(). The restart key is passed in, while Escape is named here in the platform's own
// way of writing it.
void PlaybackStrip::refresh_texts(const QString& from_start_key)
{
    auto& i18n = get_i18n();
    restart_->setText(i18n.tq("transfer.restart"));
    cancel_->setText(i18n.tq("transfer.cancel"));
    restart_->setToolTip(i18n.tq("transfer.restartTip", {{"key", from_start_key}}));
    cancel_->setToolTip(
        i18n.tq("transfer.stopTip", {{"key", QKeySequence(Qt::Key_Escape).toString(QKeySequence::NativeText)}}));
}

// Sets minimum widths from the cycle's length and its estimated duration, so it has to run again
// when the cycle, the speed, the refresh rate or the language changes. The time left is measured
// at the full cycle, its highest value: a cycle of 90000 ms makes room for 1:30.
void PlaybackStrip::fit_labels(const PlaybackSequence& cycle, int fps, double refresh_hz)
{
    auto& i18n = get_i18n();
    const long length = cycle.length();
    const auto widest = [](const QLabel* label, std::initializer_list<QString> texts) {
        // Measured through the style sheet's font, as the label draws it.
        const QFontMetrics metrics(label->font());
        // Stays 0 for an empty list; otherwise ends as the advance of the widest text, to which
        // the label's margins and two spare pixels are added.
        int width = 0;
        for (const QString& text : texts) width = std::max(width, metrics.horizontalAdvance(text));
        const QMargins m = label->contentsMargins();
        return width + m.left() + m.right() + 2;
    };
    // The count label shows either a marker's name or a frame count, so each of them is measured,
    // the count with its total in both places.
    count_->setMinimumWidth(widest(count_, {i18n.tq("transfer.startLabel"), i18n.tq("transfer.endPrimaryLabel"),
                                            i18n.tq("transfer.endLabel"), frame_count_text(cycle, length)}));
    percent_->setMinimumWidth(widest(percent_, {QStringLiteral("100%")}));
    // Room for three digits: a cycle lasts a minute or more.
    cycle_->setMinimumWidth(widest(cycle_, {i18n.tq("transfer.cycleCount", {{"cycle", 888}})}));
    time_left_->setMinimumWidth(widest(time_left_, {time_left_text(cycle.estimate_cycle_ms(fps, refresh_hz))}));
}

// Leaves the minimum widths from fit_labels() alone, so the bar does not jump when the first
// position arrives.
void PlaybackStrip::clear()
{
    count_->clear();
    progress_->set(0, {}, QColor(ACCENT));
    percent_->setText(QStringLiteral("0%"));
    cycle_->clear();
    time_left_->clear();
}

// Works everything out from `at` and the cycle, keeping nothing between calls, so positions may be
// repeated or skipped. Time counts up to the start of `at`: the position on screen still belongs
// to the time left. With a cycle of 60000 ms and 45000 ms before `at`, the clock reads 0:15 and
// the bar stands at 75%.
void PlaybackStrip::show_position(const PlaybackSequence& cycle, long at, int pass, bool halted, int fps,
                                  double refresh_hz)
{
    auto& i18n = get_i18n();
    QString position;
    switch (cycle.kind_at(at)) {
    case PositionKind::Start:
        position = i18n.tq("transfer.startLabel");
        break;
    case PositionKind::EndPrimary:
        position = i18n.tq("transfer.endPrimaryLabel");
        break;
    case PositionKind::End:
        position = i18n.tq("transfer.endLabel");
        break;
    case PositionKind::Grid:
        // Positions count from 0 and the text from 1: position 0, if it is a grid, reads as frame
        // 1.
        position = frame_count_text(cycle, at + 1);
        break;
    }
    count_->setText(position);
    const std::int64_t cycle_ms = cycle.estimate_cycle_ms(fps, refresh_hz);
    const std::int64_t elapsed_ms = cycle.elapsed_ms_before(at, fps, refresh_hz);
    time_left_->setText(time_left_text(cycle_ms - elapsed_ms));

    // The bar and the figure beside it tell how far the cycle is, in time
    // as the time left does; the bar names the step. Red is for a failure.
    const int share = cycle_ms > 0 ? static_cast<int>(elapsed_ms * 100 / cycle_ms) : 0;
    // A halt keeps the share reached and replaces only the step's name and the colour, so the user
    // still sees how far playback got.
    if (halted) {
        progress_->set(share, i18n.tq("transfer.stepHalted"), QColor(DANGER));
    } else {
        progress_->set(share, i18n.tq(step_key(cycle.step_at(at).first)), QColor(ACCENT));
    }
    percent_->setText(QStringLiteral("%1%").arg(share));
    // The first pass shows no number; from the second on the label reads the pass, in the room
    // fit_labels() kept for it.
    cycle_->setText(pass > 1 ? i18n.tq("transfer.cycleCount", {{"cycle", pass}}) : QString());
}

}  // namespace tarnfold
