// The base of drawing editors: adds the graphics interface (size, placement,
// rendering, pointer input) to MpGuiBase2 and keeps the host's graphics
// services (drawing factory, repaint requests, mouse capture). It draws
// nothing itself; modules override renderView and the pointer operations.
// Also here: a cached layer bitmap.
#pragma once

#include <cstdint>
#include <utility>

#include "framework/editor/MpGuiBase2.h"
#include "framework/processor/Ref.h"

namespace mp_gui {

using mp::queryInterface;
using mp::Ref;

// True for a size a layer or bitmap can have: finite, above 0, at most 32767.
bool isDrawableSize(float width, float height);

// One cached layer of a drawing editor: a bitmap kept between renders and
// built again when it was dropped or the size it was built for changed.
class LayerCache {
public:
    LayerCache() = default;
    LayerCache(const LayerCache&) = delete;
    LayerCache& operator=(const LayerCache&) = delete;
    ~LayerCache() { drop(); }

    // Releases the bitmap (a pin the layer depends on changed).
    void drop() {
        bitmap_.reset();
        width_ = height_ = 0.0f;
    }
    mp_gui_api::IDrawBitmap* bitmap() const { return bitmap_.get(); }

    // The layer for width x height: the cached bitmap when it was built for
    // this size, otherwise a new one drawn by draw(offscreenContext, width,
    // height) between beginDrawing and endDrawing on a transparent layer.
    // Null when the size cannot hold a layer or the context gives none.
    template <typename Draw>
    mp_gui_api::IDrawBitmap* obtain(mp_gui_api::IDrawingContext* context, float width, float height, Draw&& draw) {
        if (bitmap_ && width == width_ && height == height_) return bitmap_.get();
        drop();
        if (context == nullptr || !isDrawableSize(width, height)) return nullptr;
        Ref<mp_gui_api::IOffscreenContext> layer;
        const mp_gui_api::DrawSize size{width, height};
        context->newOffscreenContext(&size, layer.put());
        if (!layer) return nullptr;
        const mp_gui_api::DrawColour transparent{0.0f, 0.0f, 0.0f, 0.0f};
        layer->beginDrawing();
        layer->clearTo(&transparent);
        draw(layer.get(), width, height);
        layer->endDrawing();
        layer->takeBitmap(bitmap_.put());
        if (bitmap_) width_ = width, height_ = height;
        return bitmap_.get();
    }

private:
    Ref<mp_gui_api::IDrawBitmap> bitmap_;
    float width_ = 0.0f;
    float height_ = 0.0f;
};

class MpGuiGfxBase : public MpGuiBase2, public mp_gui_api::IMpGraphics2 {
public:
    MpGuiGfxBase() = default;

    // Graphics identifiers give the IMpGraphics2 side, editor identifiers and
    // the root the primary side; both raise the one count.
    int32_t QueryInterface(const mp::InterfaceId* iid, void** out) override;
    int32_t AddRef() override { return ++refCount; }
    int32_t Release() override;
    // Asks host for IGraphicsHost (kept whatever the answer), then for
    // IEditorHost; 0, or -2 without an editor host.
    int32_t attachHost(mp::IMpUnknown* host) override;
    ~MpGuiGfxBase() override;

    // The larger of the available size and 1.0 in each direction (NaN gives 1.0).
    int32_t reportDesiredSize(mp_gui_api::DrawSize available, mp_gui_api::DrawSize* desired) override;
    // A rectangle that differs from viewRect in any edge (NaN always differs)
    // is stored and the whole view repainted.
    int32_t placeView(const mp_gui_api::DrawRect* finalRect) override;
    int32_t renderView(mp::IMpUnknown* drawingHost) override;
    // The base answers containsPoint for the three pointer operations.
    int32_t pointerPressed(int32_t flags, mp_gui_api::DrawPoint point) override;
    int32_t pointerMoved(int32_t flags, mp_gui_api::DrawPoint point) override;
    int32_t pointerReleased(int32_t flags, mp_gui_api::DrawPoint point) override;
    int32_t containsPoint(mp_gui_api::DrawPoint point) override;
    int32_t declineGraphicsCall() override { return mp::MP_FAIL; }

    // Helpers for modules.
    float viewWidth() const { return viewRect.right - viewRect.left; }
    float viewHeight() const { return viewRect.bottom - viewRect.top; }
    // A repaint of the whole view; nothing without a graphics host.
    void invalidateView();
    // The drawing context offered by drawingHost, or an empty holder.
    static Ref<mp_gui_api::IDrawingContext> drawingContextOf(mp::IMpUnknown* drawingHost);

    Ref<mp_gui_api::IGraphicsHost> graphicsHost;
    mp_gui_api::DrawRect viewRect{0.0f, 0.0f, 0.0f, 0.0f};
    int32_t refCount = 1;
};

}  // namespace mp_gui
