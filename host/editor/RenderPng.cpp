/*
 * Points an editor, and any overlays, at one Cairo render host. The constructor and addOverlay
 * record each host's current backend and switch it to the view's CairoDrawing. render() draws the
 * main editor, then the overlays in the order they were added, onto the same target. The
 * destructor puts back the recorded backends.
 */
#include "host/editor/RenderPng.h"

#include "host/HostError.h"

namespace kvhost {

// previous_ is captured before setDrawing below. Both checks run before the switch, so a throw
// leaves the host's backend as it was.
PngView::PngView(EditorInstance& editor, float width, float height)
    : editor_(editor), width_(width), height_(height), previous_(editor.host().drawing()) {
    if (!editor.draws()) throw HostError("the module's editor does not draw");
    target_ = mp::Ref<mp::IMpUnknown>(cairo_.newRenderHost(width, height));
    if (!target_) throw HostError("cannot render a view of " + std::to_string(width) + " x " + std::to_string(height));
    editor_.host().setDrawing(&cairo_);
    editor_.placeView({0.0f, 0.0f, width, height});
}

PngView::~PngView() {
    // Overlays are restored before the main editor, each to the backend recorded when it was
    // added.
    for (auto& [overlay, previous] : overlays_) overlay->host().setDrawing(previous);
    editor_.host().setDrawing(previous_);
}

void PngView::addOverlay(EditorInstance& overlay) {
    if (!overlay.draws()) throw HostError("the overlay's editor does not draw");
    overlays_.emplace_back(&overlay, overlay.host().drawing());
    overlay.host().setDrawing(&cairo_);
    overlay.placeView({0.0f, 0.0f, width_, height_});
}

void PngView::render() {
    editor_.renderWith(target_.get());
    for (auto& [overlay, previous] : overlays_) overlay->renderWith(target_.get());
}

void PngView::write(const std::filesystem::path& file) const {
    if (!CairoDrawing::writePng(target_.get(), file)) throw HostError("cannot write " + file.string());
}

bool PngView::writeTo(int fd) const { return CairoDrawing::writePngTo(target_.get(), fd); }

void renderEditorPng(EditorInstance& editor, float width, float height, const std::filesystem::path& file) {
    PngView view(editor, width, height);
    view.render();
    view.write(file);
}

}  // namespace kvhost
