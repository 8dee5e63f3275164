// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/preview/text_preview.h"

#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "tarnfold/utils/text.h"

namespace tarnfold {

namespace fs = std::filesystem;

// The match is exact and case-sensitive, so ".TXT" is not found; the extension must be lowered
// before the call.
bool is_text_extension(std::string_view extension)
{
    static constexpr std::string_view known[]{
        ".txt",  ".text", ".csv",  ".tsv",  ".tab",   ".json", ".jsonl", ".ndjson", ".md",   ".markdown",
        ".rst",  ".log",  ".xml",  ".ini",  ".cfg",   ".conf", ".toml",  ".yaml",   ".yml",  ".properties",
        ".env",  ".c",    ".h",    ".cc",   ".cpp",   ".cxx",  ".hpp",   ".hh",     ".hxx",  ".cs",
        ".java", ".kt",   ".py",   ".rb",   ".pl",    ".php",  ".js",    ".mjs",    ".ts",   ".tsx",
        ".jsx",  ".go",   ".rs",   ".swift", ".lua",  ".r",    ".sql",   ".sh",     ".bash", ".zsh",
        ".bat",  ".ps1",  ".cmake", ".html", ".htm",  ".css",  ".scss",  ".tex",
    };
    return std::find(std::begin(known), std::end(known), extension) != std::end(known);
}

// Reads one bounded block, rejects it if it is not text, then cuts the decoded string to
// max_chars. Failures to open or read throw, while content that is not UTF-8 gives nullopt, so the
// two outcomes stay apart.
std::optional<TextStart> read_text_start(const fs::path& path, std::size_t max_chars)
{
    QFile file(qstr(path));
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("No se pudo abrir el texto");
    // A character takes at most four bytes; one more byte tells whether the file goes on.
    const qint64 budget = static_cast<qint64>(max_chars) * 4 + 3 + 1;
    // The 3 in the budget leaves room for a byte order mark, which is removed below and must not
    // cost text. For 20000 characters up to 80004 bytes are read.
    QByteArray bytes = file.read(budget);
    if (file.error() != QFileDevice::NoError) throw std::runtime_error("No se pudo leer el texto");
    // Meaningful only after the read: it tells whether the block reached the end of the file,
    // which decides below how a cut last character is judged.
    const bool whole_file = file.atEnd();
    if (bytes.contains('\0')) return std::nullopt;
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
    // A character cut by the end of what was read is no error, unless the
    // file ends there: a stateless decoder counts a cut sequence as bad.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           whole_file ? QStringDecoder::Flag::Stateless : QStringDecoder::Flag::Default);
    // Converting to QString is what runs the decoder, so hasError can be asked only after this
    // line.
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    TextStart start;
    start.complete = whole_file;
    qsizetype cut = 0;
    std::size_t chars = 0;
    // Counts code points, not UTF-16 units: a surrogate pair advances by two units but counts as
    // one character, so the cut cannot split it. With max_chars 2, "a", an emoji and "b" are cut
    // after three units.
    while (cut < text.size() && chars < max_chars) {
        cut += text.at(cut).isHighSurrogate() && cut + 1 < text.size() ? 2 : 1;
        ++chars;
    }
    // The whole file may have been read and still be longer than max_chars: 30000 ASCII characters
    // fit the budget for 20000, yet the text is cut.
    if (cut < text.size()) start.complete = false;
    start.text = text.left(cut).toStdString();
    return start;
}

// Scans up to the first line break outside quotes. A doubled quote toggles the state twice and so
// leaves it unchanged. For "a,b";c;d with the first field quoted, the comma is skipped and two
// semicolons win.
char guess_separator(std::string_view text)
{
    std::array<std::size_t, 3> counts{};
    constexpr std::array<char, 3> candidates{',', ';', '\t'};
    bool quoted = false;
    for (const char c : text) {
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if (c == '\n' || c == '\r') break;
        for (std::size_t i = 0; i < candidates.size(); ++i) counts[i] += c == candidates[i];
    }
    // max_element returns the first of equal counts, so ties go to the comma, then the semicolon,
    // then the tab.
    const auto most = std::max_element(counts.begin(), counts.end());
    return *most == 0 ? ',' : candidates[static_cast<std::size_t>(most - counts.begin())];
}

PreviewTable parse_separated(std::string_view text, char separator, std::size_t max_rows, std::size_t max_columns,
                             bool complete)
{
    PreviewTable rows;
    std::vector<std::string> row;
    std::string cell;
    bool quoted = false;
    bool row_started = false;
    const auto end_cell = [&] {
        if (row.size() < max_columns) row.push_back(std::move(cell));
        cell.clear();
    };
    const auto end_row = [&] {
        end_cell();
        rows.push_back(std::move(row));
        row.clear();
        row_started = false;
    };
    for (std::size_t i = 0; i < text.size() && rows.size() < max_rows; ++i) {
        const char c = text[i];
        row_started = true;
        if (quoted) {
            if (c != '"') {
                cell += c;
            } else if (i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                ++i;
            } else {
                quoted = false;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == separator) {
            end_cell();
        } else if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            end_row();
        } else {
            cell += c;
        }
    }
    // The text may end without a line break; a row cut by the end of what
    // was read is not shown as if it were whole, unless the cut comes after
    // the columns shown (a row wider than what is read).
    if (row_started && rows.size() < max_rows && (complete || row.size() == max_columns)) end_row();
    return rows;
}

}  // namespace tarnfold
