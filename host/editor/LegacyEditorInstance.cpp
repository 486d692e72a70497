/*
 * Creates an older-style editor part through the module factory with the composited host attached,
 * keeps its editor interface and, when offered, its composited interface, and starts it. Pin
 * values and view requests then go straight to those interfaces until releaseEditor drops them,
 * which the destructor does before the hosts are destroyed.
 */
#include "host/editor/LegacyEditorInstance.h"

#include <string>

#include "host/HostError.h"
#include "host/PinValueSize.h"
#include "host/Utf.h"

namespace kvhost {

LegacyEditorInstance::LegacyEditorInstance(mp::IMpFactory* factory, std::u16string_view moduleId) {
    if (factory == nullptr) throw HostError("no factory");
    // Copied into an owned string so c_str() gives the null-terminated id createModule needs; a
    // string_view need not end in one.
    const std::u16string id(moduleId);
    void* created = nullptr;
    const int32_t r = factory->createModule(id.c_str(), mp::PART_EDITOR, composited_.asUnknown(), &created);
    const std::string name = utf16ToUtf8(id);
    if (r != 0 || created == nullptr)
        throw HostError("module file has no editor \"" + name + "\" for this host (result " + std::to_string(r) + ")");
    {
        // The interfaces hold the object once this goes.
        const mp::Ref<mp::IMpUnknown> object(static_cast<mp::IMpUnknown*>(created));
        editor_ = mp::queryInterface<mp::IMpUserInterface>(object.get(), mp::IID_MP_USER_INTERFACE);
        graphics_ =
            mp::queryInterface<mp_gui_api::IKvGraphicsComposited>(object.get(), mp_gui_api::IID_KV_GRAPHICS_COMPOSITED);
    }
    if (!editor_) {
        graphics_.reset();
        throw HostError("\"" + name + "\" has no older editor interface");
    }
    startResult_ = editor_->startEditor();
}

void LegacyEditorInstance::releaseEditor() {
    graphics_.reset();
    editor_.reset();
}

int32_t LegacyEditorInstance::setPin(int32_t pin, std::span<const uint8_t> bytes, int32_t voice) {
    // The size is checked before it is narrowed to int32_t; after releaseEditor, or for an
    // oversized value, the editor is not called and MP_FAIL is returned.
    if (!editor_ || !fitsPinValue(bytes.size())) return mp::MP_FAIL;
    const int32_t r = editor_->receivePinValue(pin, voice, static_cast<int32_t>(bytes.size()), bytes.data());
    if (r == mp::MP_OK) editor_->raisePinEvent(pin, voice);
    return r;
}

int32_t LegacyEditorInstance::desiredSize(int32_t width, int32_t height, int32_t desired[2]) {
    // MP_NOSUPPORT when the editor offered no composited interface or it was released.
    return graphics_ ? graphics_->reportDesiredSize(width, height, desired) : mp::MP_NOSUPPORT;
}

int32_t LegacyEditorInstance::placeView(const mp_gui_api::CompositedRect& rect) {
    return graphics_ ? graphics_->placeView(&rect) : mp::MP_NOSUPPORT;
}

}  // namespace kvhost
