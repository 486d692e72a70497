// The host side of window-based editors: the legacy editor host (pin values
// sent by the editor, file location) with IGdiHost and IGdiHostExtra over a
// headless window layer. Which interfaces it grants can be limited, to see
// editors refuse a host that lacks one.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/editor/GdiHostInterfaces.h"
#include "framework/editor/GuiHostInterfaces.h"
#include "host/editor/HeadlessWindows.h"

namespace kvhost {

// The interfaces a GdiHost answers.
struct GdiHostGrants {
    bool legacy = true;
    bool gdi = true;
    bool gdiExtra = true;
};

class GdiHost final : public mp::ILegacyEditorHost, public mp::IGdiHost, public mp::IGdiHostExtra {
public:
    using Grants = GdiHostGrants;
    struct SentPin {
        int32_t pinIndex;
        int32_t voice;
        std::vector<uint8_t> bytes;
    };

    explicit GdiHost(HeadlessWindows& windows, Grants grants = {}) : windows(windows), grants(grants) {}
    GdiHost(const GdiHost&) = delete;
    GdiHost& operator=(const GdiHost&) = delete;

    // Answers the interfaces granted; the host is not counted (AddRef and
    // Release answer 1) and outlives its editors.
    int32_t QueryInterface(const mp::InterfaceId* iid, void** out) override;
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    // Records the value. 0.
    int32_t acceptPinValue(int32_t pinIndex, int32_t byteSize, const void* data, int32_t voice) override;
    // Fills out with zeros and copies name into it; a name that does not fit
    // (maxChars - 1 units at most) gives an empty text and -1, as do null
    // pointers or maxChars <= 0.
    int32_t locateFile(const char16_t* name, int32_t maxChars, char16_t* out) override;
    kv_win::IWindowServices* windowServices() override { return &windows; }

    // The root side, as the factory receives the host.
    mp::IMpUnknown* root() { return static_cast<mp::ILegacyEditorHost*>(this); }

    HeadlessWindows& windows;
    Grants grants;
    std::vector<SentPin> sentPins;
};

}  // namespace kvhost
