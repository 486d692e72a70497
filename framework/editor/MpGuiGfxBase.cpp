/*
 * Implements MpGuiGfxBase. attachHost gathers the graphics host beside the editor host. placeView
 * records the placement that viewWidth and viewHeight read, and asks for a repaint through
 * invalidateView. The remaining graphics operations are neutral defaults that modules override.
 */
#include "framework/editor/MpGuiGfxBase.h"

#include <cmath>

namespace mp_gui {

// Infinity fails the upper bound and NaN every comparison; 0 x 10 and 32768 x 10 are refused,
// 32767 x 1 accepted.
bool isDrawableSize(float width, float height) {
    // Comparisons written so that NaN fails them.
    return width > 0.0f && height > 0.0f && width <= 32767.0f && height <= 32767.0f;
}

int32_t MpGuiGfxBase::QueryInterface(const mp::InterfaceId* iid, void** out) {
    if (out == nullptr) return mp::MP_FAIL;
    *out = nullptr;
    if (iid == nullptr) return mp::MP_NOSUPPORT;
    // Graphics identifiers are checked before the editor identifiers.
    if (*iid == mp_gui_api::IID_MP_GRAPHICS || *iid == mp_gui_api::IID_MP_GRAPHICS2) {
        *out = static_cast<mp_gui_api::IMpGraphics2*>(this);
    } else if (isEditorIdentifier(*iid)) {
        *out = static_cast<mp::IMpUserInterface2B*>(this);
    } else if (*iid == mp::IID_MP_PIN_LIST) {
        *out = static_cast<mp::IMpPinList*>(this);
    } else {
        return mp::MP_NOSUPPORT;
    }
    AddRef();
    return mp::MP_OK;
}

int32_t MpGuiGfxBase::Release() {
    const int32_t count = --refCount;
    if (count == 0) delete this;
    return count;
}

int32_t MpGuiGfxBase::attachHost(mp::IMpUnknown* host) {
    // A second attachment replaces the graphics host; the old one is released.
    graphicsHost.reset();
    if (host != nullptr) host->QueryInterface(&mp_gui_api::IID_GRAPHICS_HOST, graphicsHost.putVoid());
    return MpGuiBase2::attachHost(host);
}

MpGuiGfxBase::~MpGuiGfxBase() = default;  // graphicsHost releases the graphics host

int32_t MpGuiGfxBase::reportDesiredSize(mp_gui_api::DrawSize available, mp_gui_api::DrawSize* desired) {
    if (desired == nullptr) return mp::MP_FAIL;
    // Example: available 0.5 x 200 gives 1 x 200, and 640 x 480 is returned unchanged.
    desired->width = available.width > 1.0f ? available.width : 1.0f;
    desired->height = available.height > 1.0f ? available.height : 1.0f;
    return mp::MP_OK;
}

int32_t MpGuiGfxBase::placeView(const mp_gui_api::DrawRect* finalRect) {
    if (finalRect == nullptr) return mp::MP_FAIL;
    const mp_gui_api::DrawRect& r = *finalRect;
    // Exact float comparison: a placement equal in all four edges neither stores nor repaints, so
    // repeated placeView calls with the same rectangle cost nothing.
    const bool same =
        r.left == viewRect.left && r.top == viewRect.top && r.right == viewRect.right && r.bottom == viewRect.bottom;
    if (!same) {
        viewRect = r;
        invalidateView();
    }
    return mp::MP_OK;
}

int32_t MpGuiGfxBase::renderView(mp::IMpUnknown*) { return mp::MP_OK; }

// The base containsPoint claims every point (0), so each pointer operation reports 0, not taken,
// until a module overrides it.
int32_t MpGuiGfxBase::pointerPressed(int32_t, mp_gui_api::DrawPoint point) { return containsPoint(point); }
int32_t MpGuiGfxBase::pointerMoved(int32_t, mp_gui_api::DrawPoint point) { return containsPoint(point); }
int32_t MpGuiGfxBase::pointerReleased(int32_t, mp_gui_api::DrawPoint point) { return containsPoint(point); }
int32_t MpGuiGfxBase::containsPoint(mp_gui_api::DrawPoint) { return 0; }

void MpGuiGfxBase::invalidateView() {
    // A null rectangle asks for the whole view.
    if (graphicsHost != nullptr) graphicsHost->invalidateView(nullptr);
}

Ref<mp_gui_api::IDrawingContext> MpGuiGfxBase::drawingContextOf(mp::IMpUnknown* drawingHost) {
    return queryInterface<mp_gui_api::IDrawingContext>(drawingHost, mp_gui_api::IID_DRAWING_CONTEXT);
}

}  // namespace mp_gui
