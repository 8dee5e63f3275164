// SPDX-License-Identifier: AGPL-3.0-or-later
// What the previews need of a PowerPoint presentation: the slide size, the
// number of slides and the first slide's background and shapes.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnfold::office {

class OoxmlPackage;

struct PptxParagraph {
    std::string text;                              // runs joined; line breaks as "\n"
    std::optional<double> default_size;            // points
    std::vector<std::optional<double>> run_sizes;  // points, one per run
};

struct PptxShape {
    // Position and size in EMU; a placeholder without its own takes them
    // from its layout (or the master) as PowerPoint does.
    std::optional<std::int64_t> left, top, width, height;
    bool is_picture = false;
    std::string image_part;  // pictures: the package part holding the image
    bool has_text_frame = false;
    std::vector<PptxParagraph> paragraphs;
    bool is_placeholder = false;
    std::string placeholder_type;  // "TITLE", "CENTER_TITLE", "SUBTITLE", "BODY", "OBJECT", ...

    // The frame's text: paragraphs joined by "\n".
    std::string text() const;
};

struct PptxSlide {
    // The slide's own background when it is an explicit RGB colour.
    std::optional<std::array<std::uint8_t, 3>> background_rgb;
    std::vector<PptxShape> shapes;  // top-level shapes in drawing order
};

struct PptxPresentation {
    std::optional<std::int64_t> slide_width, slide_height;  // EMU
    int slide_count = 0;
    std::optional<PptxSlide> first_slide;

    // The bytes of a picture shape's image, or nothing; throws OfficeReadError
    // when the part is larger than its cap or damaged.
    std::optional<std::string> image_bytes(const PptxShape& shape) const;

    std::shared_ptr<const OoxmlPackage> package;
};

// Throws OfficeReadError when the file is not a readable presentation.
PptxPresentation read_pptx(const std::filesystem::path& path);

}  // namespace tarnfold::office
