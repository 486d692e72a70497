#include "host/editor/RenderPng.h"

#include "host/HostError.h"
#include "host/editor/CairoDrawing.h"

namespace kvhost {

void renderEditorPng(EditorInstance& editor, float width, float height, const std::filesystem::path& file) {
    if (!editor.draws()) throw HostError("the module's editor does not draw");
    CairoDrawing cairo;
    mp::IMpUnknown* target = cairo.newRenderHost(width, height);
    if (target == nullptr)
        throw HostError("cannot render a view of " + std::to_string(width) + " x " + std::to_string(height));
    DrawingBackend* previous = editor.host().drawing();
    editor.host().setDrawing(&cairo);
    editor.placeView({0.0f, 0.0f, width, height});
    editor.renderWith(target);
    editor.host().setDrawing(previous);
    const bool written = CairoDrawing::writePng(target, file);
    target->Release();
    if (!written) throw HostError("cannot write " + file.string());
}

}  // namespace kvhost
