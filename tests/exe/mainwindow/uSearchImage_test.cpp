/*
 * Runs the animated search picture on a fake clock, then checks how many frames pass in 1000 ms
 * and how far two pictures together move their shared angle.
 */
#include "exe/mainwindow/uSearchImage.h"

#include <gtest/gtest.h>

TEST(SearchImage, FramesFollowTheSpeedAndShareOneAngle)
{
    struct Case {
        double speed;
        int frameMs;
    };
    for (const Case& c : {Case{1, 100}, Case{2, 50}, Case{0, 100}, Case{-3, 100}}) {
        qint64 now = 0;
        TfrmSearchImage picture;
        picture.Clock = [&] { return now; };
        picture.SetSpeed(c.speed);
        picture.SetIconIndex(0);
        int frames = 0;
        // Speed 2 means 50 ms a frame, so 20 frames; speeds 0 and -3 run like speed 1, giving 10.
        for (now = 0; now <= 1000; now += 10) frames += picture.Tick() ? 1 : 0;
        EXPECT_EQ(frames, 1000 / c.frameMs) << c.speed;
    }

    qint64 now = 0;
    TfrmSearchImage a, b;
    a.Clock = b.Clock = [&] { return now; };
    a.SetIconIndex(0);
    b.SetIconIndex(0);
    // The angle outlives the pictures above, so only the difference is compared.
    const double start = SearchImageAngle;
    for (now = 10; now <= 1000; now += 10) {
        a.Tick();
        b.Tick();
    }
    EXPECT_NEAR(SearchImageAngle - start, 20 * TfrmSearchImage::AngleStep, 1e-9);  // both advance the one angle

    SearchImageAngle = 0;
    EXPECT_EQ(a.SearchIconPosition(), QPoint(16, 8));
}
