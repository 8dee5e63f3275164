// SPDX-License-Identifier: AGPL-3.0-or-later
#include "camera_shot.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace pollenwick_camera_sim {

namespace {

// Draws the settings of a simulated camera picture and applies them to a screen image. Filming
// runs in the order light would meet the stages: resize, perspective warp with tilt and keystone,
// blur, then levels, moiré and noise per pixel, and last a JPEG round trip. The noise comes from a
// seed stored in the shot, so filming the same screen twice with one shot gives the same grain.
// The pixel loop reads one byte per pixel, so the screen must be 8-bit grey.
double uniform(std::mt19937& rng, double low, double high)
{
    return std::uniform_real_distribution<double>(low, high)(rng);
}

bool coin(std::mt19937& rng)
{
    return std::bernoulli_distribution(0.5)(rng);
}

}  // namespace

CameraShot CameraShot::random(std::mt19937& rng, int capture_width)
{
    CameraShot s;
    s.capture_width = capture_width;
    s.fill = uniform(rng, 0.80, 0.95);
    s.rotation_deg = uniform(rng, 1.0, 3.0) * (coin(rng) ? 1 : -1);
    s.keystone = uniform(rng, 0.02, 0.04) * (coin(rng) ? 1 : -1);
    s.keystone_vertical = coin(rng);
    // The screen stays in the picture: at most half the margin left.
    const double margin = (1 - s.fill) * capture_width * 0.25;
    // With a 1920 capture and fill 0.9 the margin is 0.1 * 1920 * 0.25 = 48, so x moves up to 48
    // pixels and y up to 27.
    s.offset = {uniform(rng, -margin, margin), uniform(rng, -margin, margin) * 9 / 16};
    s.blur_sigma = uniform(rng, 0.5, 1.1);
    s.gamma = uniform(rng, 0.8, 1.25);
    s.black = uniform(rng, 20, 55);
    s.white = uniform(rng, 185, 235);
    s.light_slope = uniform(rng, -0.1, 0.1);
    s.moire = uniform(rng, 0.02, 0.06);
    s.moire_period = uniform(rng, 4, 14);
    s.moire_angle = uniform(rng, 0, CV_PI);
    s.noise_sigma = uniform(rng, 2, 5);
    // The cast truncates, so the upper bound of 91 yields qualities 80 to 90.
    s.jpeg_quality = static_cast<int>(uniform(rng, 80, 91));
    s.noise_seed = static_cast<unsigned>(rng());
    return s;
}

cv::Mat CameraShot::film(const cv::Mat& screen) const
{
    const int width = capture_width;
    const int height = capture_width * 9 / 16;
    // The tighter side decides. A 3840x2160 screen in a 1920x1080 capture at fill 0.9 gives 0.5 *
    // 0.9 = 0.45.
    const double scale = fill * std::min(static_cast<double>(width) / screen.cols,
                                         static_cast<double>(height) / screen.rows);

    // The lens averages many screen pixels into one: shrink first, as the
    // optics would, then place the smaller picture.
    cv::Mat small;
    cv::resize(screen, small, cv::Size(), scale, scale, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    // Read back from the resized picture, whose size was rounded to whole pixels, so the source
    // corners below match it.
    const double w = small.cols;
    const double h = small.rows;
    const cv::Point2d centre(width / 2.0 + offset.x, height / 2.0 + offset.y);
    // Corners around the centre, the far edge of the keystone shorter.
    std::vector<cv::Point2d> corners{{-w / 2, -h / 2}, {w / 2, -h / 2}, {w / 2, h / 2}, {-w / 2, h / 2}};
    for (cv::Point2d& c : corners) {
        if (keystone_vertical) {
            // A keystone of 0.04 scales the top edge by 0.98 and the bottom by 1.02; a negative
            // value swaps them.
            c.x *= 1 + (c.y < 0 ? -keystone : keystone) / 2;
        } else {
            c.y *= 1 + (c.x < 0 ? -keystone : keystone) / 2;
        }
    }
    const double angle = rotation_deg * CV_PI / 180;
    // Same order as the corners above, clockwise from top left: the transform pairs points by
    // index.
    std::vector<cv::Point2f> from{{0, 0}, {static_cast<float>(w), 0}, {static_cast<float>(w), static_cast<float>(h)},
                                  {0, static_cast<float>(h)}};
    std::vector<cv::Point2f> to;
    for (const cv::Point2d& c : corners) {
        // Rotated about the origin first, then moved to the centre. As y points down, a positive
        // angle turns clockwise.
        to.emplace_back(static_cast<float>(centre.x + c.x * std::cos(angle) - c.y * std::sin(angle)),
                        static_cast<float>(centre.y + c.x * std::sin(angle) + c.y * std::cos(angle)));
    }
    cv::Mat picture;
    // Around the screen: its dark frame and the room.
    cv::warpPerspective(small, picture, cv::getPerspectiveTransform(from, to), cv::Size(width, height),
                        cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(25));
    if (blur_sigma > 0) cv::GaussianBlur(picture, picture, cv::Size(), blur_sigma);

    // Levels: the screen's gamma, the room's light on it, the beat of the
    // screen's pixels against the sensor's, contrast lost, sensor noise.
    float gamma_of[256];
    // A grey byte has only 256 values, so the power is taken once for each instead of per pixel.
    // The result runs from 0 to 1.
    for (int v = 0; v < 256; ++v) gamma_of[v] = static_cast<float>(std::pow(v / 255.0, gamma));
    // cos(a x + b y) split into per-column and per-row factors.
    const double fx = 2 * CV_PI * std::cos(moire_angle) / moire_period;
    // The phase advances by a full turn every moire_period pixels along moire_angle.
    const double fy = 2 * CV_PI * std::sin(moire_angle) / moire_period;
    std::vector<float> light(width), cos_x(width), sin_x(width);
    for (int x = 0; x < width; ++x) {
        // A slope of 0.1 runs from 0.95 at the left edge to almost 1.05 at the right, times the
        // span between black and white.
        light[x] = static_cast<float>((1 + light_slope * (static_cast<double>(x) / width - 0.5)) * (white - black));
        cos_x[x] = static_cast<float>(std::cos(fx * x));
        sin_x[x] = static_cast<float>(std::sin(fx * x));
    }
    cv::Mat noise(height, width, CV_32F);
    cv::RNG rng(noise_seed);
    // Added after the blur, so the grain stays sharp from pixel to pixel.
    rng.fill(noise, cv::RNG::NORMAL, 0, noise_sigma);
    const auto depth = static_cast<float>(moire / 2);
    for (int y = 0; y < height; ++y) {
        const auto cy = static_cast<float>(std::cos(fy * y));
        const auto sy = static_cast<float>(std::sin(fy * y));
        uchar* row = picture.ptr<uchar>(y);
        const float* grain = noise.ptr<float>(y);
        for (int x = 0; x < width; ++x) {
            // By the cosine sum rule the bracket is 1 + cos(fx x + fy y), from 0 to 2. With depth
            // at half of moire, a moire of 0.06 dims between nothing and 6 %.
            const float beat = 1 - depth * (1 + cos_x[x] * cy - sin_x[x] * sy);
            // Black is added after the light, so it lifts dark pixels too: with levels 30 and 215,
            // 0 comes out near 30 and 255 near 215 before slope, beat and grain.
            const float level = gamma_of[row[x]] * light[x] * beat + static_cast<float>(black) + grain[x];
            row[x] = cv::saturate_cast<uchar>(level);
        }
    }

    std::vector<uchar> jpeg;
    cv::imencode(".jpg", picture, jpeg, {cv::IMWRITE_JPEG_QUALITY, jpeg_quality});
    return cv::imdecode(jpeg, cv::IMREAD_GRAYSCALE);
}

}  // namespace pollenwick_camera_sim
