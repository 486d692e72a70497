// Renders a drawing editor's view to a PNG file through the Cairo backend.
#pragma once

#include <filesystem>
#include <utility>
#include <vector>

#include "framework/processor/Ref.h"
#include "host/editor/CairoDrawing.h"
#include "host/editor/EditorInstance.h"

namespace kvhost {

// One Cairo picture of an editor's view, drawn as often as a screen would
// repaint it: every render() draws the view again over the same picture.
// Places the view at the origin with width x height; the editor's host uses
// the Cairo backend from construction to destruction and its previous backend
// afterwards. Throws HostError for an editor that does not draw or a size
// that cannot hold a view (NaN, 0 or below, above 32767).
class PngView {
public:
    PngView(EditorInstance& editor, float width, float height);
    ~PngView();
    PngView(const PngView&) = delete;
    PngView& operator=(const PngView&) = delete;

    // Another editor drawn over this one at every render, in the same place
    // and through the same Cairo backend (until the view goes). It must
    // outlive the view.
    void addOverlay(EditorInstance& overlay);
    void render();
    // Writes the picture as it stands; an existing file is replaced only by a
    // complete one. Throws HostError.
    void write(const std::filesystem::path& file) const;
    // Writes the picture as it stands into an open file from its start;
    // false with errno set (0 when encoding failed) on failure.
    bool writeTo(int fd) const;

private:
    EditorInstance& editor_;
    CairoDrawing cairo_;
    float width_, height_;
    std::vector<std::pair<EditorInstance*, DrawingBackend*>> overlays_;  // with their previous backends
    mp::Ref<mp::IMpUnknown> target_;
    DrawingBackend* previous_;
};

// Renders the view once and writes it (PngView's render, then write).
void renderEditorPng(EditorInstance& editor, float width, float height, const std::filesystem::path& file);

}  // namespace kvhost
