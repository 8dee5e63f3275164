// SPDX-License-Identifier: AGPL-3.0-or-later
// The rows of the home screen's file table, without any widget: the listed
// items keyed by their paths, which of them carry a tick, and the order in
// which they are shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tarnfold/models/file_item.h"

namespace tarnfold {

class FileTableModel {
public:
    enum Column { NAME = 0, TYPE = 1, SIZE = 2, DATE = 3 };
    static constexpr int COLUMN_COUNT = 4;

    // Replaces every item and drops every tick; the sort column and direction
    // stay. A path given twice keeps one row, with the later item.
    void set_items(const std::vector<FileItem>& items);

    bool empty() const { return rows_.empty(); }
    std::size_t size() const { return rows_.size(); }

    // Rows in display order.
    const FileItem& item_at(std::size_t row) const;
    bool ticked_at(std::size_t row) const;
    std::optional<std::size_t> row_of(const std::filesystem::path& path) const;

    // Ticks are kept by path; false when no row has that path.
    bool toggle(const std::filesystem::path& path);
    bool is_ticked(const std::filesystem::path& path) const;
    void tick_all();
    void clear_ticks();
    // The ticked items in display order.
    std::vector<FileItem> ticked_items() const;

    // An item's key from set_items to the next set_items, whatever the order:
    // views that keep their own rows find them again by it after a sort.
    std::size_t key_at(std::size_t row) const { return order_.at(row); }
    std::size_t row_of_key(std::size_t key) const { return position_.at(key); }

    int sort_column() const { return sort_column_; }
    bool descending() const { return descending_; }
    // A heading click: the sort column flips its direction, another column
    // becomes the sort column, ascending. An empty table changes nothing
    // (returns false).
    bool sort_by(int column);

private:
    // Lower case compared code point by code point.
    struct SortKey {
        std::u32string name;
        std::u32string type;  // the label stored when the folder was listed
        std::int64_t size = 0;
        double date = 0.0;
    };
    struct Row {
        FileItem item;
        SortKey key;
        bool ticked = false;
    };

    void sort_rows();
    bool key_less(const SortKey& a, const SortKey& b) const;

    std::vector<Row> rows_;                               // in the order given
    std::map<std::filesystem::path, std::size_t> index_;  // path -> stored row
    std::vector<std::size_t> order_;                      // display row -> stored row
    std::vector<std::size_t> position_;                   // stored row -> display row
    int sort_column_ = NAME;
    bool descending_ = false;
};

}  // namespace tarnfold
