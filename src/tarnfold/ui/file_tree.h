// SPDX-License-Identifier: AGPL-3.0-or-later
// The view of the file table: name, type, size and date columns whose
// headings are never cut and whose type column fits its labels while the
// name keeps its minimum; rows of one height, and a ring in the accent
// colour around the current row while the view has the focus.
#pragma once

#include <QString>
#include <QTreeWidget>

#include <array>
#include <functional>

#include "tarnfold/models/file_table_model.h"

namespace tarnfold {

class FileTree : public QTreeWidget {
public:
    static constexpr int COLUMN_COUNT = FileTableModel::COLUMN_COUNT;

    explicit FileTree(QWidget* parent);
    ~FileTree() override;

    // How the cells and heading of `column` align their text.
    static Qt::Alignment alignment(int column);

    // The headings in the language of the moment, with the sort arrow on
    // `sort_column`; a column narrower than its heading grows to fit it.
    void set_headings(int sort_column, bool descending);
    // Measures the type labels of the rows, after they changed, and fits
    // the columns to them.
    void fit_type_labels();
    // The name column takes whatever width the others leave, and the type
    // column what its labels need while the name keeps its own minimum.
    void fit_columns();

    // The tooltip of a row showing a type label: the label when it is cut.
    using TypeTooltips = std::function<QString(const QString& label)>;
    TypeTooltips type_tooltips() const;

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    // Widest type label of the rows, with the cell's margins.
    int type_width_needed() const;
    void update_type_tooltips();
    int heading_width(int column) const;
    void keep_minimum_width(int column, int size);

    // Smallest width of each column: its own, or what its heading needs.
    std::array<int, COLUMN_COUNT> minimum_{};
    bool fitting_columns_ = false;
    int type_needed_ = 0;
};

}  // namespace tarnfold
