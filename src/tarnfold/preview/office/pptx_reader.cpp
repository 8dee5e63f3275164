// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/preview/office/pptx_reader.h"

#include <charconv>
#include <cstdlib>
#include <functional>

#include "tarnfold/preview/office/ooxml_package.h"

namespace tarnfold::office {

namespace {

// Reads a presentation's slide size, slide count and first slide with its shapes. read_pptx finds
// the main part, counts the slide ids and hands the first slide's part to read_slide. That builds
// one PptxShape for each top-level shape element and fills gaps in a placeholder's position from
// the layout, then from the master. Positions go through read_position, which leaves set values
// alone, so the order of the calls decides which source wins. The package stays with the result,
// so that image_bytes can fetch pictures later.
struct Placeholder {
    std::string type;  // as stored ("title", "body", ...); "obj" when not given
    // Ties a slide's placeholder to the one in its layout; a missing attribute counts as 0.
    long long idx = 0;
};

std::optional<Placeholder> placeholder_of(const pugi::xml_node& shape)
{
    // sp/nvSpPr/nvPr/ph, pic/nvPicPr/nvPr/ph, graphicFrame/nvGraphicFramePr/nvPr/ph
    for (pugi::xml_node nv = shape.first_child(); nv; nv = nv.next_sibling()) {
        const std::string_view name = local_name(nv);
        // The holder of the properties is named after the kind of shape, such as nvSpPr or
        // nvPicPr, so it is known by its start and end.
        if (name.size() < 3 || name.substr(0, 2) != "nv" || name.substr(name.size() - 2) != "Pr") continue;
        const pugi::xml_node ph = child(child(nv, "nvPr"), "ph");
        if (!ph) return std::nullopt;
        const char* type = ph.attribute("type").value();
        return Placeholder{*type ? type : "obj", ph.attribute("idx").as_llong(0)};
    }
    return std::nullopt;
}

std::string placeholder_type_name(std::string_view stored)
{
    static const std::pair<std::string_view, const char*> names[] = {
        {"title", "TITLE"},       {"body", "BODY"},       {"ctrTitle", "CENTER_TITLE"}, {"subTitle", "SUBTITLE"},
        {"dt", "DATE"},           {"sldNum", "SLIDE_NUMBER"}, {"ftr", "FOOTER"},        {"hdr", "HEADER"},
        {"obj", "OBJECT"},        {"chart", "CHART"},     {"tbl", "TABLE"},             {"clipArt", "CLIP_ART"},
        {"dgm", "ORG_CHART"},     {"media", "MEDIA_CLIP"}, {"sldImg", "SLIDE_IMAGE"},   {"pic", "PICTURE"},
    };
    for (const auto& [xml, name] : names) {
        if (xml == stored) return name;
    }
    return "OBJECT";
}

// Filters the children of a shape tree, which also holds nvGrpSpPr and grpSpPr, the properties of
// the tree itself.
bool is_shape_element(std::string_view name)
{
    return name == "sp" || name == "grpSp" || name == "graphicFrame" || name == "cxnSp" || name == "pic" ||
           name == "contentPart";
}

// The inner levels are the same in slides, layouts and masters; only `root` differs. If a level is
// missing, the null node returned has no children, so loops over it do nothing.
pugi::xml_node shape_tree(const pugi::xml_document& part, std::string_view root)
{
    return child(child(child(part, root), "cSld"), "spTree");
}

// The a:xfrm (or p:xfrm of a graphic frame) of a shape.
pugi::xml_node transform_of(const pugi::xml_node& shape)
{
    if (const pugi::xml_node xfrm = child(shape, "xfrm")) return xfrm;
    for (const char* properties : {"spPr", "grpSpPr"}) {
        if (const pugi::xml_node xfrm = child(child(shape, properties), "xfrm")) return xfrm;
    }
    return {};
}

// Gives nothing for a missing attribute, not 0: read_position has to tell an unset side from one
// at the very edge.
std::optional<std::int64_t> emu(const pugi::xml_node& node, const char* name)
{
    const pugi::xml_attribute a = node.attribute(name);
    if (!a) return std::nullopt;
    return a.as_llong();
}

void read_position(const pugi::xml_node& shape, PptxShape& out)
{
    const pugi::xml_node xfrm = transform_of(shape);
    const pugi::xml_node off = child(xfrm, "off");
    const pugi::xml_node ext = child(xfrm, "ext");
    // Only empty fields are filled, each by itself, so values from the slide stand when this is
    // called again for the layout or master.
    if (!out.left) out.left = emu(off, "x");
    if (!out.top) out.top = emu(off, "y");
    if (!out.width) out.width = emu(ext, "cx");
    if (!out.height) out.height = emu(ext, "cy");
}

bool position_complete(const PptxShape& shape)
{
    return shape.left && shape.top && shape.width && shape.height;
}

std::optional<double> hundredths_of_points(const pugi::xml_node& properties)
{
    const pugi::xml_attribute sz = properties.attribute("sz");
    if (!sz) return std::nullopt;
    // An sz of 1800 is 18 points.
    return sz.as_double() / 100.0;
}

PptxParagraph read_paragraph(const pugi::xml_node& p)
{
    PptxParagraph paragraph;
    paragraph.default_size = hundredths_of_points(child(child(p, "pPr"), "defRPr"));
    for (pugi::xml_node c = p.first_child(); c; c = c.next_sibling()) {
        const std::string_view name = local_name(c);
        if (name == "r") {
            paragraph.text += child(c, "t").text().get();
            // Holds one entry for each run, empty when the run sets no size. Fields and breaks add
            // text but no entry, so the entries do not match up with pieces of text.
            paragraph.run_sizes.push_back(hundredths_of_points(child(c, "rPr")));
        } else if (name == "fld") {
            paragraph.text += child(c, "t").text().get();
        } else if (name == "br") {
            paragraph.text += '\n';
        }
    }
    return paragraph;
}

std::optional<std::array<std::uint8_t, 3>> parse_rgb(std::string_view hex)
{
    unsigned value = 0;
    if (hex.size() != 6) return std::nullopt;
    const auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
    // from_chars stops at the first character that is not a hex digit and still reports success:
    // for "12G456" it reads 0x12. The check of `end` rejects that.
    if (ec != std::errc() || end != hex.data() + hex.size()) return std::nullopt;
    return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
                                       static_cast<std::uint8_t>(value)};
}

// Only a solid (or pattern foreground) colour given as RGB counts; theme
// and scheme colours depend on the theme part and are not resolved.
std::optional<std::array<std::uint8_t, 3>> background_rgb(const pugi::xml_node& slide_root)
{
    const pugi::xml_node properties = child(child(child(slide_root, "cSld"), "bg"), "bgPr");
    pugi::xml_node colour = child(properties, "solidFill");
    if (!colour) colour = child(child(properties, "pattFill"), "fgClr");
    const pugi::xml_node srgb = child(colour, "srgbClr");
    if (!srgb) return std::nullopt;
    return parse_rgb(srgb.attribute("val").value());
}

// Placeholders of a layout or master shape tree.
struct Template {
    pugi::xml_document xml;
    std::string part;
    // A view, so the name passed to load_template must outlive the Template; the callers pass
    // string literals.
    std::string_view root;

    // Looked up each time: nodes would not survive a move of the document.
    pugi::xml_node tree() const { return shape_tree(xml, root); }
};

std::optional<Template> load_template(const OoxmlPackage& package, const std::string& from_part,
                                      std::string_view rel_type, std::string_view root)
{
    // A missing relationship or part gives nothing, and the shape goes without that source; XML
    // that does not parse throws.
    const std::optional<std::string> part = package.related_part(from_part, rel_type);
    if (!part) return std::nullopt;
    std::optional<pugi::xml_document> xml = package.optional_xml(*part);
    if (!xml) return std::nullopt;
    return Template{std::move(*xml), *part, root};
}

// The master's placeholder that a layout placeholder of `type` inherits from.
std::string master_type(const std::string& type)
{
    if (type == "ctrTitle" || type == "title") return "title";
    if (type == "dt" || type == "ftr" || type == "sldNum" || type == "hdr") return type;
    // Other types fall to the body, so "subTitle", "obj" or "pic" take the master's body position.
    return "body";
}

// Searches the top level only, not inside groups, and returns the first match or a null node.
pugi::xml_node find_placeholder(const pugi::xml_node& tree, const std::function<bool(const Placeholder&)>& match)
{
    for (pugi::xml_node shape = tree.first_child(); shape; shape = shape.next_sibling()) {
        if (!is_shape_element(local_name(shape))) continue;
        const std::optional<Placeholder> ph = placeholder_of(shape);
        if (ph && match(*ph)) return shape;
    }
    return {};
}

PptxSlide read_slide(const OoxmlPackage& package, const std::string& part)
{
    const pugi::xml_document xml = package.xml(part);
    const pugi::xml_node root = child(xml, "sld");
    if (!root) throw OfficeReadError("Diapositiva sin contenido: " + part);
    PptxSlide slide;
    slide.background_rgb = background_rgb(root);
    const Relationships rels = package.relationships(part);
    // Loaded on first need: most slides position their shapes themselves.
    std::optional<std::optional<Template>> layout, master;

    for (pugi::xml_node node = shape_tree(xml, "sld").first_child(); node; node = node.next_sibling()) {
        const std::string_view name = local_name(node);
        if (!is_shape_element(name)) continue;
        PptxShape shape;
        read_position(node, shape);
        if (const std::optional<Placeholder> ph = placeholder_of(node)) {
            shape.is_placeholder = true;
            shape.placeholder_type = placeholder_type_name(ph->type);
            if (!position_complete(shape)) {
                if (!layout) layout = load_template(package, part, REL_SLIDE_LAYOUT, "sldLayout");
                if (*layout) {
                    // Slide and layout are matched by idx, layout and master by type.
                    const pugi::xml_node base =
                        find_placeholder((*layout)->tree(), [&](const Placeholder& p) { return p.idx == ph->idx; });
                    read_position(base, shape);
                    // `base` must be there because its type is read next; find_placeholder returns
                    // only shapes with a placeholder, so that dereference holds. The master is
                    // reached through the layout's relationships, not the slide's.
                    if (!position_complete(shape) && base) {
                        if (!master) master = load_template(package, (*layout)->part, REL_SLIDE_MASTER, "sldMaster");
                        const std::string wanted = master_type(placeholder_of(base)->type);
                        if (*master) {
                            read_position(find_placeholder((*master)->tree(),
                                                           [&](const Placeholder& p) { return p.type == wanted; }),
                                          shape);
                        }
                    }
                }
            }
        }
        if (name == "pic") {
            shape.is_picture = true;
            const pugi::xml_node blip = child(child(node, "blipFill"), "blip");
            // `rels` leaves out external targets, so an id that points outside the package finds
            // nothing and image_part stays empty.
            const auto rel = rels.find(std::string_view(prefixed_attribute(blip, "embed").value()));
            if (rel != rels.end()) shape.image_part = rel->second.target;
        }
        if (name == "sp") {
            if (const pugi::xml_node body = child(node, "txBody")) {
                shape.has_text_frame = true;
                for (pugi::xml_node p = body.first_child(); p; p = p.next_sibling()) {
                    if (local_name(p) == "p") shape.paragraphs.push_back(read_paragraph(p));
                }
            }
        }
        slide.shapes.push_back(std::move(shape));
    }
    return slide;
}

}  // namespace

std::string PptxShape::text() const
{
    std::string out;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        // The break goes between paragraphs only, so an empty paragraph in the middle still gives
        // an empty line.
        if (i > 0) out += '\n';
        out += paragraphs[i].text;
    }
    return out;
}

std::optional<std::string> PptxPresentation::image_bytes(const PptxShape& shape) const
{
    // Without a package or a picture part there is nothing to fetch. Otherwise each call reads the
    // archive again, and a failed read throws OfficeReadError.
    if (!package || shape.image_part.empty()) return std::nullopt;
    return package->bytes(shape.image_part);
}

PptxPresentation read_pptx(const std::filesystem::path& path)
{
    auto package = std::make_shared<const OoxmlPackage>(path);
    const std::string part = package->main_part("ppt/presentation.xml");
    const pugi::xml_document xml = package->xml(part);
    const pugi::xml_node root = child(xml, "presentation");
    if (!root) throw OfficeReadError("Presentación sin contenido");

    PptxPresentation presentation;
    const pugi::xml_node size = child(root, "sldSz");
    presentation.slide_width = emu(size, "cx");
    presentation.slide_height = emu(size, "cy");

    std::string first_id;
    for (pugi::xml_node id = child(root, "sldIdLst").first_child(); id; id = id.next_sibling()) {
        if (local_name(id) != "sldId") continue;
        // All slides are counted but only the first one's id is kept. A sldId has a plain number
        // as id beside the r:id that names the relationship, so the prefixed one is asked for.
        if (presentation.slide_count++ == 0) first_id = prefixed_attribute(id, "id").value();
    }
    // A presentation without slides is no error: first_slide stays as constructed.
    if (presentation.slide_count > 0) {
        const Relationships rels = package->relationships(part);
        const auto rel = rels.find(first_id);
        if (rel == rels.end()) throw OfficeReadError("Falta la primera diapositiva");
        presentation.first_slide = read_slide(*package, rel->second.target);
    }
    presentation.package = std::move(package);
    return presentation;
}

}  // namespace tarnfold::office
