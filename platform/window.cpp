// The GLFW window, its OpenGL context and Dear ImGui's two backends.
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>
#endif

#include "platform.h"
#include "shell.h"

namespace {

GLFWwindow* g_window = nullptr;
bool g_screenshotMode = false;
float g_scale = 1.0f;
std::function<void(const std::vector<std::filesystem::path>&)> g_dropHandler;
// Set by every input and window event and by shellWake; taken by the loop.
std::atomic<bool> g_activity{true};
// Between the window's creation and glfwTerminate: shellWake may post.
std::atomic<bool> g_postable{false};
// Interactive presentation: the display's frame period, and when the last
// presentation returned.
double g_framePeriod = 1.0 / 60.0;
std::chrono::steady_clock::time_point g_lastPresent;

void noteActivity() {
    g_activity.store(true);
}

// Our callbacks only note that something happened; Dear ImGui's backend,
// installed after them, calls the ones it replaces in turn.
void onFocus(GLFWwindow*, int) {
    noteActivity();
}
void onCursorEnter(GLFWwindow*, int) {
    noteActivity();
}
void onMouseButton(GLFWwindow*, int, int, int) {
    noteActivity();
}
void onScroll(GLFWwindow*, double, double) {
    noteActivity();
}
void onKey(GLFWwindow*, int, int, int, int) {
    noteActivity();
}
void onChar(GLFWwindow*, unsigned) {
    noteActivity();
}
void onCursorPos(GLFWwindow*, double, double) {
    noteActivity();
}
void onWindowSize(GLFWwindow*, int, int) {
    noteActivity();
}
void onRefresh(GLFWwindow*) {
    noteActivity();
}
void onIconify(GLFWwindow*, int) {
    noteActivity();
}

void installActivityCallbacks(GLFWwindow* window) {
    glfwSetWindowFocusCallback(window, onFocus);
    glfwSetCursorEnterCallback(window, onCursorEnter);
    glfwSetMouseButtonCallback(window, onMouseButton);
    glfwSetScrollCallback(window, onScroll);
    glfwSetKeyCallback(window, onKey);
    glfwSetCharCallback(window, onChar);
    glfwSetCursorPosCallback(window, onCursorPos);
    glfwSetFramebufferSizeCallback(window, onWindowSize);
    glfwSetWindowRefreshCallback(window, onRefresh);
    glfwSetWindowIconifyCallback(window, onIconify);
}

// The primary monitor's refresh period; 60 Hz where the display gives none.
double displayFramePeriod() {
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    const int hz = mode && mode->refreshRate > 0 ? mode->refreshRate : 60;
    return 1.0 / hz;
}

#if defined(__SANITIZE_ADDRESS__)
// Sanitizer builds: GLFW unloads the GL driver, and the libraries it brought
// in, when it ends. What they still hold then is reported by LeakSanitizer
// at exit as leaks in unknown modules, which no suppression can name, so the
// tests would have to turn leak checking off. Pinning every library loaded
// by now keeps them mapped until exit, where tests/lsan.supp names the
// driver's allocations and leaks of our own code are still reported.
void keepLibrariesLoaded() {
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            if (info->dlpi_name && info->dlpi_name[0])
                static_cast<std::vector<std::string>*>(out)->emplace_back(info->dlpi_name);
            return 0;
        },
        &names);
    for (const std::string& name : names)
        dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}
#endif

void onDrop(GLFWwindow*, int count, const char** names) {
    noteActivity();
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
    glfwSwapInterval(g_screenshotMode ? 0 : 1);
    glfwSetDropCallback(g_window, onDrop);
    installActivityCallbacks(g_window);
    g_framePeriod = displayFramePeriod();
    g_lastPresent = std::chrono::steady_clock::now();
    g_activity.store(true);
    g_postable.store(true);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    ImGui::StyleColorsDark();
    ImGuiStyle& style = ImGui::GetStyle();
    style.FrameRounding = 3.0f;
    style.GrabRounding = 3.0f;
    style.ScaleAllSizes(g_scale);
    if (!ImGui_ImplGlfw_InitForOpenGL(g_window, true) || !ImGui_ImplOpenGL3_Init("#version 330")) {
        stopShell();
        return false;
    }
    // Dear ImGui 1.86 bakes its atlas once, so the font is rasterised at the
    // scaled size instead of being scaled when drawn.
    loadJapaneseFont(16.0f * g_scale);
#if defined(__SANITIZE_ADDRESS__)
    keepLibrariesLoaded();
#endif
    return true;
}

void stopShell() {
    if (ImGui::GetCurrentContext()) {
        ImGuiIO& io = ImGui::GetIO();
        if (io.BackendRendererUserData) ImGui_ImplOpenGL3_Shutdown();
        if (io.BackendPlatformUserData) ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext();
    }
    g_postable.store(false);
    if (g_window) glfwDestroyWindow(g_window);
    g_window = nullptr;
    g_dropHandler = nullptr;
    glfwTerminate();
}

bool shellPollEvents() {
    glfwPollEvents();
    return !glfwWindowShouldClose(g_window);
}

bool shellWaitEvents(double timeoutSeconds) {
    glfwWaitEventsTimeout(timeoutSeconds);
    return !glfwWindowShouldClose(g_window);
}

bool shellTakeActivity() {
    return g_activity.exchange(false);
}

void shellWake() {
    noteActivity();
    if (g_postable.load()) glfwPostEmptyEvent();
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
    if (g_screenshotMode) return;
    // Where the swap does not wait for the display (Xvfb, many virtual
    // machines, remote X) nothing else would pace the loop: a frame that
    // comes back well inside the display's period waits out the rest of it.
    // With a working vertical sync frames come a full period apart and never
    // wait here.
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::duration<double>(g_framePeriod);
    auto now = Clock::now();
    if (now - g_lastPresent < 0.75 * period) {
        std::this_thread::sleep_until(g_lastPresent +
                                      std::chrono::duration_cast<Clock::duration>(period));
        now = Clock::now();
    }
    g_lastPresent = now;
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
