// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/preview/svg_raster.h"

#include <gtest/gtest.h>

#include <QBuffer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>

#include "sample_files.h"
#include "support/gui_app.h"
#include "support/temp_dir.h"

namespace tarnfold {
namespace {

const auto* const gui_environment = testing::install_gui_app();

namespace fs = std::filesystem;
using testing::TempDir;

// Colours by name, so that a failure says which.
const std::string RED = "#ff0000", BLUE = "#0000ff";

std::string colour_at(const QImage& image, int x, int y)
{
    return image.pixelColor(x, y).name().toStdString();
}

// A 100 x 100 drawing of `body`, shown at 512 x 512: a picture covering it
// all shows at the centre (256, 256); a 20 x 20 blue square at its top-left
// corner shows that what is left is still drawn.
std::string drawing(const std::string& body, const std::string& before_root = {})
{
    return before_root +
           "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
           "width='100' height='100' viewBox='0 0 100 100'>" +
           body + "<rect id='corner' width='20' height='20' fill='#0000ff'/></svg>";
}

std::string picture(const std::string& href, const std::string& attribute = "xlink:href")
{
    return "<image x='0' y='0' width='100' height='100' " + attribute + "='" + href + "'/>";
}

std::string base64_png(const QByteArray& png)
{
    return "data:image/png;base64," + png.toBase64().toStdString();
}

// Makes the working folder `folder` while it lives, so that a relative
// name means the file next to the drawing whichever base a reader takes.
class WorkingFolder {
public:
    explicit WorkingFolder(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
    ~WorkingFolder() { fs::current_path(previous_); }

private:
    fs::path previous_;
};

class SvgRasterTest : public ::testing::Test {
protected:
    QImage draw(const std::string& svg)
    {
        const WorkingFolder here(dir_.path());
        return render_svg(dir_.write("drawing.svg", svg), 2000);
    }

    TempDir dir_;
    const fs::path red_png_ = dir_.write("red.png", samples::solid_png({50, 50}, Qt::red).toStdString());
};

// A drawing shows nothing it does not hold itself: pictures named by path,
// by file: address or through entities, style sheets on disk, and CSS
// addresses are left out, and the rest of the drawing stays.
TEST_F(SvgRasterTest, NothingOutsideTheFileIsShown)
{
    const std::string absolute = red_png_.string();
    const std::string css = dir_.write("red.css", "rect { fill: #ff0000 }").string();
    const struct {
        const char* label;
        std::string svg;
    } cases[] = {
        {"absolute path", drawing(picture(absolute))},
        {"relative path", drawing(picture("red.png"))},
        {"href without a prefix", drawing(picture(absolute, "href"))},
        {"another prefix", drawing("<g xmlns:l='http://www.w3.org/1999/xlink'>" + picture(absolute, "l:href") + "</g>")},
        {"file address", drawing(picture("file://" + absolute))},
        {"spaces around it", drawing(picture("  " + absolute + "\n"))},
        {"a fragment of a file", drawing(picture("#corner"))},
        {"entity", drawing("<image width='100' height='100' xlink:href='&pic;'/>",
                           "<!DOCTYPE svg [<!ENTITY pic '" + absolute + "'>]>")},
        {"style sheet", drawing("<rect width='100' height='100' fill='#ffffff'/>",
                                "<?xml-stylesheet type=\"text/css\" href=\"" + css + "\"?>")},
    };
    for (const auto& c : cases) {
        const QImage image = draw(c.svg);
        ASSERT_EQ(image.size(), QSize(512, 512)) << c.label;
        EXPECT_NE(colour_at(image, 256, 256), RED) << c.label;
        EXPECT_EQ(colour_at(image, 40, 40), BLUE) << c.label << ": the rest is drawn";
    }
}

// References inside the file, and styles once their addresses are gone,
// keep working.
TEST_F(SvgRasterTest, InternalReferencesAndSafeStylesStay)
{
    const std::string outside = "url(" + red_png_.string() + ")";
    const struct {
        const char* label;
        std::string body;
    } cases[] = {
        {"use", "<defs><rect id='big' width='100' height='100' fill='#0000ff'/></defs><use xlink:href='#big'/>"},
        {"gradient", "<defs><linearGradient id='g'><stop offset='0' stop-color='#0000ff'/>"
                     "<stop offset='1' stop-color='#0000ff'/></linearGradient></defs>"
                     "<rect width='100' height='100' fill='url(#g)'/>"},
        {"style attribute", "<rect width='100' height='100' style='stroke:" + outside + ";fill:#0000ff'/>"},
        {"style element", "<style>@import url(/etc/x.css); @import 'y.css'; rect.a { stroke: " + outside +
                              "; fill: #0000ff } /* u */ rect.b { fill: url(#missing) }</style>"
                              "<rect class='a' width='100' height='100'/>"},
        {"CDATA style", "<style><![CDATA[ rect.a { fill: #0000ff; background: " + outside +
                            " } ]]></style><rect class='a' width='100' height='100'/>"},
    };
    for (const auto& c : cases) {
        const QImage image = draw(drawing(c.body));
        EXPECT_EQ(colour_at(image, 256, 256), BLUE) << c.label;
    }
}

// Pictures held in the file itself are drawn up to a bound; one larger than
// that, or a drawing in a drawing (which could name files again), is not.
TEST_F(SvgRasterTest, PicturesInTheFileUpToABound)
{
    const QByteArray red = samples::solid_png({50, 50}, Qt::red);
    QImage blue_image(50, 50, QImage::Format_RGB888);
    blue_image.fill(Qt::blue);
    QByteArray jpeg;
    QBuffer jpeg_buffer(&jpeg);
    blue_image.save(&jpeg_buffer, "JPEG", 100);
    // A PNG reader stops at its end chunk: what follows only makes the address long.
    const QByteArray padded = red + QByteArray(static_cast<qsizetype>(MAX_SVG_INLINE_BYTES), '\0');
    const std::string nested = "data:image/svg+xml;base64," +
                               QByteArray::fromStdString(drawing("<rect width='100' height='100' fill='#ff0000'/>"))
                                   .toBase64()
                                   .toStdString();
    const struct {
        const char* label;
        std::string href;
        bool drawn;
        std::string colour;
    } cases[] = {
        {"png", base64_png(red), true, RED},
        {"jpeg", "data:image/jpeg;base64," + jpeg.toBase64().toStdString(), true, BLUE},
        {"base64 with line breaks", "data:image/png;base64," + red.toBase64().insert(20, "\n ").toStdString(), true, RED},
        {"over the bound", base64_png(padded), false, RED},
        {"drawing in a drawing", nested, false, RED},
        {"not base64", "data:image/png," + red.toPercentEncoding().toStdString(), false, RED},
    };
    for (const auto& c : cases) {
        const QImage image = draw(drawing(picture(c.href)));
        if (c.drawn) {
            // JPEG may miss the exact colour by a little.
            EXPECT_EQ(image.pixelColor(256, 256).rgb() & 0xF0F0F0, QColor(c.colour.c_str()).rgb() & 0xF0F0F0) << c.label;
        } else {
            EXPECT_NE(colour_at(image, 256, 256), c.colour) << c.label;
        }
        EXPECT_EQ(colour_at(image, 40, 40), BLUE) << c.label;
    }

    // The bound is on all pictures of a file together.
    const std::string half = base64_png(red + QByteArray(static_cast<qsizetype>(MAX_SVG_INLINE_BYTES / 2), '\0'));
    const QImage two = draw(drawing("<image width='50' height='100' xlink:href='" + half +
                                    "'/><image x='50' width='50' height='100' xlink:href='" + half + "'/>"));
    EXPECT_EQ(colour_at(two, 128, 256), RED);
    EXPECT_NE(colour_at(two, 384, 256), RED);
}

// A FIFO named by a drawing is never opened: a reader would wait for a
// writer for ever. Were it opened, the guard below lets it go.
TEST_F(SvgRasterTest, AFifoNamedByTheDrawingIsNeverOpened)
{
    const fs::path fifo = dir_.path() / "pipe.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& href : {fifo.string(), std::string("pipe.png")}) {
        const fs::path svg = dir_.write("fifo.svg", drawing(picture(href)));
        auto drawn = std::async(std::launch::async, [&] {
            const WorkingFolder here(dir_.path());
            return render_svg(svg, 2000);
        });
        const bool finished = drawn.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        const int error = errno;
        if (writer >= 0) ::close(writer);  // a reader waiting in open() gets the end of the file
        EXPECT_TRUE(finished) << href << ": the drawing waited for the FIFO";
        EXPECT_EQ(writer, -1) << href << ": the FIFO has a reader";
        if (writer == -1) {
            EXPECT_EQ(error, ENXIO) << href;
        }
        EXPECT_EQ(colour_at(drawn.get(), 40, 40), BLUE) << href;
    }
}

TEST_F(SvgRasterTest, BrokenAndOversizedDrawingsFail)
{
    EXPECT_THROW(draw("<svg"), std::runtime_error);
    EXPECT_THROW(draw("<svg xmlns='http://www.w3.org/2000/svg'/>"), std::runtime_error) << "no size";
    EXPECT_THROW(render_svg(dir_.path() / "absent.svg", 2000), std::runtime_error);
    const fs::path huge = dir_.path() / "huge.svg";
    fs::resize_file(dir_.write("huge.svg", drawing("")), static_cast<std::uintmax_t>(MAX_SVG_BYTES) + 1);
    EXPECT_THROW(render_svg(huge, 2000), std::runtime_error);
}

}  // namespace
}  // namespace tarnfold
