// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/preview/svg_raster.h"

#include <QByteArray>
#include <QFile>
#include <QLoggingCategory>
#include <QPainter>
#include <QSvgRenderer>

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tarnfold/utils/text.h"

namespace tarnfold {

namespace {

Q_LOGGING_CATEGORY(lc, "tarnfold.preview.svg_raster", QtInfoMsg)

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view text)
{
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

std::string_view local_part(std::string_view name)
{
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Whether every url(...) in `text` points into the drawing itself.
bool only_local_urls(std::string_view text)
{
    const std::string folded = lower(text);
    for (std::size_t at = folded.find("url("); at != std::string::npos; at = folded.find("url(", at + 4)) {
        std::string_view target = trim(std::string_view(folded).substr(at + 4));
        if (!target.empty() && (target.front() == '"' || target.front() == '\'')) target.remove_prefix(1);
        if (target.empty() || target.front() != '#') return false;
    }
    return true;
}

// A piece of CSS that cannot reach outside the drawing. Escapes are refused
// rather than decoded: "\75rl(" is url( to a CSS reader.
bool safe_css_piece(std::string_view piece)
{
    return piece.find('\\') == std::string_view::npos && lower(piece).find("@import") == std::string::npos &&
           only_local_urls(piece);
}

// `css` without the declarations, rules and at-rules that name anything
// outside the drawing; comments become blanks, as a CSS reader takes them.
std::string safe_css(std::string_view css, int& removed)
{
    std::string text;
    text.reserve(css.size());
    for (std::size_t i = 0; i < css.size(); ++i) {
        if (css.substr(i, 2) != "/*") {
            text += css[i];
            continue;
        }
        const std::size_t close = css.find("*/", i + 2);
        i = close == std::string_view::npos ? css.size() : close + 1;
        text += ' ';
    }
    std::string out;
    std::size_t start = 0;
    char quote = 0;
    int parens = 0;
    // Ends the piece before `at` with the separator there (none at the end).
    const auto end_piece = [&](std::size_t at) {
        const std::string_view piece = std::string_view(text).substr(start, at - start);
        const bool keep = safe_css_piece(piece);
        if (!keep) ++removed;
        if (at < text.size() && text[at] == '{' && !keep) {
            // A refused rule goes with its whole block.
            int depth = 0;
            for (; at < text.size(); ++at) {
                if (text[at] == '{') ++depth;
                if (text[at] == '}' && --depth == 0) break;
            }
        } else if (keep) {
            out.append(piece);
            if (at < text.size()) out += text[at];
        } else if (at < text.size() && text[at] == '}') {
            out += '}';
        }
        start = at + 1;
        return at;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '(') {
            ++parens;
        } else if (c == ')') {
            parens = std::max(0, parens - 1);
        } else if (parens == 0 && (c == ';' || c == '{' || c == '}')) {
            i = end_piece(i);
        }
    }
    if (start < text.size()) end_piece(text.size());
    return out;
}

// A picture held in the drawing as a base64 data: address, in the form the
// renderer decodes (from the last "base64,"), when it is one of the plain
// picture formats. A drawing inside (SVG data) could name files again.
std::optional<std::string> inline_picture(std::string_view href)
{
    if (!href.starts_with("data:")) return std::nullopt;
    const std::size_t comma = href.find(',');
    if (comma == std::string_view::npos || !lower(href.substr(0, comma)).ends_with(";base64")) return std::nullopt;
    const QByteArray bytes = QByteArray::fromBase64(
        QByteArray(href.data() + comma + 1, static_cast<qsizetype>(href.size() - comma - 1)));
    const char* type = bytes.startsWith("\x89PNG\r\n\x1a\n")                         ? "png"
                       : bytes.startsWith("\xff\xd8\xff")                            ? "jpeg"
                       : bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a")    ? "gif"
                       : bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP"       ? "webp"
                       : bytes.startsWith("BM")                                      ? "bmp"
                                                                                     : nullptr;
    if (!type) return std::nullopt;
    return "data:image/" + std::string(type) + ";base64," + bytes.toBase64().toStdString();
}

// Leaves out of a parsed drawing everything that names another file.
class Cleaner : public pugi::xml_tree_walker {
public:
    bool for_each(pugi::xml_node& node) override
    {
        if (node.type() != pugi::node_element) return true;
        const std::string_view element = local_part(node.name());
        // An animation of an address could set any of them.
        if (local_part(node.attribute("attributeName").value()) == "href") {
            doomed_.push_back(node);
            ++removed;
            return true;
        }
        bool lost_address = false;
        for (pugi::xml_attribute a = node.first_attribute(); a;) {
            const pugi::xml_attribute next = a.next_attribute();
            if (!keep(element, a)) {
                lost_address = lost_address || local_part(a.name()) == "href";
                node.remove_attribute(a);
                ++removed;
            }
            a = next;
        }
        // A picture without its address has nothing left to show.
        if (element == "image" && lost_address) {
            doomed_.push_back(node);
            return true;
        }
        if (element == "style") {
            for (pugi::xml_node text = node.first_child(); text; text = text.next_sibling()) {
                if (text.type() == pugi::node_pcdata || text.type() == pugi::node_cdata) {
                    text.set_value(safe_css(text.value(), removed).c_str());
                }
            }
        }
        return true;
    }

    // Removes what could not go while walking, the innermost first: a node
    // goes with its parent.
    void finish()
    {
        for (auto node = doomed_.rbegin(); node != doomed_.rend(); ++node) node->parent().remove_child(*node);
        doomed_.clear();
    }

    int removed = 0;

private:
    bool keep(std::string_view element, pugi::xml_attribute& a)
    {
        const std::string_view name = a.name();
        if (name == "xmlns" || name.starts_with("xmlns:")) return true;
        const std::string_view value = trim(a.value());
        if (local_part(name) == "href") {
            // A picture's address is always a file to the renderer, even "#id".
            if (element != "image") return value.starts_with('#');
            const auto bytes = static_cast<std::int64_t>(value.size());
            if (bytes > MAX_SVG_INLINE_BYTES - inline_bytes_) return false;
            const std::optional<std::string> picture = inline_picture(value);
            if (!picture) return false;
            inline_bytes_ += bytes;
            a.set_value(picture->c_str());
            return true;
        }
        if (name == "style") {
            const std::string style = safe_css(a.value(), removed);
            a.set_value(style.c_str());
            return true;
        }
        return only_local_urls(value);
    }

    std::vector<pugi::xml_node> doomed_;
    std::int64_t inline_bytes_ = 0;
};

// `svg` as the renderer may read it: processing instructions (style sheets)
// and the document type with its entities are not kept by the parser, and
// the cleaner leaves out the rest.
QByteArray self_contained(const QByteArray& svg, int& removed)
{
    pugi::xml_document document;
    const pugi::xml_parse_result parsed =
        document.load_buffer(svg.constData(), static_cast<std::size_t>(svg.size()),
                             pugi::parse_default | pugi::parse_ws_pcdata);
    if (!parsed) throw std::runtime_error("Dibujo SVG no válido");
    Cleaner cleaner;
    document.traverse(cleaner);
    cleaner.finish();
    removed = cleaner.removed;
    std::ostringstream out;
    document.save(out, "", pugi::format_raw, pugi::encoding_utf8);
    const std::string text = std::move(out).str();
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QImage render_svg(const std::filesystem::path& path, int max_edge, int min_edge)
{
    QFile file(qstr(path));
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("No se pudo abrir el dibujo");
    if (file.size() > MAX_SVG_BYTES) throw std::runtime_error("Dibujo demasiado grande");
    int removed = 0;
    // From memory, so that no address can be taken relative to the file.
    QSvgRenderer renderer(self_contained(file.read(MAX_SVG_BYTES), removed));
    if (removed > 0) {
        qCInfo(lc).noquote() << QStringLiteral("Dibujo %1: omitidas las referencias a otros archivos (%2)")
                                    .arg(qstr(path))
                                    .arg(removed);
    }
    if (!renderer.isValid()) throw std::runtime_error("Dibujo SVG no válido");
    QSizeF size = renderer.viewBoxF().size();
    if (!(size.width() > 0 && size.height() > 0)) size = renderer.defaultSize();
    if (!(size.width() > 0 && size.height() > 0)) throw std::runtime_error("Dibujo SVG sin tamaño");
    const double longer = std::max(size.width(), size.height());
    const double scale = std::clamp(longer, double(std::min(min_edge, max_edge)), double(max_edge)) / longer;
    const QSize pixels(std::max(1, int(std::lround(size.width() * scale))),
                       std::max(1, int(std::lround(size.height() * scale))));
    QImage image(pixels, QImage::Format_RGB888);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
    painter.end();
    return image;
}

}  // namespace tarnfold
