/*
 * Keeps a windowing layer in memory, with no display. Window classes are keyed by name and module
 * handle, and windows live in a map from generated handles to owned records. createWindow needs a
 * registered class and a live parent, and it copies the class procedure into the window.
 * sendMessage calls that procedure at once, or defaultProcedure for frames, which have none. Paint
 * state is only flags: creation and invalidateRect set it, endPaint clears it, and paintPending
 * sends MSG_PAINT to each window that needs it.
 */
#include "host/editor/HeadlessWindows.h"

#include <dlfcn.h>

#include <cstring>

namespace kvhost {

using namespace kv_win;

HeadlessWindows::~HeadlessWindows() {
    // Windows still open are dropped without messages: their owners are gone.
    windows.clear();
}

// Handles are never reused, so a stale one stays invalid.
WindowHandle HeadlessWindows::newHandle() {
    // The counter is stepped before use, so its starting value is never handed out.
    nextHandle += 16;
    return reinterpret_cast<WindowHandle>(nextHandle);
}

// Null for handles never issued and for destroyed windows, because those are erased from the map.
HeadlessWindows::Window* HeadlessWindows::lookup(WindowHandle window) {
    auto it = windows.find(window);
    return it == windows.end() ? nullptr : it->second.get();
}

const HeadlessWindows::Window* HeadlessWindows::find(WindowHandle window) const {
    auto it = windows.find(window);
    return it == windows.end() ? nullptr : it->second.get();
}

bool HeadlessWindows::registerClass(const WindowClassRecord& cls) {
    ++registerCalls;
    // Every call is counted, refused ones too. A record whose size field differs from this build's
    // layout is refused.
    if (cls.size != sizeof(WindowClassRecord) || cls.className == nullptr || cls.procedure == nullptr) return false;
    // A second registration of the same name and module fails and keeps the first procedure.
    return classes.try_emplace({cls.className, cls.instance}, Class{cls.procedure, cls.style, cls.cursor}).second;
}

bool HeadlessWindows::unregisterClass(const char* className, ModuleHandle instance) {
    ++unregisterCalls;
    if (className == nullptr) return false;
    // Windows already made from the class keep running, because they hold their own copy of the
    // procedure.
    return classes.erase({className, instance}) == 1;
}

bool HeadlessWindows::isClassRegistered(const std::string& className, ModuleHandle instance) const {
    return classes.count({className, instance}) == 1;
}

WindowHandle HeadlessWindows::createWindow(int32_t extendedStyle, const char* className, const char*, int32_t style,
                                           int32_t x, int32_t y, int32_t width, int32_t height, WindowHandle parent,
                                           ModuleHandle instance) {
    if (className == nullptr) return nullptr;
    auto cls = classes.find({className, instance});
    if (cls == classes.end()) return nullptr;
    // A parent that was destroyed is no longer in the map, so it fails here like an unknown
    // handle.
    if (parent != nullptr && lookup(parent) == nullptr) return nullptr;
    auto window = std::make_unique<Window>();
    window->className = className;
    window->procedure = cls->second.procedure;
    window->parent = parent;
    window->style = style;
    window->extendedStyle = extendedStyle;
    window->x = x;
    window->y = y;
    window->width = width;
    window->height = height;
    window->needsPaint = true;  // a new visible window paints once
    auto handle = newHandle();
    windows.emplace(handle, std::move(window));
    return handle;
}

WindowHandle HeadlessWindows::createFrame(int32_t width, int32_t height) {
    auto window = std::make_unique<Window>();
    // A frame has no class and no procedure, so its messages go to defaultProcedure.
    window->className = "frame";
    window->width = width;
    window->height = height;
    auto handle = newHandle();
    windows.emplace(handle, std::move(window));
    return handle;
}

bool HeadlessWindows::destroyWindow(WindowHandle window) {
    Window* root = lookup(window);
    // Refusing dying windows makes a second destroyWindow, sent from a MSG_DESTROY handler, return
    // false.
    if (root == nullptr || root->dying) return false;
    // The window, then its descendants, in the order they get MSG_DESTROY.
    std::vector<WindowHandle> doomed{window};
    // The list grows while it is walked, which is why an index is used. Example: A owns B and B
    // owns C, so doomed becomes A, B, C.
    for (size_t i = 0; i < doomed.size(); ++i)
        for (auto& [handle, w] : windows)
            if (w->parent == doomed[i] && !w->dying) doomed.push_back(handle);
    // Every window is marked before any message, so a procedure can't destroy or re-collect part
    // of the subtree.
    for (WindowHandle handle : doomed) lookup(handle)->dying = true;
    for (WindowHandle handle : doomed) {
        if (capture == handle) capture = nullptr;
        destroyed.push_back(handle);
        sendMessage(handle, MSG_DESTROY, 0, 0);
    }
    // Erasing only after all the messages keeps each window, and its user data, reachable while
    // its procedure handles MSG_DESTROY.
    for (WindowHandle handle : doomed) windows.erase(handle);
    return true;
}

WindowHandle HeadlessWindows::parentOf(WindowHandle window) {
    Window* w = lookup(window);
    return w ? w->parent : nullptr;
}

void HeadlessWindows::setUserData(WindowHandle window, void* data) {
    if (Window* w = lookup(window)) w->userData = data;
}

void* HeadlessWindows::userData(WindowHandle window) {
    Window* w = lookup(window);
    return w ? w->userData : nullptr;
}

DeviceContext HeadlessWindows::beginPaint(WindowHandle window) {
    Window* w = lookup(window);
    // Refusing a window already painting makes a nested beginPaint return null.
    if (w == nullptr || w->painting) return nullptr;
    w->painting = true;
    return reinterpret_cast<DeviceContext>(nextContext++);
}

void HeadlessWindows::endPaint(WindowHandle window, DeviceContext) {
    if (Window* w = lookup(window)) {
        w->painting = false;
        w->needsPaint = false;
        w->eraseBackground = false;
        w->invalidated.clear();
    }
}

bool HeadlessWindows::invalidateRect(WindowHandle window, const GdiRect* rect, bool erase) {
    Window* w = lookup(window);
    if (w == nullptr) return false;
    w->needsPaint = true;
    w->eraseBackground = w->eraseBackground || erase;
    // A null rect records the window's whole size, and an erase request lasts until the next
    // endPaint.
    w->invalidated.push_back(rect ? *rect : GdiRect{0, w->height, 0, w->width});
    return true;
}

WindowHandle HeadlessWindows::setCapture(WindowHandle window) {
    WindowHandle previous = capture;
    // An unknown handle leaves the capture as it was, but the previous capture is still returned.
    if (lookup(window) != nullptr) capture = window;
    return previous;
}

bool HeadlessWindows::releaseCapture() {
    capture = nullptr;
    return true;
}

intptr_t HeadlessWindows::sendMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    Window* w = lookup(window);
    if (w == nullptr) return 0;
    if (w->procedure == nullptr) return defaultProcedure(window, message, wParam, lParam);
    return w->procedure(window, message, wParam, lParam);
}

intptr_t HeadlessWindows::defaultProcedure(WindowHandle window, uint32_t message, uintptr_t, intptr_t) {
    Window* w = lookup(window);
    if (w == nullptr) return 0;
    switch (message) {
        case MSG_CLOSE:
            destroyWindow(window);
            return 0;
        case MSG_PAINT:
            // Validates the window without drawing.
            endPaint(window, beginPaint(window));
            return 0;
        default:
            return 0;
    }
}

int HeadlessWindows::paintPending() {
    // Handles are gathered first because paint procedures may create or destroy windows and change
    // the map. The count returned includes windows whose procedure left them still needing paint.
    std::vector<WindowHandle> due;
    for (auto& [handle, w] : windows)
        if (w->needsPaint) due.push_back(handle);
    for (WindowHandle handle : due) sendMessage(handle, MSG_PAINT, 0, 0);
    return static_cast<int>(due.size());
}

ModuleHandle HeadlessWindows::moduleOfAddress(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0) return nullptr;
    // The base address of the loaded object that holds the address serves as its module handle.
    return static_cast<ModuleHandle>(info.dli_fbase);
}

}  // namespace kvhost
