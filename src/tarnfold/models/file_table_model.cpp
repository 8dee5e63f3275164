// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/models/file_table_model.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <stdexcept>
#include <tuple>

#include "tarnfold/utils/text.h"

namespace tarnfold {

namespace {

// Keeps the rows in the order they were given and sorts a list of row numbers instead of the rows
// themselves. set_items fills rows_ and index_, then sort_rows builds order_ and its inverse
// position_; sort_by repeats only that last step. Ticks live in the stored rows, so sorting does
// not disturb them. Code that adds or removes rows must end with sort_rows, or the two number
// lists no longer fit.
std::u32string lowered(const std::string& text)
{
    return qstr(text).toLower().toStdU32String();
}

}  // namespace

void FileTableModel::set_items(const std::vector<FileItem>& items)
{
    rows_.clear();
    index_.clear();
    for (const FileItem& item : items) {
        // The lower-case keys are made once here, so comparisons during a sort convert nothing.
        Row row{item, {lowered(item.name), lowered(item.type_label), item.size, item.modified_at}, false};
        if (const auto it = index_.find(item.path); it != index_.end()) {
            // A repeated path overwrites its row in place: paths A, B, A give two rows, A first
            // with the later item.
            rows_[it->second] = std::move(row);
        } else {
            // The size before push_back is the index the new row is about to get.
            index_.emplace(item.path, rows_.size());
            rows_.push_back(std::move(row));
        }
    }
    sort_rows();
}

const FileItem& FileTableModel::item_at(std::size_t row) const
{
    // Both lookups are checked, so a row past the end throws std::out_of_range.
    return rows_.at(order_.at(row)).item;
}

bool FileTableModel::ticked_at(std::size_t row) const
{
    return rows_.at(order_.at(row)).ticked;
}

std::optional<std::size_t> FileTableModel::row_of(const std::filesystem::path& path) const
{
    const auto it = index_.find(path);
    if (it == index_.end()) return std::nullopt;
    return position_[it->second];
}

bool FileTableModel::toggle(const std::filesystem::path& path)
{
    const auto it = index_.find(path);
    if (it == index_.end()) return false;
    rows_[it->second].ticked = !rows_[it->second].ticked;
    return true;
}

bool FileTableModel::is_ticked(const std::filesystem::path& path) const
{
    const auto it = index_.find(path);
    return it != index_.end() && rows_[it->second].ticked;
}

void FileTableModel::tick_all()
{
    for (Row& row : rows_) row.ticked = true;
}

void FileTableModel::clear_ticks()
{
    for (Row& row : rows_) row.ticked = false;
}

std::vector<FileItem> FileTableModel::ticked_items() const
{
    std::vector<FileItem> items;
    for (const std::size_t stored : order_) {
        if (rows_[stored].ticked) items.push_back(rows_[stored].item);
    }
    return items;
}

// From the initial state, SIZE sorts ascending by size and a second SIZE call turns it descending.
// A column outside 0 to 3 is refused before any state changes.
bool FileTableModel::sort_by(int column)
{
    if (rows_.empty() || column < 0 || column >= COLUMN_COUNT) return false;
    if (column == sort_column_) {
        descending_ = !descending_;
    } else {
        sort_column_ = column;
        descending_ = false;
    }
    sort_rows();
    return true;
}

// Equal types, sizes or dates are decided by name. The caller swaps the arguments for descending
// order, so the names then run backwards too.
bool FileTableModel::key_less(const SortKey& a, const SortKey& b) const
{
    switch (sort_column_) {
    case TYPE: return std::tie(a.type, a.name) < std::tie(b.type, b.name);
    case SIZE: return std::tie(a.size, a.name) < std::tie(b.size, b.name);
    case DATE: return std::tie(a.date, a.name) < std::tie(b.date, b.name);
    default: return a.name < b.name;
    }
}

void FileTableModel::sort_rows()
{
    order_.resize(rows_.size());
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    // Descending compares the other way round rather than reversing, so rows
    // with equal keys keep the order they were given in both directions.
    std::stable_sort(order_.begin(), order_.end(), [this](std::size_t a, std::size_t b) {
        return descending_ ? key_less(rows_[b].key, rows_[a].key) : key_less(rows_[a].key, rows_[b].key);
    });
    // Inverts order_: with order_ {2, 0, 1}, position_ becomes {1, 2, 0}.
    position_.resize(rows_.size());
    for (std::size_t row = 0; row < order_.size(); ++row) position_[order_[row]] = row;
}

}  // namespace tarnfold
