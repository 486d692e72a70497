// Creation functions and the one-line static registration of an editor part:
//
//   namespace { const int registered = registerEditor<WavDisp>(u"KV WavDisp"); }
//
// Registering an editor also fills the shared colour tables, so they are
// complete before the factory can create any editor.
#pragma once

#include <type_traits>

#include "framework/editor/Colour.h"
#include "framework/editor/EditorGuards.h"
#include "framework/editor/MpGuiBase.h"
#include "framework/editor/MpGuiBase2.h"
#include "framework/processor/MpFactory.h"

// An editor whose registered pins do not take each index 0 .. count-1
// exactly once: written to standard error, stops a debug build, and
// otherwise the editor is released and its creation throws (the factory
// answers -1), as for processor pins.
void refuseFaultyGuiPins(const GuiPinOwner& pins, mp::IMpUnknown* editor, int32_t count);

// The new editor's primary (editor interface) side, holding its one
// reference. The object is the editor with its interface guarded
// (EditorGuards.h), which is why the editor class cannot be final. An editor
// whose pin enum ends in PIN_COUNT has its registration checked.
template <typename Editor>
mp::IMpUnknown* createEditor() {
    static_assert(std::is_base_of_v<MpGuiBase2, Editor>);
    static_assert(!std::is_final_v<Editor>,
                  "a registered editor class cannot be final: the factory creates a class derived from it");
    auto* editor = new mp_boundary::GuardedEditor<Editor>();
    if constexpr (requires { Editor::PIN_COUNT; })
        refuseFaultyGuiPins(*editor, static_cast<mp::IMpUserInterface2B*>(editor), Editor::PIN_COUNT);
    return static_cast<mp::IMpUserInterface2B*>(editor);
}

template <typename Editor>
int registerEditor(const char16_t* moduleId) {
    ensureColourTables();
    return registerModule(mp::PART_EDITOR, moduleId, &createEditor<Editor>);
}

// The same for editors on the older bases (MpGuiBase_base and the bases on
// it): the primary (older editor interface) side. The factory's createModule
// attaches the host through their mp::IMpLegacyInitialization side.
template <typename Editor>
mp::IMpUnknown* createLegacyEditor() {
    static_assert(std::is_base_of_v<MpGuiBase_base, Editor>);
    static_assert(!std::is_final_v<Editor>,
                  "a registered editor class cannot be final: the factory creates a class derived from it");
    auto* editor = new mp_boundary::GuardedLegacyEditor<Editor>();
    if constexpr (requires { Editor::PIN_COUNT; })
        refuseFaultyGuiPins(*editor, static_cast<mp::IMpUserInterface*>(editor), Editor::PIN_COUNT);
    return static_cast<mp::IMpUserInterface*>(editor);
}

template <typename Editor>
int registerLegacyEditor(const char16_t* moduleId) {
    ensureColourTables();
    return registerModule(mp::PART_EDITOR, moduleId, &createLegacyEditor<Editor>);
}
