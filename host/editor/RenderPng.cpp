#include "host/editor/RenderPng.h"

#include "host/HostError.h"

namespace kvhost {

PngView::PngView(EditorInstance& editor, float width, float height)
    : editor_(editor), previous_(editor.host().drawing()) {
    if (!editor.draws()) throw HostError("the module's editor does not draw");
    target_ = mp::Ref<mp::IMpUnknown>(cairo_.newRenderHost(width, height));
    if (!target_) throw HostError("cannot render a view of " + std::to_string(width) + " x " + std::to_string(height));
    editor_.host().setDrawing(&cairo_);
    editor_.placeView({0.0f, 0.0f, width, height});
}

PngView::~PngView() { editor_.host().setDrawing(previous_); }

void PngView::render() { editor_.renderWith(target_.get()); }

void PngView::write(const std::filesystem::path& file) const {
    if (!CairoDrawing::writePng(target_.get(), file)) throw HostError("cannot write " + file.string());
}

void renderEditorPng(EditorInstance& editor, float width, float height, const std::filesystem::path& file) {
    PngView view(editor, width, height);
    view.render();
    view.write(file);
}

}  // namespace kvhost
