#include "host/editor/RenderPng.h"

#include "framework/processor/Ref.h"
#include "host/HostError.h"
#include "host/editor/CairoDrawing.h"

namespace kvhost {

void renderEditorPng(EditorInstance& editor, float width, float height, const std::filesystem::path& file) {
    if (!editor.draws()) throw HostError("the module's editor does not draw");
    CairoDrawing cairo;
    const mp::Ref<mp::IMpUnknown> target(cairo.newRenderHost(width, height));
    if (!target) throw HostError("cannot render a view of " + std::to_string(width) + " x " + std::to_string(height));
    DrawingBackend* previous = editor.host().drawing();
    editor.host().setDrawing(&cairo);
    editor.placeView({0.0f, 0.0f, width, height});
    editor.renderWith(target.get());
    editor.host().setDrawing(previous);
    if (!CairoDrawing::writePng(target.get(), file)) throw HostError("cannot write " + file.string());
}

}  // namespace kvhost
