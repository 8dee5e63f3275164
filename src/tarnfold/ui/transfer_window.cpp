#include "tarnfold/ui/transfer_window.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "tarnfold/i18n.h"
#include "tarnfold/ui/app_header.h"
#include "tarnfold/ui/tarnfold_app.h"
#include "tarnfold/ui/theme.h"
#include "tarnfold/utils/file_utils.h"
#include "tarnfold/utils/text.h"

namespace tarnfold {

TransferWindow::TransferWindow(QWidget* parent, TarnfoldApp& app, const Transfer& transfer,
                               std::function<void()> on_exit)
    : QWidget(parent), app_(app), transfer_(transfer), on_exit_(std::move(on_exit))
{
    set_style(this, "TFrame");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 20, 28, 20);
    layout->setSpacing(0);

    header_ = new AppHeader(this, {}, [this] { app_.refresh_locale(); });
    layout->addWidget(header_);
    layout->addStretch(1);

    name_label_ = new QLabel(qstr(transfer_.original_filename), this);
    set_style(name_label_, "Title.TLabel");
    name_label_->setAlignment(Qt::AlignCenter);
    layout->addWidget(name_label_);

    id_label_ = new QLabel(this);
    set_style(id_label_, "Subtitle.TLabel");
    id_label_->setAlignment(Qt::AlignCenter);
    layout->addSpacing(6);
    layout->addWidget(id_label_);

    layout->addSpacing(24);
    cancel_btn_ = new QPushButton(this);
    cancel_btn_->setObjectName(QStringLiteral("cancelButton"));
    set_style(cancel_btn_, "Danger.TButton");
    layout->addWidget(cancel_btn_, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    connect(cancel_btn_, &QPushButton::clicked, this, [this] { cancel(); });

    refresh_texts();
}

void TransferWindow::shutdown() {}

void TransferWindow::refresh_texts()
{
    header_->refresh_texts();
    id_label_->setText(get_i18n().tq("transfer.idProtocol", {{"id", transfer_.short_id}}) + QStringLiteral("  ·  ") +
                       QString::fromStdString(format_size(transfer_.file_size)));
    cancel_btn_->setText(get_i18n().tq("transfer.cancel"));
}

void TransferWindow::cancel()
{
    shutdown();
    if (on_exit_) on_exit_();
}

}  // namespace tarnfold
