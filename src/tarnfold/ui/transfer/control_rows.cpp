// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/transfer/control_rows.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "tarnfold/i18n.h"
#include "tarnfold/ui/theme.h"
#include "tarnfold/ui/transfer/card_style.h"

namespace tarnfold {

// Lays out the two buttons above the status line and hands each click to the callback given at
// construction. The buttons have no text until refresh_texts is called, which must happen again
// after a change of language. The status text is set separately through set_status and is not
// translated here, so the caller has to supply it anew in the new language.
ControlRows::ControlRows(QWidget* parent, std::function<void()> on_start, std::function<void()> on_cancel)
    : QWidget(parent)
{
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);

    auto* controls = new QWidget(this);
    auto* controls_row = new QHBoxLayout(controls);
    controls_row->setContentsMargins(0, 0, 0, 0);
    controls_row->setSpacing(8);
    start_btn_ = new QPushButton(controls);
    start_btn_->setObjectName(QStringLiteral("startButton"));
    set_style(start_btn_, "Primary.TButton");
    cancel_btn_ = new QPushButton(controls);
    cancel_btn_->setObjectName(QStringLiteral("cancelButton"));
    set_style(cancel_btn_, "Danger.TButton");
    controls_row->addWidget(start_btn_);
    controls_row->addWidget(cancel_btn_);
    controls_row->addStretch(1);
    // The margins run left, top, right, bottom: 28 at both sides, 12 above and 8 below the
    // buttons.
    rows->addWidget(boxed(this, controls, {28, 12, 28, 8}));

    auto* footer = new QWidget(this);
    auto* footer_row = new QHBoxLayout(footer);
    footer_row->setContentsMargins(0, 0, 0, 0);
    status_label_ = new QLabel(footer);
    status_label_->setObjectName(QStringLiteral("statusLine"));
    set_style(status_label_, "Footer.TLabel");
    status_label_->setWordWrap(true);
    status_label_->setMaximumWidth(1400);
    // Past its wrap width the rest of the row stays empty, on the right.
    footer_row->addWidget(status_label_, 1);
    footer_row->addStretch(0);
    rows->addWidget(boxed(this, footer, {28, 0, 28, 14}));

    // Each lambda owns its callback and lives as long as the connection, which ends with this
    // widget. Neither callback is tested before the call, so both must be set: an empty
    // std::function would throw.
    connect(start_btn_, &QPushButton::clicked, this, [on_start = std::move(on_start)] { on_start(); });
    connect(cancel_btn_, &QPushButton::clicked, this, [on_cancel = std::move(on_cancel)] { on_cancel(); });
}

void ControlRows::refresh_texts(const QString& from_start_key)
{
    auto& i18n = get_i18n();
    start_btn_->setText(i18n.tq("transfer.start"));
    cancel_btn_->setText(i18n.tq("transfer.cancel"));
    start_btn_->setToolTip(i18n.tq("transfer.startTip", {{"key", from_start_key}}));
}

void ControlRows::set_start_enabled(bool enabled)
{
    start_btn_->setEnabled(enabled);
}

void ControlRows::focus_start()
{
    // Start has to be enabled first, as a disabled widget does not take the focus.
    start_btn_->setFocus(Qt::OtherFocusReason);
}

void ControlRows::set_status(const QString& text)
{
    status_label_->setText(text);
}

}  // namespace tarnfold
