// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/models/file_table_model.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tarnfold {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

FileItem item(const std::string& name, std::int64_t size = 10, double modified_at = 100,
              const std::string& type_label = "TXT", const std::string& folder = "/data")
{
    FileItem it;
    it.path = fs::path(folder) / name;
    it.name = name;
    it.size = size;
    it.modified_at = modified_at;
    it.type_label = type_label;
    return it;
}

Names shown(const FileTableModel& model)
{
    Names names;
    for (std::size_t row = 0; row < model.size(); ++row) names.push_back(model.item_at(row).name);
    return names;
}

Names names_of(const std::vector<FileItem>& items)
{
    Names names;
    for (const FileItem& it : items) names.push_back(it.name);
    return names;
}

TEST(FileTableModel, HeadingClicksSortByTheColumnsOwnKeys)
{
    using M = FileTableModel;
    // "a.TXT" and "A.txt" have equal whole keys in every column; they keep
    // their given order in both directions.
    const std::vector<FileItem> items{
        item("c.txt", 10, 300, "TXT"),           item("a.TXT", 10, 200, "TXT", "/one"),
        item("Z.pdf", 10, 100, "PDF"),           item("b.docx", 5, 0.0, "Word document"),
        item("A.txt", 10, 200, "TXT", "/two"),   item("d.zip", 999, 400, "ZIP archive"),
    };
    struct Case {
        const char* label;
        std::vector<int> clicks;
        Names names;
        int column;
        bool descending;
    };
    const Case cases[] = {
        {"at first by name", {}, {"a.TXT", "A.txt", "b.docx", "c.txt", "d.zip", "Z.pdf"}, M::NAME, false},
        {"size up", {M::SIZE}, {"b.docx", "a.TXT", "A.txt", "c.txt", "Z.pdf", "d.zip"}, M::SIZE, false},
        // Equal sizes are then named from Z to A.
        {"size down", {M::SIZE, M::SIZE}, {"d.zip", "Z.pdf", "c.txt", "a.TXT", "A.txt", "b.docx"}, M::SIZE, true},
        // An unavailable date (0) comes first.
        {"date up", {M::DATE}, {"b.docx", "Z.pdf", "a.TXT", "A.txt", "c.txt", "d.zip"}, M::DATE, false},
        // Type label, then name: "pdf" < "txt" < "word document" < "zip archive".
        {"type up", {M::TYPE}, {"Z.pdf", "a.TXT", "A.txt", "c.txt", "b.docx", "d.zip"}, M::TYPE, false},
        {"name down", {M::NAME}, {"Z.pdf", "d.zip", "c.txt", "b.docx", "a.TXT", "A.txt"}, M::NAME, true},
        {"back to ascending", {M::NAME, M::NAME}, {"a.TXT", "A.txt", "b.docx", "c.txt", "d.zip", "Z.pdf"},
         M::NAME, false},
        {"another column restarts ascending", {M::NAME, M::SIZE},
         {"b.docx", "a.TXT", "A.txt", "c.txt", "Z.pdf", "d.zip"}, M::SIZE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FileTableModel model;
        model.set_items(items);
        for (int column : c.clicks) EXPECT_TRUE(model.sort_by(column));
        EXPECT_EQ(shown(model), c.names);
        EXPECT_EQ(model.sort_column(), c.column);
        EXPECT_EQ(model.descending(), c.descending);
    }
}

TEST(FileTableModel, TypeOrderUsesTheLabelStoredWhenListed)
{
    // Listed in Spanish: "Archivo ZIP" sorts before "Documento de Word",
    // whatever language the cells are drawn in later.
    FileTableModel model;
    model.set_items({item("w.docx", 1, 1, "Documento de Word"), item("z.zip", 1, 1, "Archivo ZIP")});
    model.sort_by(FileTableModel::TYPE);
    EXPECT_EQ(shown(model), (Names{"z.zip", "w.docx"}));
}

TEST(FileTableModel, SortingAnEmptyTableChangesNothing)
{
    FileTableModel model;
    EXPECT_FALSE(model.sort_by(FileTableModel::SIZE));
    model.set_items({});
    EXPECT_FALSE(model.sort_by(FileTableModel::NAME));
    EXPECT_EQ(model.sort_column(), FileTableModel::NAME);
    EXPECT_FALSE(model.descending());
    EXPECT_FALSE(model.sort_by(99));
}

TEST(FileTableModel, TicksFollowTheirRowsThroughSortsAndComeInDisplayOrder)
{
    FileTableModel model;
    model.set_items({item("c.txt", 1), item("a.txt", 3), item("b.txt", 2)});
    EXPECT_TRUE(model.toggle("/data/a.txt"));
    EXPECT_TRUE(model.toggle("/data/c.txt"));
    EXPECT_FALSE(model.toggle("/data/missing.txt"));
    EXPECT_EQ(names_of(model.ticked_items()), (Names{"a.txt", "c.txt"}));

    model.sort_by(FileTableModel::SIZE);
    EXPECT_EQ(shown(model), (Names{"c.txt", "b.txt", "a.txt"}));
    EXPECT_EQ(names_of(model.ticked_items()), (Names{"c.txt", "a.txt"}));
    EXPECT_TRUE(model.ticked_at(0));
    EXPECT_FALSE(model.ticked_at(1));
    EXPECT_EQ(model.row_of("/data/a.txt"), 2u);

    EXPECT_TRUE(model.toggle("/data/c.txt"));
    EXPECT_EQ(names_of(model.ticked_items()), (Names{"a.txt"}));
    model.tick_all();
    EXPECT_EQ(names_of(model.ticked_items()), (Names{"c.txt", "b.txt", "a.txt"}));
    model.clear_ticks();
    EXPECT_TRUE(model.ticked_items().empty());

    // A new folder drops the ticks but keeps the sort.
    model.toggle("/data/a.txt");
    model.set_items({item("x.txt", 1), item("y.txt", 3)});
    EXPECT_TRUE(model.ticked_items().empty());
    EXPECT_EQ(shown(model), (Names{"x.txt", "y.txt"}));
    EXPECT_EQ(model.sort_column(), FileTableModel::SIZE);
}

TEST(FileTableModel, AnItemsKeyStaysThroughSortsAndFindsItsRow)
{
    // A view that keeps its rows finds each one's new place by its key.
    FileTableModel model;
    model.set_items({item("c.txt", 1, 20), item("a.txt", 3, 30), item("b.txt", 2, 10)});
    std::map<std::string, std::size_t> keys;
    for (std::size_t row = 0; row < model.size(); ++row) keys[model.item_at(row).name] = model.key_at(row);
    ASSERT_EQ(keys.size(), 3u);

    for (int column : {FileTableModel::SIZE, FileTableModel::SIZE, FileTableModel::DATE, FileTableModel::NAME}) {
        model.sort_by(column);
        for (std::size_t row = 0; row < model.size(); ++row) {
            const std::string& name = model.item_at(row).name;
            EXPECT_EQ(model.key_at(row), keys[name]) << name;
            EXPECT_EQ(model.row_of_key(keys[name]), row) << name;
        }
    }
}

TEST(FileTableModel, RowsAreKeyedByThePathItself)
{
    // The same name in two folders is two rows; the same path given twice
    // is one, holding the later item.
    FileTableModel model;
    model.set_items({item("a.txt", 1, 1, "TXT", "/one"), item("a.txt", 2, 1, "TXT", "/two"),
                     item("a.txt", 3, 1, "TXT", "/one")});
    ASSERT_EQ(model.size(), 2u);
    EXPECT_EQ(model.item_at(*model.row_of("/one/a.txt")).size, 3);

    // A name that is not UTF-8 on disk: its shown name carries U+FFFD, and
    // only the real bytes find the row.
    const fs::path latin1 = fs::path("/data") / std::string("caf\xe9.txt");
    FileItem cafe = item("caf\xef\xbf\xbd.txt");
    cafe.path = latin1;
    model.set_items({cafe, item("tea.txt")});
    ASSERT_TRUE(model.toggle(latin1));
    EXPECT_FALSE(model.toggle(fs::path("/data") / "caf\xef\xbf\xbd.txt"));
    ASSERT_EQ(model.ticked_items().size(), 1u);
    EXPECT_EQ(model.ticked_items()[0].path, latin1);
}

}  // namespace
}  // namespace tarnfold
