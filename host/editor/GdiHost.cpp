/*
 * Carries out GdiHost's host calls: interface lookup limited by its grants, a record of every pin
 * value the editor sends, and file location that gives the name back unchanged.
 */
#include "host/editor/GdiHost.h"

#include <algorithm>

namespace kvhost {

// The out pointer is cleared before any refusal, so a failed query never leaves an old pointer
// behind. IID_MP_UNKNOWN is answered only when the legacy host is granted, so a host without it
// refuses even the base interface.
int32_t GdiHost::QueryInterface(const mp::InterfaceId* iid, void** out) {
    if (out == nullptr) return mp::MP_FAIL;
    *out = nullptr;
    if (iid == nullptr) return mp::MP_NOSUPPORT;
    if (grants.legacy && (*iid == mp::IID_LEGACY_EDITOR_HOST || *iid == mp::IID_MP_UNKNOWN))
        *out = static_cast<mp::ILegacyEditorHost*>(this);
    else if (grants.gdi && *iid == mp::IID_GDI_HOST)
        *out = static_cast<mp::IGdiHost*>(this);
    else if (grants.gdiExtra && *iid == mp::IID_GDI_HOST_EXTRA)
        *out = static_cast<mp::IGdiHostExtra*>(this);
    else
        return mp::MP_NOSUPPORT;
    return mp::MP_OK;
}

// A null pointer or a size of zero or less is still recorded, as an empty byte vector, and still
// answers MP_OK.
int32_t GdiHost::acceptPinValue(int32_t pinIndex, int32_t byteSize, const void* data, int32_t voice) {
    SentPin sent{pinIndex, voice, {}};
    if (data != nullptr && byteSize > 0) {
        auto bytes = static_cast<const uint8_t*>(data);
        sent.bytes.assign(bytes, bytes + byteSize);
    }
    sentPins.push_back(std::move(sent));
    return mp::MP_OK;
}

int32_t GdiHost::locateFile(const char16_t* name, int32_t maxChars, char16_t* out) {
    if (name == nullptr || out == nullptr || maxChars <= 0) return mp::MP_FAIL;
    // Zeroing first means every failure below leaves out as empty text, and a copied name keeps a
    // terminator after it.
    std::fill(out, out + maxChars, u'\0');
    int32_t n = 0;
    while (name[n] != 0 && n < maxChars) ++n;
    // A name that does not fit is not cut (a cut name is another file): an empty text.
    if (n == maxChars) return mp::MP_FAIL;
    // Example with maxChars 4: "abc" gives n 3 and is copied with out[3] still zero, while "abcd"
    // reaches n 4 and fails.
    std::copy_n(name, n, out);
    return mp::MP_OK;
}

}  // namespace kvhost
