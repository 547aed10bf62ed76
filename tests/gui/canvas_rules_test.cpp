// The canvas's layout rules: fit, wheel steps, panel gap, label numbers.
#include <gtest/gtest.h>

#include "canvas.h"

TEST(CanvasRules, FitFloorsFromOneUpAndKeepsSmallerZoomsAsTheyAre) {
    // 24 pixels are kept free in both directions, leaving 976x576 of a 1000x600 canvas. From 1 up
    // the zoom is rounded down to a whole number: the three panels are 308 wide, 976 / 308 = 3.17,
    // so 3. The limits are 0.02 and 64.
    struct Case {
        float canvasWidth, canvasHeight;
        int32_t width, height;
        float zoom;
    } cases[] = {
        {1000, 600, 100, 50, 9.0f},       // min(576 / 50, 976 / 100) = 9.76
        {1000, 600, 4000, 3000, 0.192f},  // 576 / 3000, not a step
        {1000, 600, 976, 576, 1.0f},
        {1000, 600, 1, 1, 64.0f},                 // clamped above
        {1000, 600, 100000, 10, 0.02f},           // clamped below
        {1000, 600, 3 * 100 + 2 * 4, 100, 3.0f},  // three panels with gaps
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(fitZoom(c.canvasWidth, c.canvasHeight, c.width, c.height), c.zoom)
            << c.width << "x" << c.height;
}

TEST(CanvasRules, WheelStepsFromAndBetweenTheZoomSteps) {
    // A zoom between two steps goes to the nearest step in the wheel's direction: 0.7 goes up to 1
    // or down to 0.667. The ends stay put, and 0.02, below the lowest step, lands on 0.05 even
    // when going down.
    struct Case {
        float zoom;
        bool up;
        float next;
    } cases[] = {
        {64.0f, true, 64.0f},   {64.0f, false, 48.0f},   {0.05f, false, 0.05f},
        {0.05f, true, 0.0625f}, {0.7f, true, 1.0f},      {0.7f, false, 0.667f},
        {0.667f, true, 1.0f},   {0.667f, false, 0.5f},   {1.0f, true, 1.5f},
        {0.192f, true, 0.2f},   {0.192f, false, 0.167f}, {9.0f, true, 10.0f},
        {9.0f, false, 8.0f},    {0.02f, false, 0.05f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(zoomStep(c.zoom, c.up), c.next) << c.zoom << (c.up ? " up" : " down");
}

TEST(CanvasRules, PanelGapIsAFractionOfTheWidthAndAtLeastTwo) {
    // These values fit width / 24 rounded down: 71 gives 2, 72 gives 3, and 10 would give 0 but is
    // raised to 2. A single panel has no gap.
    EXPECT_EQ(panelGap(10, 2), 2);
    EXPECT_EQ(panelGap(240, 2), 10);
    EXPECT_EQ(panelGap(240, 3), 10);
    EXPECT_EQ(panelGap(71, 2), 2);
    EXPECT_EQ(panelGap(72, 3), 3);
    EXPECT_EQ(panelGap(240, 1), 0);
}

TEST(CanvasRules, ThousandsAreSeparatedByCommas) {
    // Covers both sides of the first comma and the largest 64-bit value, whose 20 digits need 6
    // commas.
    struct Case {
        uint64_t n;
        const char* text;
    } cases[] = {{0, "0"},
                 {999, "999"},
                 {1000, "1,000"},
                 {1234, "1,234"},
                 {123456, "123,456"},
                 {1234567, "1,234,567"},
                 {18446744073709551615ull, "18,446,744,073,709,551,615"}};
    for (const Case& c : cases)
        EXPECT_EQ(groupThousands(c.n), c.text);
}
