// SPDX-License-Identifier: AGPL-3.0-or-later
// What the previews need of a Word document: the body's paragraphs and
// tables in document order.
#pragma once

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace tarnfold::office {

struct DocxParagraph {
    std::string text;        // runs joined; tabs as "\t", breaks as "\n"
    std::string style_name;  // the document's default paragraph style when none is set
    bool centered = false;   // the paragraph's own alignment, not its style's
};

struct DocxTable {
    int grid_columns = 0;
    // Cells in grid order: a cell spanning columns appears once per column,
    // a vertically merged cell repeats the text of the cell it continues.
    // A cell's text is its paragraphs joined by "\n".
    std::vector<std::vector<std::string>> rows;
};

using DocxBlock = std::variant<DocxParagraph, DocxTable>;

struct DocxDocument {
    std::vector<DocxBlock> blocks;  // direct children of the body; other content is left out

    // The texts of the top-level paragraphs, in order.
    std::vector<std::string> paragraph_texts() const;
};

// Throws OfficeReadError when the file is not a readable Word document.
DocxDocument read_docx(const std::filesystem::path& path);

}  // namespace tarnfold::office
