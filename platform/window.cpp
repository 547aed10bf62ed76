// The GLFW window, its OpenGL context and Dear ImGui's two backends.
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <unistd.h>

#include "platform.h"
#include "shell.h"

namespace {

// Owns the window, its context and the GUI context as file-wide state, which the accessors below
// hand to the texture and dialog code. startShell builds them in dependency order and stopShell
// takes them down in reverse, also after a start that failed halfway. In between, a frame runs
// shellPollEvents, shellBeginFrame, the GUI code, shellRender and shellPresent; those functions
// use the window without a null check, so they need a successful startShell.
GLFWwindow* g_window = nullptr;
bool g_screenshotMode = false;
float g_scale = 1.0f;
std::function<void(const std::vector<std::filesystem::path>&)> g_dropHandler;

// Runs inside glfwPollEvents, so the handler acts between frames. The names are copied because
// GLFW frees them when the callback returns.
void onDrop(GLFWwindow*, int count, const char** names) {
    std::vector<std::filesystem::path> paths;
    for (int i = 0; i < count; ++i)
        if (names[i] && names[i][0]) paths.emplace_back(names[i]);
    if (g_dropHandler) g_dropHandler(paths);
}

// Needs glfwInit first. Only the horizontal scale is used; no monitor or a zero scale counts as 1.
float primaryMonitorScale() {
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    if (!monitor) return 1.0f;
    float x = 1.0f, y = 1.0f;
    glfwGetMonitorContentScale(monitor, &x, &y);
    return x > 0.0f ? x : 1.0f;
}

}  // namespace

bool startShell(const ShellConfig& config) {
    glfwSetErrorCallback(nullptr);
    if (!glfwInit()) return false;
    g_screenshotMode = config.screenshotMode;
    g_scale = g_screenshotMode ? 1.0f : primaryMonitorScale();
    // At scale 1.5 a normal window asks for 2220 x 1380; screenshot sizes are taken as given.
    int width = g_screenshotMode ? config.width : int(1480 * g_scale);
    int height = g_screenshotMode ? config.height : int(920 * g_scale);

    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_VISIBLE, g_screenshotMode ? GLFW_FALSE : GLFW_TRUE);
    g_window = glfwCreateWindow(width, height, "Vellomar - 減色ツール", nullptr, nullptr);
    if (!g_window) {
        glfwTerminate();
        return false;
    }
    glfwMakeContextCurrent(g_window);
    // Acts on the current context, so it must follow glfwMakeContextCurrent.
    glfwSwapInterval(g_screenshotMode ? 0 : 1);
    glfwSetDropCallback(g_window, onDrop);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // A null name keeps Dear ImGui from reading or writing its settings file in the working
    // folder.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    ImGui::StyleColorsDark();
    ImGuiStyle& style = ImGui::GetStyle();
    style.FrameRounding = 3.0f;
    style.GrabRounding = 3.0f;
    // Multiplies the sizes already in the style, so the roundings have to be set before it.
    style.ScaleAllSizes(g_scale);
    if (!ImGui_ImplGlfw_InitForOpenGL(g_window, true) || !ImGui_ImplOpenGL3_Init("#version 330")) {
        stopShell();
        return false;
    }
    // Dear ImGui 1.86 bakes its atlas once, so the font is rasterised at the
    // scaled size instead of being scaled when drawn.
    loadJapaneseFont(16.0f * g_scale);
    return true;
}

void stopShell() {
    if (ImGui::GetCurrentContext()) {
        ImGuiIO& io = ImGui::GetIO();
        // A failed startShell may arrive with a backend not set up, and shutting that one down
        // would assert. The renderer needs the GL context, so it goes before the window.
        if (io.BackendRendererUserData) ImGui_ImplOpenGL3_Shutdown();
        if (io.BackendPlatformUserData) ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext();
    }
    if (g_window) glfwDestroyWindow(g_window);
    // From here shellWindow() returns null, which stops textures from making GL calls.
    g_window = nullptr;
    g_dropHandler = nullptr;
    glfwTerminate();
}

bool shellPollEvents() {
    glfwPollEvents();
    return !glfwWindowShouldClose(g_window);
}

bool shellOccluded() {
    if (glfwGetWindowAttrib(g_window, GLFW_ICONIFIED)) return true;
    int w = 0, h = 0;
    glfwGetFramebufferSize(g_window, &w, &h);
    return w <= 0 || h <= 0;
}

void shellBeginFrame(int32_t mouseX, int32_t mouseY) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    // Placed between the two calls because the GLFW backend writes its own mouse position and
    // ImGui::NewFrame then reads it.
    if (mouseX >= 0) ImGui::GetIO().MousePos = ImVec2(float(mouseX), float(mouseY));
    ImGui::NewFrame();
}

void shellRender() {
    ImGui::Render();
    int w = 0, h = 0;
    // Framebuffer size is in pixels and can differ from the window size on scaled displays.
    glfwGetFramebufferSize(g_window, &w, &h);
    glViewport(0, 0, w, h);
    glClearColor(kClearColor[0], kClearColor[1], kClearColor[2], 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

void shellPresent() {
    glfwSwapBuffers(g_window);
}

void setDropHandler(std::function<void(const std::vector<std::filesystem::path>&)> handler) {
    g_dropHandler = std::move(handler);
}

GLFWwindow* shellWindow() {
    return g_window;
}
bool shellScreenshotMode() {
    return g_screenshotMode;
}
// Changes only the flag; the scale and any existing window stay as they are.
void setShellScreenshotMode(bool on) {
    g_screenshotMode = on;
}

void setWindowTitle(const std::string& title) {
    if (g_window) glfwSetWindowTitle(g_window, title.c_str());
}

// Only sets a flag: the current frame finishes, and the next shellPollEvents returns false.
void requestQuit() {
    if (g_window) glfwSetWindowShouldClose(g_window, GLFW_TRUE);
}

std::filesystem::path executableFolder() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // An unreadable link gives an empty path instead of an exception.
    if (ec) return {};
    return exe.parent_path();
}

float uiScale() {
    return g_scale;
}
