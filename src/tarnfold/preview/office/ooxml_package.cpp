// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/preview/office/ooxml_package.h"

#include <vector>

namespace tarnfold::office {

namespace {

// Reads parts out of an Office package, parses them as XML and follows the relationships that link
// them. Reads go through the archive with a size cap, and an archive error is rethrown as
// OfficeReadError, so callers have one exception type to catch. A missing part is an empty
// optional and not an error, except in xml(), which throws. Callers start from main_part() and
// reach further parts by the targets that relationships() or related_part() give, which
// resolve_target has turned into full part names.
bool ends_with(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// "ppt/slides/slide1.xml" -> "ppt/slides/_rels/slide1.xml.rels"; the package
// itself ("") -> "_rels/.rels".
std::string rels_part(const std::string& part)
{
    const auto slash = part.rfind('/');
    if (slash == std::string::npos) return "_rels/" + part + ".rels";
    return part.substr(0, slash + 1) + "_rels/" + part.substr(slash + 1) + ".rels";
}

}  // namespace

std::string_view local_name(const pugi::xml_node& node)
{
    const std::string_view name = node.name();
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Looks at direct children only. A null node has none, so calls can be nested without a check at
// each step.
pugi::xml_node child(const pugi::xml_node& node, std::string_view name)
{
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element && local_name(c) == name) return c;
    }
    return {};
}

pugi::xml_attribute attribute(const pugi::xml_node& node, std::string_view name)
{
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        const std::string_view full = a.name();
        const auto colon = full.find(':');
        // The first match in document order wins, so "r:id" ahead of "id" would be returned for
        // "id"; prefixed_attribute tells them apart.
        if ((colon == std::string_view::npos ? full : full.substr(colon + 1)) == name) return a;
    }
    return {};
}

pugi::xml_attribute prefixed_attribute(const pugi::xml_node& node, std::string_view name)
{
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        const std::string_view full = a.name();
        const auto colon = full.find(':');
        // A declaration such as xmlns:r also has the form prefix:name, and must not match a search
        // for "r".
        if (colon != std::string_view::npos && full.substr(colon + 1) == name && full.substr(0, colon) != "xmlns") {
            return a;
        }
    }
    return {};
}

std::string resolve_target(const std::string& source, std::string_view target)
{
    std::vector<std::string> parts;
    if (!target.empty() && target.front() == '/') {
        target.remove_prefix(1);
    } else {
        // Relative targets start from the source's folder, so its file name is dropped first. A
        // source without a slash, or the package itself (""), starts at the root.
        std::string_view folder(source);
        const auto slash = folder.rfind('/');
        folder = slash == std::string_view::npos ? std::string_view() : folder.substr(0, slash);
        while (!folder.empty()) {
            const auto next = folder.find('/');
            parts.emplace_back(folder.substr(0, next));
            folder = next == std::string_view::npos ? std::string_view() : folder.substr(next + 1);
        }
    }
    while (!target.empty()) {
        const auto next = target.find('/');
        const std::string_view piece = target.substr(0, next);
        if (piece == "..") {
            // At the root ".." has no effect, so the result cannot climb out of the package:
            // "../../x" from "ppt/a.xml" gives "x".
            if (!parts.empty()) parts.pop_back();
        } else if (!piece.empty() && piece != ".") {
            parts.emplace_back(piece);
        }
        target = next == std::string_view::npos ? std::string_view() : target.substr(next + 1);
    }
    std::string out;
    for (const std::string& piece : parts) {
        if (!out.empty()) out += '/';
        out += piece;
    }
    return out;
}

// A function try block is needed because archive_ is opened in the initializer list, before the
// body runs.
OoxmlPackage::OoxmlPackage(const std::filesystem::path& path)
try : archive_(path) {
} catch (const ZipReadError& error) {
    throw OfficeReadError(error.what());
}

std::optional<std::string> OoxmlPackage::bytes(const std::string& part, std::uint64_t cap) const
{
    try {
        return archive_.read(part, cap);
    } catch (const ZipReadError& error) {
        throw OfficeReadError(error.what());
    }
}

std::optional<pugi::xml_document> OoxmlPackage::optional_xml(const std::string& part) const
{
    const std::optional<std::string> content = bytes(part, MAX_XML_PART);
    if (!content) return std::nullopt;
    // load_buffer copies its input, so the tree does not depend on `content`. parse_ws_pcdata
    // keeps text made up of spaces alone, such as a run holding one blank, which parse_default
    // drops.
    pugi::xml_document document;
    // No entity expansion or DTD processing exists in pugixml, so a hostile
    // part can only cost its (capped) size.
    const pugi::xml_parse_result parsed =
        document.load_buffer(content->data(), content->size(), pugi::parse_default | pugi::parse_ws_pcdata);
    if (!parsed) throw OfficeReadError("XML no válido en " + part + ": " + parsed.description());
    return document;
}

std::optional<pugi::xml_document> OoxmlPackage::optional_xml_until(
    const std::string& part, std::string_view local, const std::function<bool(std::string_view)>& stop_before) const
{
    // Kept between calls of `enough`, so that each goes on from where the last one stopped. This
    // needs `content` to hold the part from its beginning each time, not only the new piece.
    std::size_t scanned = 0;
    std::optional<std::size_t> cut;
    // Looks at each start tag once, as the part arrives piece by piece.
    const auto enough = [&](std::string_view content) {
        for (;;) {
            const std::size_t open = content.find('<', scanned);
            if (open == std::string_view::npos) {
                scanned = content.size();
                return false;
            }
            const std::string_view rest = content.substr(open);
            // Comments and CDATA may hold a ">" or what looks like a tag, so each is skipped to
            // its own end mark.
            std::string_view closing = ">";
            if (rest.starts_with("<!--")) closing = "-->";
            else if (rest.starts_with("<![CDATA[")) closing = "]]>";
            const std::size_t close = rest.find(closing);
            if (close == std::string_view::npos) {
                scanned = open;  // the tag is not whole yet
                return false;
            }
            scanned = open + close + closing.size();
            if (closing != ">" || rest.size() < 2 || rest[1] == '/' || rest[1] == '?' || rest[1] == '!') continue;
            const std::string_view tag = rest.substr(0, close + 1);
            // In a start tag of x:row with attributes the first blank is at index 6, so five
            // characters from index 1 give "x:row", and then "row" without the prefix.
            std::string_view name = tag.substr(1, tag.find_first_of(" \t\r\n/>") - 1);
            if (const auto colon = name.find(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
            if (name == local && stop_before(tag)) {
                cut = open;
                return true;
            }
        }
    };
    std::optional<std::string> content;
    try {
        content = archive_.read(part, MAX_XML_PART, enough);
    } catch (const ZipReadError& error) {
        throw OfficeReadError(error.what());
    }
    if (!content) return std::nullopt;
    if (cut) content->resize(*cut);
    pugi::xml_document document;
    const pugi::xml_parse_result parsed =
        document.load_buffer(content->data(), content->size(), pugi::parse_default | pugi::parse_ws_pcdata);
    // Cut short, the elements still open at the cut are the only fault, and
    // the tree keeps everything before it.
    if (!parsed && !(cut && parsed.status == pugi::status_end_element_mismatch)) {
        throw OfficeReadError("XML no válido en " + part + ": " + parsed.description());
    }
    return document;
}

pugi::xml_document OoxmlPackage::xml(const std::string& part) const
{
    std::optional<pugi::xml_document> document = optional_xml(part);
    if (!document) throw OfficeReadError("Falta la parte " + part);
    // A pugi::xml_document cannot be copied, so it is moved out of the optional.
    return std::move(*document);
}

Relationships OoxmlPackage::relationships(const std::string& part) const
{
    Relationships out;
    const std::optional<pugi::xml_document> document = optional_xml(rels_part(part));
    if (!document) return out;
    const pugi::xml_node root = child(*document, "Relationships");
    for (pugi::xml_node rel = root.first_child(); rel; rel = rel.next_sibling()) {
        if (local_name(rel) != "Relationship") continue;
        if (std::string_view(rel.attribute("TargetMode").value()) == "External") continue;
        // Targets are stored resolved against `part`, ready to be read. With a repeated Id emplace
        // keeps the first.
        out.emplace(rel.attribute("Id").value(),
                    Relationship{rel.attribute("Type").value(), resolve_target(part, rel.attribute("Target").value())});
    }
    return out;
}

std::optional<std::string> OoxmlPackage::related_part(const std::string& part, std::string_view type_suffix) const
{
    // The map is ordered by id as text, so with several matches "rId10" comes before "rId2".
    for (const auto& [id, rel] : relationships(part)) {
        if (ends_with(rel.type, type_suffix)) return rel.target;
    }
    return std::nullopt;
}

std::string OoxmlPackage::main_part(std::string_view fallback) const
{
    // With "" as the part the package's own relationships are read, and targets resolve from the
    // root.
    return related_part("", REL_OFFICE_DOCUMENT).value_or(std::string(fallback));
}

}  // namespace tarnfold::office
