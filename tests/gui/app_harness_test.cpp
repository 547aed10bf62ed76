// The headless harness can build the App and run its frames without a
// window or a graphics device.
#include <gtest/gtest.h>

#include "app.h"
#include "imgui_harness.h"

TEST(AppHarness, FramesRunWithoutADevice) {
    ImGuiHarness harness;
    App app(false);
    for (int i = 0; i < 3; ++i)
        harness.frame([&] { app.frame(); });
    EXPECT_EQ(app.checkerTexture.view, nullptr);
    EXPECT_GT(ImGui::GetTime(), 0.0);
}
