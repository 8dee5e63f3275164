// SPDX-License-Identifier: AGPL-3.0-or-later
// The top card of the transfer screen: the kind of file sent, its name and
// the transfer's short id.
#pragma once

#include <QFrame>
#include <QString>

#include <string>

class QLabel;

namespace tarnfold {

class FileIconService;
struct Transfer;

class FileCard : public QFrame {
public:
    FileCard(QWidget* parent, const QString& family, FileIconService& icons, const Transfer& transfer);

    void refresh_texts();

private:
    std::string short_id_;
    QLabel* id_meta_ = nullptr;
};

}  // namespace tarnfold
