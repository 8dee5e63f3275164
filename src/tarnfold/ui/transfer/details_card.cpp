// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/transfer/details_card.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QRegularExpression>
#include <QSignalBlocker>

#include <cmath>
#include <optional>
#include <tuple>

#include "tarnfold/constants.h"
#include "tarnfold/i18n.h"
#include "tarnfold/models/transfer.h"
#include "tarnfold/playback/frame_composer.h"
#include "tarnfold/transfer/playback_sequence.h"
#include "tarnfold/ui/theme.h"
#include "tarnfold/ui/transfer/card_style.h"
#include "tarnfold/ui/transfer/read_only_combo.h"
#include "tarnfold/utils/file_utils.h"
#include "tarnfold/utils/text.h"

namespace tarnfold {

namespace {

// The first word of a selector's text as a whole number, if it is one.
std::optional<int> leading_number(const QString& text)
{
    // Trimming first keeps leading spaces from producing an empty first word. "2 per frame" gives
    // 2; an empty text, or one that begins with a word, gives nothing, and the caller then falls
    // back to its default.
    const QString word = text.trimmed().section(QRegularExpression(QStringLiteral("\\s+")), 0, 0);
    bool ok = false;
    const int value = word.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

QString eta_text(std::int64_t cycle_ms)
{
    auto& i18n = get_i18n();
    const EtaParts eta = format_eta(cycle_ms);
    // At most two units are shown, the largest that is not zero and the next one down: 1 h 2 min 5
    // s loses its seconds, and 45 s is shown alone.
    if (eta.hours != 0) {
        return i18n.tq("transfer.etaHours", {{"hours", static_cast<long long>(eta.hours)}, {"minutes", eta.minutes}});
    }
    if (eta.minutes != 0) return i18n.tq("transfer.etaMinutes", {{"minutes", eta.minutes}, {"seconds", eta.seconds}});
    return i18n.tq("transfer.etaSeconds", {{"seconds", eta.seconds}});
}

}  // namespace

// Figures that stay fixed for the transfer are read here once, and `transfer` itself is not kept.
// The rest starts empty: refresh_texts fills the title and captions, refresh_selectors the two
// lists, show_figures the rate and duration, and update_module_advice the module size.
DetailsCard::DetailsCard(QWidget* parent, const QString& family, const Transfer& transfer, ModulePixels module_pixels,
                         std::function<void()> before_popup, ChoiceFn qr_count_chosen, ChoiceFn speed_chosen)
    : QFrame(parent), module_pixels_(std::move(module_pixels))
{
    style_card(this, "detailsCard");
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);

    title_ = make_label(this, "detailsTitle", family, 15, true, TEXT);
    title_->setContentsMargins(16, 14, 16, 10);
    grid->addWidget(title_, 0, 0, 1, 2);

    const auto value_label = [&](const char* name, const QString& text) {
        QLabel* label = make_label(this, name, family, 13, false, TEXT);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setText(text);
        return label;
    };
    // Cut toward zero rather than rounded, so a ratio of 0.999 reads 99% and 100% is not claimed
    // too early.
    const int reduction = static_cast<int>(std::trunc(transfer.reduction_ratio * 100.0));
    qps_label_ = value_label("qpsValue", {});
    eta_label_ = value_label("etaValue", {});
    module_label_ = value_label("moduleSizeValue", {});
    // Both selectors need `before_popup`, so it is copied into each and not moved.
    qr_count_combo_ = new ReadOnlyCombo(this, before_popup);
    qr_count_combo_->setObjectName(QStringLiteral("qrCountCombo"));
    speed_combo_ = new ReadOnlyCombo(this, before_popup);
    speed_combo_->setObjectName(QStringLiteral("speedCombo"));
    for (ReadOnlyCombo* combo : {qr_count_combo_, speed_combo_}) {
        combo->setFont(theme_font(family, 13));
        // The width follows this fixed length and not the longest option, so options that carry a
        // remark do not widen the card.
        combo->setMinimumContentsLength(14);
        combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    }
    // The order here is the order on screen. Labels and selectors that change later are created
    // above, because members must keep pointing to them; the fixed values need no member.
    const std::vector<std::tuple<const char*, const char*, QWidget*>> rows{
        {"transfer.original", "originalCaption", value_label("originalValue", qstr(format_size(transfer.shown_original_size())))},
        {"transfer.payload", "payloadCaption", value_label("payloadValue", qstr(format_size(transfer.file_size())))},
        {"transfer.reduction", "reductionCaption", value_label("reductionValue", QStringLiteral("%1%").arg(reduction))},
        {"transfer.blocks", "blocksCaption", value_label("blocksValue", QString::number(transfer.metadata.total_blocks))},
        {"transfer.qps", "qpsCaption", qps_label_},
        {"transfer.qrCount", "qrCountCaption", qr_count_combo_},
        {"transfer.moduleSize", "moduleSizeCaption", module_label_},
        {"transfer.speed", "speedCaption", speed_combo_},
        {"transfer.eta", "etaCaption", eta_label_},
    };
    int row = 1;
    for (std::size_t i = 0; i < rows.size(); ++i, ++row) {
        const auto& [key, name, value] = rows[i];
        // The last row gets the card's bottom margin of 16, the others 4. Caption and value use
        // the same figure, so they stay level.
        const int below = i + 1 == rows.size() ? 16 : 4;
        QLabel* caption = make_label(this, name, family, 12, false, MUTED);
        caption->setContentsMargins(16, 4, 16, below);
        // Only the pointer to the key is stored, which holds because the keys are string literals
        // and live as long as the program.
        captions_.emplace_back(caption, key);
        grid->addWidget(caption, row, 0, Qt::AlignLeft | Qt::AlignVCenter);
        auto* holder = new QWidget(this);
        on_surface(holder);
        auto* holder_layout = new QHBoxLayout(holder);
        holder_layout->setContentsMargins(16, 4, 16, below);
        value->setParent(holder);
        holder_layout->addWidget(value, 1, Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(holder, row, 1);
    }
    grid->setColumnStretch(1, 1);

    // `activated` is emitted only when the user picks an option, not when code sets the index, so
    // refilling the list cannot report a choice. The value is read back from the option's text,
    // which must therefore begin with its number in every language.
    connect(qr_count_combo_, &QComboBox::activated, this, [this, chosen = std::move(qr_count_chosen)](int) {
        chosen(leading_number(qr_count_combo_->currentText()).value_or(DEFAULT_QR_COUNT));
    });
    connect(speed_combo_, &QComboBox::activated, this, [this, chosen = std::move(speed_chosen)](int) {
        chosen(leading_number(speed_combo_->currentText()).value_or(DEFAULT_FPS));
    });
}

void DetailsCard::refresh_texts()
{
    auto& i18n = get_i18n();
    title_->setText(i18n.tq("transfer.details"));
    for (const auto& [label, key] : captions_) label->setText(i18n.tq(key));
}

// The lists are rebuilt whole each time, since the language, the module size and the screen's rate
// can all change the wording of an option.
void DetailsCard::refresh_selectors(int qr_count, int fps, double refresh_hz)
{
    auto& i18n = get_i18n();
    const auto fill = [](QComboBox* combo, const QStringList& options, const QString& shown) {
        // Clearing and refilling changes the current index several times; listeners hear none of
        // it until `fill` returns.
        const QSignalBlocker quiet(combo);
        combo->clear();
        combo->addItems(options);
        // The match is on the exact text, so `shown` must come from the same function as the
        // options. A value that is not among them gives -1 and leaves nothing selected.
        combo->setCurrentIndex(static_cast<int>(options.indexOf(shown)));
    };
    QStringList counts;
    for (const int count : QR_COUNT_OPTIONS) counts << qr_count_option(count);
    fill(qr_count_combo_, counts, qr_count_option(qr_count));
    // The closed box is narrow; the hint below it says what the remark would.
    qr_count_combo_->set_shown_text(i18n.tq("transfer.qrCountValue", {{"count", qr_count}}));
    // A speed faster than the screen holds evenly says what it is there.
    const auto speed_option = [&](int speed) {
        const double held = held_fps(speed, refresh_hz);
        // Slower ones are held as near as whole refreshes allow (8 as 7.5
        // at 60 Hz), which no camera minds.
        if (speed * MIN_HELD_REFRESHES <= refresh_hz || std::abs(held - speed) < 0.05) {
            // A difference below 0.05 hardly shows at one decimal: 30 held as 29.97 is simply
            // called 30.
            return i18n.tq("transfer.fps", {{"fps", speed}});
        }
        // Whole rates are written without a decimal, others with one: 20 stays "20", 7.5 stays
        // "7.5".
        return i18n.tq("transfer.fpsHeld", {{"fps", speed}, {"held", QString::number(held, 'f', held == std::round(held) ? 0 : 1)}});
    };
    QStringList speeds;
    for (const int option : FPS_OPTIONS) speeds << speed_option(option);
    fill(speed_combo_, speeds, speed_option(fps));
    speed_combo_->set_shown_text(i18n.tq("transfer.fps", {{"fps", fps}}));
}

void DetailsCard::show_figures(int codes_per_second, std::int64_t cycle_ms)
{
    // Both texts are composed in the language current at the call, and refresh_texts leaves them
    // alone, so a change of language needs this call again.
    eta_label_->setText(eta_text(cycle_ms));
    qps_label_->setText(get_i18n().tq("transfer.qpsValue", {{"value", codes_per_second}}));
}

QString DetailsCard::qr_count_option(int qr_count) const
{
    auto& i18n = get_i18n();
    const QString option = i18n.tq("transfer.qrCountValue", {{"count", qr_count}});
    // A module of exactly the limit is still unmarked. The mark wraps the plain option text, so
    // both forms share one wording.
    if (module_pixels_(qr_count) >= TOO_SMALL_MODULE_PIXELS) return option;
    return i18n.tq("transfer.qrCountSmall", {{"option", option}});
}

QString DetailsCard::update_module_advice(int qr_count)
{
    auto& i18n = get_i18n();
    // The exact value is compared with the limits, while the label shows it cut: 3.96 becomes
    // floor(39.6) / 10 = 3.9. The added 1e-9 keeps a product that lands just under a whole tenth
    // from dropping to the tenth below.
    const double pixels = module_pixels_(qr_count);
    // Truncated to a tenth, so a figure shown as 4.0 never comes with the hint.
    const double shown = std::floor(pixels * 10.0 + 1e-9) / 10.0;
    // The decimal mark follows the language chosen in the program, not the system's.
    const QLocale locale(qstr(i18n.locale()));
    module_label_->setText(i18n.tq("transfer.moduleSizeValue", {{"value", locale.toString(shown, 'f', 1)}}));
    if (pixels >= SMALL_MODULE_PIXELS) return {};
    QString hint = i18n.tq("transfer.smallCodes");
    // The largest layout with fewer codes whose modules are not small, if any.
    for (auto fewer = QR_COUNT_OPTIONS.rbegin(); fewer != QR_COUNT_OPTIONS.rend(); ++fewer) {
        // Walking backwards finds the largest suitable layout first only while QR_COUNT_OPTIONS is
        // in ascending order. If no layout qualifies, the hint goes out without a suggestion.
        if (*fewer >= qr_count || module_pixels_(*fewer) < SMALL_MODULE_PIXELS) continue;
        // The layout's name is not split over two lines ("2 / per frame").
        const QString layout =
            i18n.tq("transfer.qrCountValue", {{"count", *fewer}}).replace(QLatin1Char(' '), QChar::Nbsp);
        hint += QLatin1Char(' ') + i18n.tq("transfer.smallCodesSafer", {{"layout", layout}});
        break;
    }
    return hint;
}

}  // namespace tarnfold
