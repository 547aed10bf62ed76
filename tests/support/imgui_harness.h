// A Dear ImGui context without any backend, for driving the App and its
// panels in tests: frames with a controlled clock, the mouse and keys set
// directly, the key map laid out as the GLFW backend lays it out.
#pragma once

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>

#include "platform.h"

struct ImGuiHarness {
    ImGuiContext* context = nullptr;

    explicit ImGuiHarness(float width = 1600.0f, float height = 1000.0f) {
        context = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        io.DisplaySize = ImVec2(width, height);
        io.DeltaTime = 1.0f / 60.0f;
        io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        io.KeyMap[ImGuiKey_Tab] = GLFW_KEY_TAB;
        io.KeyMap[ImGuiKey_LeftArrow] = GLFW_KEY_LEFT;
        io.KeyMap[ImGuiKey_RightArrow] = GLFW_KEY_RIGHT;
        io.KeyMap[ImGuiKey_UpArrow] = GLFW_KEY_UP;
        io.KeyMap[ImGuiKey_DownArrow] = GLFW_KEY_DOWN;
        io.KeyMap[ImGuiKey_PageUp] = GLFW_KEY_PAGE_UP;
        io.KeyMap[ImGuiKey_PageDown] = GLFW_KEY_PAGE_DOWN;
        io.KeyMap[ImGuiKey_Home] = GLFW_KEY_HOME;
        io.KeyMap[ImGuiKey_End] = GLFW_KEY_END;
        io.KeyMap[ImGuiKey_Insert] = GLFW_KEY_INSERT;
        io.KeyMap[ImGuiKey_Delete] = GLFW_KEY_DELETE;
        io.KeyMap[ImGuiKey_Backspace] = GLFW_KEY_BACKSPACE;
        io.KeyMap[ImGuiKey_Space] = GLFW_KEY_SPACE;
        io.KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
        io.KeyMap[ImGuiKey_Escape] = GLFW_KEY_ESCAPE;
        io.KeyMap[ImGuiKey_KeyPadEnter] = GLFW_KEY_KP_ENTER;
        io.KeyMap[ImGuiKey_A] = GLFW_KEY_A;
        io.KeyMap[ImGuiKey_C] = GLFW_KEY_C;
        io.KeyMap[ImGuiKey_V] = GLFW_KEY_V;
        io.KeyMap[ImGuiKey_X] = GLFW_KEY_X;
        io.KeyMap[ImGuiKey_Y] = GLFW_KEY_Y;
        io.KeyMap[ImGuiKey_Z] = GLFW_KEY_Z;
    }
    ~ImGuiHarness() { ImGui::DestroyContext(context); }
    ImGuiHarness(const ImGuiHarness&) = delete;
    ImGuiHarness& operator=(const ImGuiHarness&) = delete;

    ImGuiIO& io() { return ImGui::GetIO(); }

    // One frame of `dt` seconds: new frame, the body, the platform's
    // dialogs, render. The clock (ImGui::GetTime) advances by dt.
    void frame(const std::function<void()>& body, float dt = 1.0f / 60.0f) {
        io().DeltaTime = dt;
        ImGui::NewFrame();
        body();
        drawDialogs();
        ImGui::Render();
    }

    // Input for the next frame.
    void mouse(float x, float y) { io().MousePos = ImVec2(x, y); }
    void button(int b, bool down) { io().MouseDown[b] = down; }
    void wheel(float amount) { io().MouseWheel = amount; }
    void key(int glfwKey, bool down) { io().KeysDown[glfwKey] = down; }
    void mods(bool ctrl, bool shift) {
        io().KeyCtrl = ctrl;
        io().KeyShift = shift;
    }
};
