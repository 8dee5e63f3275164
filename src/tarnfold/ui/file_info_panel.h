// SPDX-License-Identifier: AGPL-3.0-or-later
// The card of facts about the focused file: name, type, size, date and path.
#pragma once

#include <QFrame>

#include <array>
#include <optional>

#include "tarnfold/models/file_item.h"

class QLabel;

namespace tarnfold {

class FileInfoPanel : public QFrame {
public:
    // Width at which values wrap onto further lines.
    static constexpr int VALUE_WRAP_WIDTH = 360;

    explicit FileInfoPanel(QWidget* parent = nullptr);

    // An empty item clears the card.
    void set_item(const std::optional<FileItem>& item);
    void set_item(const FileItem* item);
    void clear();
    void refresh_texts();

    const std::optional<FileItem>& item() const { return item_; }

private:
    void set_captions();
    void fill_values();

    QLabel* heading_;
    std::array<QLabel*, 5> captions_{};
    std::array<QLabel*, 5> values_{};
    std::optional<FileItem> item_;
};

}  // namespace tarnfold
