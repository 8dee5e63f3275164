// SPDX-License-Identifier: AGPL-3.0-or-later
// An Office Open XML package (.docx, .xlsx, .pptx): its parts, parsed as
// XML, and the relationships between them. Files may be broken or hostile,
// so every part is read through a cap and a failure is an OfficeReadError.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tarnfold/utils/zip_archive.h"

namespace tarnfold::office {

class OfficeReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What one XML part may expand to; real documents stay far below it.
inline constexpr std::uint64_t MAX_XML_PART = 64ull << 20;
// What one embedded binary part (a picture) may expand to.
inline constexpr std::uint64_t MAX_BINARY_PART = 64ull << 20;

// The relationship types used here end with these names.
inline constexpr std::string_view REL_OFFICE_DOCUMENT = "/officeDocument";
inline constexpr std::string_view REL_STYLES = "/styles";
inline constexpr std::string_view REL_SHARED_STRINGS = "/sharedStrings";
inline constexpr std::string_view REL_SLIDE_LAYOUT = "/slideLayout";
inline constexpr std::string_view REL_SLIDE_MASTER = "/slideMaster";

struct Relationship {
    std::string type;
    std::string target;  // part name inside the package, without a leading "/"
};

// Relationship id to relationship; external targets are left out.
using Relationships = std::map<std::string, Relationship, std::less<>>;

class OoxmlPackage {
public:
    // Throws OfficeReadError when the file is not a readable ZIP archive.
    explicit OoxmlPackage(const std::filesystem::path& path);

    // The main part (word/document.xml and the like), found through the
    // package relationships, else `fallback`.
    std::string main_part(std::string_view fallback) const;

    // The parsed part; throws when it is missing, too large or not XML.
    pugi::xml_document xml(const std::string& part) const;
    // As xml(), but a missing part gives nothing.
    std::optional<pugi::xml_document> optional_xml(const std::string& part) const;
    // As optional_xml(), but reading stops before the first element named
    // `local` (any prefix) whose start tag `stop_before` accepts: of a huge
    // sheet only the rows wanted are read. The tree then holds what came
    // before, its open elements closed.
    std::optional<pugi::xml_document> optional_xml_until(
        const std::string& part, std::string_view local,
        const std::function<bool(std::string_view start_tag)>& stop_before) const;
    // The raw bytes of a part, or nothing when it is missing.
    std::optional<std::string> bytes(const std::string& part, std::uint64_t cap = MAX_BINARY_PART) const;

    // The relationships of `part` (empty when it has none).
    Relationships relationships(const std::string& part) const;
    // The target of the first relationship of `part` whose type ends with
    // `type_suffix`.
    std::optional<std::string> related_part(const std::string& part, std::string_view type_suffix) const;

private:
    ZipArchive archive_;
};

// Resolves a relationship target against the folder of `source` part:
// "../media/a.png" from "ppt/slides/slide1.xml" is "ppt/media/a.png".
std::string resolve_target(const std::string& source, std::string_view target);

// Local name of an element ("w:p" gives "p"); packages use varying prefixes.
std::string_view local_name(const pugi::xml_node& node);
// The first child whose local name is `name`.
pugi::xml_node child(const pugi::xml_node& node, std::string_view name);
// The attribute whose local name is `name`, with any prefix or none ("w:val", "val").
pugi::xml_attribute attribute(const pugi::xml_node& node, std::string_view name);
// The attribute whose local name is `name` and that has a prefix: "r:id"
// beside a plain "id" on the same element.
pugi::xml_attribute prefixed_attribute(const pugi::xml_node& node, std::string_view name);

}  // namespace tarnfold::office
