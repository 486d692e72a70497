// The composited drawing base of the older generation: the older editor base
// with a drawing side (IKvGraphicsComposited) and the composited host services
// (repaint and pointer capture) it asks the host for.
#pragma once

#include <cstdint>

#include "framework/editor/MpGuiBase.h"

class KvGuiCompositedGfxBase : public MpGuiBase, public mp_gui_api::IKvGraphicsComposited {
public:
    // IKvGraphicsComposited gives the drawing side; the rest as MpGuiBase_base.
    int32_t QueryInterface(const mp::InterfaceId* iid, void** out) override;
    // One count for the whole object, this part's own.
    int32_t AddRef() override { return ++compositedRefCount; }
    int32_t Release() override;
    ~KvGuiCompositedGfxBase() override = default;
    // Asks host for ILegacyEditorHost and then, when granted, ICompositedHost;
    // returns the second result, or throws "host Interfaces not supported" when
    // either is missing.
    int32_t attachHost(mp::IMpUnknown* host) override;

    int32_t acceptCompositedCall3() override { return mp::MP_OK; }
    // Width and height each clamped to 15 .. 100.
    int32_t reportDesiredSize(int32_t width, int32_t height, int32_t desired[2]) override;
    // Keeps the rectangle in viewRect; asks for no repaint.
    int32_t placeView(const mp_gui_api::CompositedRect* rect) override;
    int32_t acceptCompositedCall6() override { return mp::MP_OK; }
    int32_t acceptCompositedCall7() override { return mp::MP_OK; }
    int32_t acceptCompositedCall8() override { return mp::MP_OK; }
    int32_t acceptCompositedCall9() override { return mp::MP_OK; }
    int32_t acceptCompositedCall10() override { return mp::MP_OK; }

    // Composited host services for editors; each -1 (false) while no host is attached.
    int32_t invalidateRect(const mp_gui_api::CompositedRect* rect = nullptr);
    int32_t setCapture();
    bool getCapture();
    int32_t releaseCapture();

    static constexpr int32_t kMinViewSize = 15;
    static constexpr int32_t kMaxViewSize = 100;

    int32_t compositedRefCount = 1;
    mp_gui_api::ICompositedHost* compositedHost = nullptr;  // not a holder, as legacyHost
    mp_gui_api::CompositedRect viewRect{};
};
