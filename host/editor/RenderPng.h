// Renders a drawing editor's view to a PNG file through the Cairo backend.
#pragma once

#include <filesystem>

#include "host/editor/EditorInstance.h"

namespace kvhost {

// Places the editor's view at the origin with width x height, renders it on a
// transparent Cairo target and writes the picture to file. The editor's host
// uses the Cairo backend during the call and its previous backend afterwards.
// Throws HostError for an editor that does not draw, a size that cannot hold
// a view (NaN, 0 or below, above 32767) or a file that cannot be written.
void renderEditorPng(EditorInstance& editor, float width, float height, const std::filesystem::path& file);

}  // namespace kvhost
