// SPDX-License-Identifier: AGPL-3.0-or-later
// The receiving tool's code reader on pictures a phone camera takes of the
// screen: tilted, seen at a slant, blurred, dim, noisy and JPEG-compressed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <QImage>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "code_reader.h"
#include "support/bytes.h"
#include "support/temp_dir.h"
#include "tarnfold/playback/frame_composer.h"
#include "tarnfold/playback/qr_service.h"
#include "tarnfold/transfer/playback_sequence.h"
#include "tarnfold/transfer/transfer_service.h"

namespace tarnfold {
namespace {

using pollenwick_receive::read_codes;

// How the phone holds still before the screen.
struct Shot {
    const char* label;
    int capture_width;  // 16:9
    double fill;        // share of the capture's width the screen spans
    double degrees;     // tilt
    double keystone;    // the right edge longer than the left by this share (negative: shorter)
    bool slant_down;    // the same between the bottom edge and the top
};

// The grey picture the camera gives of `screen`, always the same for the
// same shot: the screen placed by a perspective transform, a little out of
// focus, its contrast and gamma off, noise of a fixed seed, JPEG at 85.
cv::Mat film(const cv::Mat& screen, const Shot& shot)
{
    const int width = shot.capture_width;
    const int height = width * 9 / 16;
    const double w = shot.fill * width;
    const double h = w * screen.rows / screen.cols;
    std::vector<cv::Point2f> to;
    const double angle = shot.degrees * CV_PI / 180;
    for (const cv::Point2d corner : {cv::Point2d(-1, -1), cv::Point2d(1, -1), cv::Point2d(1, 1), cv::Point2d(-1, 1)}) {
        double x = corner.x * w / 2;
        double y = corner.y * h / 2;
        if (shot.slant_down) {
            x *= 1 + corner.y * shot.keystone / 2;
        } else {
            y *= 1 + corner.x * shot.keystone / 2;
        }
        to.emplace_back(static_cast<float>(width / 2.0 + x * std::cos(angle) - y * std::sin(angle)),
                        static_cast<float>(height / 2.0 + x * std::sin(angle) + y * std::cos(angle)));
    }
    const auto sw = static_cast<float>(screen.cols);
    const auto sh = static_cast<float>(screen.rows);
    const std::vector<cv::Point2f> from{{0, 0}, {sw, 0}, {sw, sh}, {0, sh}};
    cv::Mat small;
    cv::resize(screen, small, cv::Size(), w / screen.cols, w / screen.cols, cv::INTER_AREA);
    cv::Mat picture;
    const std::vector<cv::Point2f> small_from{{0, 0}, {static_cast<float>(small.cols), 0},
                                              {static_cast<float>(small.cols), static_cast<float>(small.rows)},
                                              {0, static_cast<float>(small.rows)}};
    cv::warpPerspective(small, picture, cv::getPerspectiveTransform(small_from, to), cv::Size(width, height),
                        cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(25));
    cv::GaussianBlur(picture, picture, cv::Size(), 0.9);
    cv::Mat level;
    picture.convertTo(level, CV_32F, 1.0 / 255);
    cv::pow(level, 1.15, level);
    level = level * 170 + 40;  // black at 40, white at 210
    cv::Mat noise(level.size(), CV_32F);
    cv::RNG(7).fill(noise, cv::RNG::NORMAL, 0, 3);
    level += noise;
    level.convertTo(picture, CV_8U);
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", picture, jpeg, {cv::IMWRITE_JPEG_QUALITY, 85});
    return cv::imdecode(jpeg, cv::IMREAD_GRAYSCALE);
}

class CodeReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::filesystem::path path = dir_.write("photo.bin", testing::random_bytes(100'000, 19));
        transfer_ = service_.create(PreparedPayload{path, "photo.bin", false});
    }
    void TearDown() override { TransferService::cleanup_shards(&transfer_); }

    // The screen at the first grid position that shows `codes` different
    // codes, and those codes' packets.
    std::pair<cv::Mat, std::vector<Bytes>> screen(int codes, QSize size)
    {
        const PlaybackSequence sequence(service_.scheduler_for(transfer_, codes));
        FrameComposer composer(sequence, transfer_, service_, QrService());
        for (long i = 0; i < sequence.length(); ++i) {
            if (sequence.kind_at(i) != PositionKind::Grid || sequence.is_burst_at(i)) continue;
            std::vector<Bytes> packets;
            for (const ShardRef& slot : sequence.grid_at(i)->slots) {
                packets.push_back(service_.build_shard_payload(transfer_, slot.block_index, slot.shard_index).payload);
            }
            const QImage picture = composer.compose_position(i, size).convertToFormat(QImage::Format_Grayscale8);
            const cv::Mat grey(picture.height(), picture.width(), CV_8UC1, const_cast<uchar*>(picture.constBits()),
                               static_cast<std::size_t>(picture.bytesPerLine()));
            return {grey.clone(), packets};
        }
        ADD_FAILURE() << "no grid position";
        return {};
    }

    testing::TempDir dir_;
    TransferService service_;
    Transfer transfer_;
};

// Two codes side by side on a wide screen filmed at 1280 pixels: at 3
// degrees and 4 % keystone a single homography from the finder patterns no
// longer samples 133 modules right, and the reader must find the second
// code where the first says the screen lies.
TEST_F(CodeReaderTest, TwoCodesFilmedTiltedAndSlantedAreBothRead)
{
    const Shot shots[] = {
        {"TiltedLeftRightEdgeShorter", 1280, 0.85, -3.0, -0.04, false},
        {"TiltedRightRightEdgeShorter", 1280, 0.85, 3.0, -0.04, false},
        {"TiltedRightBottomEdgeLonger", 1280, 0.85, 3.0, 0.04, true},
    };
    const auto [grey, packets] = screen(2, QSize(1366, 768));
    ASSERT_EQ(packets.size(), 2u);
    for (const Shot& shot : shots) {
        SCOPED_TRACE(shot.label);
        const cv::Mat filmed = film(grey, shot);
        EXPECT_THAT(read_codes(filmed, QR_PER_FRAME).packets, ::testing::UnorderedElementsAreArray(packets));
    }
}

// Four codes of a 1080p screen, the whole frame filmed at 1920 pixels.
TEST_F(CodeReaderTest, FourCodesFilmedTiltedAndSlantedAreAllRead)
{
    const auto [grey, packets] = screen(4, QSize(1920, 1080));
    ASSERT_EQ(packets.size(), 4u);
    const cv::Mat filmed = film(grey, {"Tilted", 1920, 0.88, 3.0, 0.04, false});
    EXPECT_THAT(read_codes(filmed, QR_PER_FRAME).packets, ::testing::UnorderedElementsAreArray(packets));
}

}  // namespace
}  // namespace tarnfold
