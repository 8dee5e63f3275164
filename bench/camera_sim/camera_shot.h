// SPDX-License-Identifier: AGPL-3.0-or-later
// A phone camera pointed at a screen: how one picture of it is taken.
#pragma once

#include <random>

#include <opencv2/core.hpp>

namespace pollenwick_camera_sim {

struct CameraShot {
    int capture_width = 1920;     // the capture is 16:9
    double fill = 0.9;            // share of the capture the screen spans (the tighter side)
    double rotation_deg = 0;      // about the capture's centre
    double keystone = 0;          // one edge shorter than the opposite one by this share
    bool keystone_vertical = false;  // top against bottom edge, else left against right
    cv::Point2d offset;           // of the screen's centre from the capture's, in pixels
    double blur_sigma = 0.8;      // focus and shake, in capture pixels
    double gamma = 1.0;
    double black = 30;            // levels the screen's black and white come out at
    double white = 215;
    double light_slope = 0;       // brightness change from one side of the capture to the other
    double moire = 0;             // depth of the beat between screen pixels and sensor
    double moire_period = 8;      // in capture pixels
    double moire_angle = 0;       // radians
    double noise_sigma = 3;       // grey levels
    int jpeg_quality = 85;
    unsigned noise_seed = 1;

    // Every setting drawn at random within what a hand-held phone gives.
    static CameraShot random(std::mt19937& rng, int capture_width);

    // The grey picture the camera gives of `screen` (grey), after its JPEG
    // round trip.
    cv::Mat film(const cv::Mat& screen) const;
};

}  // namespace pollenwick_camera_sim
