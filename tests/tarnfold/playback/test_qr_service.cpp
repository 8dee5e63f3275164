// SPDX-License-Identifier: AGPL-3.0-or-later
#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>

#include <gtest/gtest.h>

#include <QImage>
#include <QString>
#include <QStringList>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tarnfold/constants.h"
#include "tarnfold/playback/qr_service.h"

namespace tarnfold {
namespace {

// A packet of `size` bytes with a well-formed-looking header; the rest is
// random, which gives the encoder the same work as real shard data.
Bytes make_packet(std::uint8_t type, std::size_t size, unsigned seed = 7)
{
    // The same type, size and seed give the same packet; tests that need different content of
    // equal length change the seed.
    std::mt19937 rng(seed);
    Bytes packet(size);
    for (auto& byte : packet) byte = static_cast<std::uint8_t>(rng());
    const Bytes head{MAGIC[0], MAGIC[1], PROTOCOL_VERSION, type};
    // The second bound matters for short packets: with size 0 nothing is written.
    for (std::size_t i = 0; i < head.size() && i < size; ++i) packet[i] = head[i];
    return packet;
}

struct Decoded {
    bool valid = false;
    Bytes bytes;
    std::string level;
};

Decoded decode(const QImage& image)
{
    // The view only points at the image's pixels, so the image must live until the read is done.
    // The row length is passed because QImage pads rows to four bytes: 410 pixels take 1230 bytes
    // but a row spans 1232. The format fits three-byte RGB images only.
    const ZXing::ImageView view(image.constBits(), image.width(), image.height(),
                                ZXing::ImageFormat::RGB, static_cast<int>(image.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode).setTryHarder(true);
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    Decoded out;
    out.valid = result.isValid();
    // Copied out, because the ZXing result ends with this function.
    out.bytes.assign(result.bytes().begin(), result.bytes().end());
    out.level = result.ecLevel();
    return out;
}

// The symbol version an image was drawn from: side = (17 + 4V + 2 * 4) * 10.
int version_of(const QImage& image)
{
    const int modules = image.width() / 10 - 8;
    // An image 410 pixels wide has 41 modules, 33 without the quiet zone, and (33 - 17) / 4 gives
    // version 4. A side that fits no version gives -1.
    return (modules - 17) % 4 == 0 ? (modules - 17) / 4 : -1;
}

// Collects this module's log lines for the duration of a test.
class QrServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The list is static and outlives each test, so lines from an earlier one must go first.
        warnings().clear();
        // Installing a handler returns the one it replaces, which TearDown puts back so that later
        // tests log as before.
        previous_ = qInstallMessageHandler(&QrServiceTest::capture);
    }
    void TearDown() override { qInstallMessageHandler(previous_); }

    // Static because Qt takes a plain function pointer as handler: capture has no test object to
    // store lines in.
    static QStringList& warnings()
    {
        static QStringList lines;
        return lines;
    }

    QrService service_;

private:
    static void capture(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        // Keeps only warnings of the QR service's category. Other messages are dropped while the
        // handler is installed, not passed on to the previous one.
        if (type == QtWarningMsg && QString::fromUtf8(context.category) == "tarnfold.playback.qr_service")
            warnings().append(message);
    }

    QtMessageHandler previous_ = nullptr;
};

struct FitCase {
    const char* name;
    std::uint8_t type;
    std::size_t size;
    const char* level;
    int version;  // 0: not checked
};

// Sizes at the edges of the M and L capacities of the largest symbol
// (2,331 and 2,953 bytes in byte mode).
const FitCase fit_cases[] = {
    {"end", TYPE_END, 56, "M", 4},
    {"start_short_names", TYPE_START, 133, "M", 8},
    {"shard", TYPE_SHARD, HEADER_SIZE + SHARD_SIZE, "M", 29},
    {"start_names_2216", TYPE_START, 115 + 2216, "M", 40},
    {"start_names_2217", TYPE_START, 115 + 2217, "L", 0},
    {"start_names_2838", TYPE_START, 115 + 2838, "L", 40},
};

// Sends each packet through the generator and an independent decoder. The sizes step over the
// limits: 115 + 2216 = 2331 bytes still get level M, one byte more falls back to L, and 115 + 2838
// = 2953 is the most L can take.
TEST_F(QrServiceTest, PacketsDecodeBackAtTheExpectedLevelAndSize)
{
    for (const auto& c : fit_cases) {
        SCOPED_TRACE(c.name);
        // All cases share one test and so one list; without this the warning counts would add up.
        warnings().clear();
        const Bytes packet = make_packet(c.type, c.size);

        const QImage image = service_.generate(packet);

        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.format(), QImage::Format_RGB888);
        EXPECT_EQ(image.width(), image.height());
        EXPECT_EQ(image.width() % 10, 0);
        if (c.version != 0) {
            EXPECT_EQ(version_of(image), c.version);
            // For version 29 this is (17 + 116 + 8) * 10 = 1410 pixels.
            EXPECT_EQ(image.width(), (17 + 4 * c.version + 8) * 10);
        }
        // The module count is known from the length alone, without drawing.
        EXPECT_EQ(service_.code_modules(packet.size()), image.width() / QrService::MODULE_PIXELS);
        const Decoded decoded = decode(image);
        ASSERT_TRUE(decoded.valid);
        EXPECT_EQ(decoded.bytes, packet);
        EXPECT_EQ(decoded.level, c.level);
        // Falling back to L leaves exactly one warning, for M.
        if (std::string(c.level) == "M") {
            // Level M is tried first, so a packet that fits it leaves no warning.
            EXPECT_TRUE(warnings().isEmpty()) << warnings().join('\n').toStdString();
        } else {
            // Stops the test on a wrong count, because the next check indexes the list.
            ASSERT_EQ(warnings().size(), 1);
            EXPECT_TRUE(warnings()[0].startsWith(
                QStringLiteral("QR no cabe con corrección m (%1 bytes): ").arg(c.size)))
                << warnings()[0].toStdString();
        }
    }
}

TEST_F(QrServiceTest, PacketThatFitsNoSymbolFailsAfterTryingBothLevels)
{
    // 2954 bytes is one over the L capacity; an empty input is refused by the encoder.
    for (const std::size_t size : {std::size_t{115 + 2839}, std::size_t{0}}) {
        SCOPED_TRACE(size);
        warnings().clear();
        const Bytes packet = make_packet(TYPE_START, size);
        try {
            service_.generate(packet);
            // FAIL records the failure and returns from the test; it does not throw, so the
            // handler below cannot swallow it.
            FAIL() << "no QrGenerationError";
        } catch (const QrGenerationError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "El payload no cabe en un código QR (" + std::to_string(size) + " bytes).");
        }
        // One warning per level, M before L, and the exception follows only when both have failed.
        ASSERT_EQ(warnings().size(), 2);
        EXPECT_TRUE(warnings()[0].startsWith(QStringLiteral("QR no cabe con corrección m (%1 bytes): ").arg(size)));
        EXPECT_TRUE(warnings()[1].startsWith(QStringLiteral("QR no cabe con corrección l (%1 bytes): ").arg(size)));
        // The encoder's reason follows the colon.
        EXPECT_GT(warnings()[1].size(), QStringLiteral("QR no cabe con corrección l (%1 bytes): ").arg(size).size());
    }
    // Asking for the module count alone refuses an oversized length with the same exception type.
    EXPECT_THROW(service_.code_modules(115 + 2839), QrGenerationError);
}

TEST_F(QrServiceTest, ImageIsPureBlackAndWhiteModulesInsideAWhiteQuietZone)
{
    const QImage image = service_.generate(make_packet(TYPE_END, 56));
    const int side = image.width();
    // Four modules of ten pixels on each side, so a 410-pixel image has its symbol in pixels 40 to
    // 369.
    const int quiet = 4 * 10;

    for (int y = 0; y < side; ++y) {
        const uchar* line = image.constScanLine(y);
        for (int x = 0; x < side; ++x) {
            // Three bytes per pixel, counted from the start of the row, so row padding does not
            // matter.
            const uchar* px = line + 3 * x;
            ASSERT_TRUE((px[0] == 0 || px[0] == 255) && px[1] == px[0] && px[2] == px[0])
                << "pixel " << x << "," << y;
            // Every pixel equals the top-left pixel of its 10x10 module.
            const uchar* module = image.constScanLine(y - y % 10) + 3 * (x - x % 10);
            ASSERT_EQ(px[0], module[0]) << "pixel " << x << "," << y;
            const bool in_quiet_zone = x < quiet || y < quiet || x >= side - quiet || y >= side - quiet;
            if (in_quiet_zone) {
                ASSERT_EQ(px[0], 255) << "quiet zone at " << x << "," << y;
            }
        }
    }
    // The finder pattern's outer corners are dark, the ring inside it light.
    EXPECT_EQ(image.pixelColor(quiet, quiet), QColor(0, 0, 0));
    // The quiet zone starts at side - quiet, so one less is the symbol's last column.
    EXPECT_EQ(image.pixelColor(side - quiet - 1, quiet), QColor(0, 0, 0));
    EXPECT_EQ(image.pixelColor(quiet, side - quiet - 1), QColor(0, 0, 0));
    // 15 pixels in lands in the middle of the second module on the diagonal, which belongs to the
    // light ring. The bottom right corner is left out, as a QR symbol has finder patterns in three
    // corners only.
    EXPECT_EQ(image.pixelColor(quiet + 15, quiet + 15), QColor(255, 255, 255));
}

TEST_F(QrServiceTest, SamePacketGivesSameImage)
{
    const Bytes packet = make_packet(TYPE_SHARD, HEADER_SIZE + SHARD_SIZE, 1);
    const QImage first = service_.generate(packet);
    // A new service draws the second image, so equality also shows that the result does not depend
    // on what service_ has done before.
    const QImage again = QrService().generate(packet);
    EXPECT_EQ(first, again);

    const QImage other = service_.generate(make_packet(TYPE_SHARD, HEADER_SIZE + SHARD_SIZE, 2));
    // Equal lengths need the same symbol, so the size matches while the modules differ.
    EXPECT_EQ(other.size(), first.size());
    EXPECT_NE(other, first);
}

// The grey plane holds the very pixels of the RGB symbol, as Qt converts them.
TEST_F(QrServiceTest, GreySymbolsHoldTheSamePixels)
{
    // Covers a large symbol and a small one, each compared with the RGB image of the same packet.
    for (const Bytes& packet : {make_packet(TYPE_SHARD, HEADER_SIZE + SHARD_SIZE, 3), make_packet(TYPE_END, 56)}) {
        const QImage grey = service_.generate_grey(packet);
        EXPECT_EQ(grey.format(), QImage::Format_Grayscale8);
        EXPECT_EQ(grey, service_.generate(packet).convertToFormat(QImage::Format_Grayscale8));
    }
}

// Frame images told apart by their size.
std::vector<QImage> frame_images(int tag, int count = 2)
{
    std::vector<QImage> images;
    for (int i = 0; i < count; ++i) {
        // Width carries the tag and height the slot: tag 4 gives 14x1 and 14x2. The tag must stay
        // above -10 for the width to be positive; the lowest key used here, -3, gives 7.
        images.emplace_back(tag + 10, i + 1, QImage::Format_RGB888);
        // A new QImage has undefined pixels, and comparing images compares pixels, so without the
        // fill two equal frames could differ.
        images.back().fill(Qt::white);
    }
    return images;
}

// ops are replayed in order on an empty cache; afterwards the kept keys must be found and the
// evicted ones must not.
struct CacheCase {
    const char* name;
    int capacity;
    std::vector<std::pair<char, int>> ops;  // 'p' put, 'g' get
    std::vector<int> kept;
    std::vector<int> evicted;
};

// Both ends are included, so puts(0, 8) is nine operations and puts(8, 8) is one.
std::vector<std::pair<char, int>> puts(int first, int last)
{
    std::vector<std::pair<char, int>> ops;
    for (int key = first; key <= last; ++key) ops.emplace_back('p', key);
    return ops;
}

std::vector<std::pair<char, int>> operator+(std::vector<std::pair<char, int>> a,
                                            const std::vector<std::pair<char, int>>& b)
{
    // The left list is taken by value, so the caller's operand stays as it was while sequences are
    // chained.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(QrFrameCacheTest, KeepsTheMostRecentlyUsedFrames)
{
    // In the second case key 0 is the oldest after eight puts. The get makes it the newest, which
    // leaves 1 as the oldest, and put 8 evicts 1. An evicted list may also name a key that was
    // never stored, such as 5, whose failed get must not take up a slot.
    const CacheCase cases[] = {
        {"ninth put evicts the oldest", 8, puts(0, 8), {1, 2, 3, 4, 5, 6, 7, 8}, {0}},
        {"get before the ninth put saves a frame", 8, puts(0, 7) + std::vector{std::pair{'g', 0}} + puts(8, 8),
         {0, 2, 3, 4, 5, 6, 7, 8}, {1}},
        {"replacing refreshes without evicting", 8, puts(0, 7) + puts(0, 0), {0, 1, 2, 3, 4, 5, 6, 7}, {}},
        {"a replaced frame outlives older ones", 8, puts(0, 7) + puts(0, 0) + puts(8, 8),
         {0, 2, 3, 4, 5, 6, 7, 8}, {1}},
        {"get of a missing frame changes nothing", 2, puts(0, 1) + std::vector{std::pair{'g', 5}} + puts(2, 2),
         {1, 2}, {0, 5}},
        {"capacity zero keeps nothing", 0, puts(0, 3), {}, {0, 1, 2, 3}},
        {"capacity one keeps the last", 1, puts(0, 3), {3}, {0, 1, 2}},
        {"keys are not validated", 8, puts(-3, -1), {-3, -2, -1}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QrFrameCache cache(c.capacity);
        for (const auto& [op, key] : c.ops) {
            if (op == 'p') cache.put(key, frame_images(key));
            else cache.get(key);
        }
        // Lookups change the order of use but evict nothing, so checking one key cannot make
        // another disappear.
        for (const int key : c.evicted) EXPECT_EQ(cache.get(key), nullptr) << key;
        for (const int key : c.kept) {
            const auto* images = cache.get(key);
            ASSERT_NE(images, nullptr) << key;
            // The size of the images depends on the key, so a frame stored under the wrong key
            // would not match.
            EXPECT_EQ(*images, frame_images(key)) << key;
        }
    }
}

TEST(QrFrameCacheTest, PutReplacesTheStoredListAndKeepsEmptySlots)
{
    QrFrameCache cache;
    EXPECT_EQ(cache.max_frames(), QR_CACHE_FRAMES);
    EXPECT_EQ(cache.get(4), nullptr);

    cache.put(4, frame_images(4, 4));
    const std::vector<QImage> replacement{QImage(9, 9, QImage::Format_RGB888), QImage()};
    // The new list takes the place of the old one as a whole: two images remain, not four with the
    // first two overwritten.
    cache.put(4, replacement);

    const auto* images = cache.get(4);
    ASSERT_NE(images, nullptr);
    ASSERT_EQ(images->size(), 2u);
    EXPECT_EQ((*images)[0].size(), QSize(9, 9));
    // The null image keeps its slot, so the positions of the others in the list still hold.
    EXPECT_TRUE((*images)[1].isNull());
}

}  // namespace
}  // namespace tarnfold
