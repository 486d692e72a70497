// A headless window layer: window classes, a tree of windows with user data,
// invalidation, painting, capture and message dispatch, all in memory. Window-
// based editors run on it in the host layer and in tests; nothing is shown.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/editor/WindowServices.h"

namespace kvhost {

class HeadlessWindows final : public kv_win::IWindowServices {
public:
    struct Window {
        std::string className;
        kv_win::WindowProcedure procedure = nullptr;
        kv_win::WindowHandle parent = nullptr;
        int32_t style = 0, extendedStyle = 0;
        int32_t x = 0, y = 0, width = 0, height = 0;
        void* userData = nullptr;
        bool needsPaint = false;
        bool eraseBackground = false;
        std::vector<kv_win::GdiRect> invalidated;  // null rectangles as the whole window
        bool painting = false;
        bool dying = false;
    };

    HeadlessWindows() = default;
    HeadlessWindows(const HeadlessWindows&) = delete;
    HeadlessWindows& operator=(const HeadlessWindows&) = delete;
    ~HeadlessWindows();

    bool registerClass(const kv_win::WindowClassRecord& cls) override;
    bool unregisterClass(const char* className, kv_win::ModuleHandle instance) override;
    kv_win::WindowHandle createWindow(int32_t extendedStyle, const char* className, const char* title, int32_t style,
                                      int32_t x, int32_t y, int32_t width, int32_t height, kv_win::WindowHandle parent,
                                      kv_win::ModuleHandle instance) override;
    bool destroyWindow(kv_win::WindowHandle window) override;
    kv_win::WindowHandle parentOf(kv_win::WindowHandle window) override;
    void setUserData(kv_win::WindowHandle window, void* data) override;
    void* userData(kv_win::WindowHandle window) override;
    kv_win::DeviceContext beginPaint(kv_win::WindowHandle window) override;
    void endPaint(kv_win::WindowHandle window, kv_win::DeviceContext context) override;
    bool invalidateRect(kv_win::WindowHandle window, const kv_win::GdiRect* rect, bool erase) override;
    kv_win::WindowHandle setCapture(kv_win::WindowHandle window) override;
    bool releaseCapture() override;
    kv_win::WindowHandle captureWindow() override { return capture; }
    intptr_t sendMessage(kv_win::WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    intptr_t defaultProcedure(kv_win::WindowHandle window, uint32_t message, uintptr_t wParam,
                              intptr_t lParam) override;
    void postQuitMessage(int32_t code) override { quitCodes.push_back(code); }
    // The loaded object (executable or shared library) containing address.
    kv_win::ModuleHandle moduleOfAddress(const void* address) override;

    // A top-level window of the layer's own (no class procedure), to parent
    // editor windows as a host frame would.
    kv_win::WindowHandle createFrame(int32_t width, int32_t height);
    // Sends MSG_PAINT to every window that needs paint; the number sent.
    int paintPending();

    // Inspection.
    const Window* find(kv_win::WindowHandle window) const;
    bool isWindow(kv_win::WindowHandle window) const { return find(window) != nullptr; }
    bool isClassRegistered(const std::string& className, kv_win::ModuleHandle instance) const;
    size_t windowTotal() const { return windows.size(); }

    int registerCalls = 0;
    int unregisterCalls = 0;
    std::vector<int32_t> quitCodes;
    std::vector<kv_win::WindowHandle> destroyed;  // handles in the order they received MSG_DESTROY

private:
    struct Class {
        kv_win::WindowProcedure procedure;
        uint32_t style;
        kv_win::Cursor cursor;
    };
    Window* lookup(kv_win::WindowHandle window);
    kv_win::WindowHandle newHandle();
    std::map<std::pair<std::string, kv_win::ModuleHandle>, Class> classes;
    std::map<kv_win::WindowHandle, std::unique_ptr<Window>> windows;
    kv_win::WindowHandle capture = nullptr;
    uintptr_t nextContext = 1;
    uintptr_t nextHandle = 0x10000;
};

}  // namespace kvhost
