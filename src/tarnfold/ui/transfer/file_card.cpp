// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/transfer/file_card.h"

#include <QGridLayout>
#include <QLabel>
#include <QPixmap>

#include "tarnfold/i18n.h"
#include "tarnfold/models/transfer.h"
#include "tarnfold/preview/file_icon_service.h"
#include "tarnfold/ui/transfer/card_style.h"
#include "tarnfold/utils/display_name.h"
#include "tarnfold/utils/file_utils.h"
#include "tarnfold/utils/text.h"

namespace tarnfold {

// Shows an icon for the kind of file beside its name, with the transfer's id below. The
// constructor takes what it needs from `transfer` and copies the id, so the card does not use
// `transfer` or `icons` afterwards. The id line stays empty until refresh_texts is called, which
// is needed again after a change of language.
FileCard::FileCard(QWidget* parent, const QString& family, FileIconService& icons, const Transfer& transfer)
    : QFrame(parent), short_id_(transfer.short_id)
{
    style_card(this, "fileCard");
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("fileIcon"));
    on_surface(icon);
    // The kind is decided by the name's extension alone; the content is not read.
    const FileKind kind = classify_extension(file_extension(utf8_to_path(transfer.metadata.original_filename)));
    icon->setPixmap(QPixmap::fromImage(icons.photo(kind)));
    // The icon spans both text rows and stays at the top if they grow taller.
    grid->addWidget(boxed(this, icon, {16, 16, 12, 16}), 0, 0, 2, 1, Qt::AlignTop);

    QLabel* filename = make_label(this, "filename", family, 15, true, TEXT);
    filename->setText(display_name(qstr(transfer.metadata.original_filename)));
    filename->setContentsMargins(0, 16, 0, 0);
    grid->addWidget(filename, 0, 1, Qt::AlignLeft);

    id_meta_ = make_label(this, "idMeta", family, 12, false, MUTED);
    id_meta_->setContentsMargins(0, 4, 16, 16);
    grid->addWidget(id_meta_, 1, 1, Qt::AlignLeft);
    grid->setColumnStretch(1, 1);
}

void FileCard::refresh_texts()
{
    id_meta_->setText(get_i18n().tq("transfer.idProtocol", {{"id", short_id_}}));
}

}  // namespace tarnfold
