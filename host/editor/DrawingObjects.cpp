/*
 * Range-checks coordinates and bitmap sizes, and implements the path-geometry sink protocol.
 * openSink hands out a GeometrySink only when no sink is open and none has been closed. The sink
 * holds a reference to its geometry and sets sinkOpen for as long as it lives. beginFigure appends
 * a figure, addLine appends points to the last figure, endFigure records whether that figure is
 * closed, and closeSink marks the geometry complete so it never opens another sink.
 */
#include "host/editor/DrawingObjects.h"

#include <cmath>

namespace kvhost {

bool usableCoordinates(std::initializer_list<float> values) {
    for (const float v : values)
        if (!(v >= -MAX_COORDINATE && v <= MAX_COORDINATE)) return false;  // NaN fails too
    return true;
}

bool bitmapExtent(float width, float height, int32_t* w, int32_t* h) {
    // The negated form also rejects NaN, because every comparison with NaN is false. For example,
    // 10.2 x 3 gives 11 x 3, and 0 x 5 or 40000 x 5 give false.
    if (!(width > 0.0f && height > 0.0f && width <= 32767.0f && height <= 32767.0f)) return false;
    *w = static_cast<int32_t>(std::ceil(width));
    *h = static_cast<int32_t>(std::ceil(height));
    return true;
}

int32_t PathGeometry::openSink(mp_gui_api::IGeometrySink** out) {
    if (out == nullptr) return -1;
    *out = nullptr;
    // A second sink is refused while one lives, and any sink is refused once a sink was closed.
    if (sinkOpen || complete) return -1;
    *out = new GeometrySink(stats(), this);
    return 0;
}

GeometrySink::GeometrySink(std::shared_ptr<DrawingStats> stats, PathGeometry* geometry)
    : CountedObject(std::move(stats)), geometry_(mp::Ref<PathGeometry>::retain(geometry)) {
    geometry_->sinkOpen = true;
}

GeometrySink::~GeometrySink() { geometry_->sinkOpen = false; }

int32_t GeometrySink::beginFigure(const mp_gui_api::DrawPoint* point, int32_t mode) {
    if (closed_ || point == nullptr) return -1;
    Figure figure;
    figure.filled = mode == mp_gui_api::FIGURE_FILLED;
    figure.points.push_back(*point);
    geometry_->figures.push_back(std::move(figure));
    inFigure_ = true;
    return 0;
}

int32_t GeometrySink::endFigure(int32_t end) {
    if (closed_ || !inFigure_) return -1;
    // inFigure_ is set only right after beginFigure appended a figure, so back() is the figure
    // begun last.
    geometry_->figures.back().closed = end == mp_gui_api::FIGURE_CLOSED;
    inFigure_ = false;
    return 0;
}

int32_t GeometrySink::closeSink() {
    if (closed_) return -1;
    closed_ = true;
    inFigure_ = false;
    geometry_->complete = true;
    return 0;
}

int32_t GeometrySink::addLine(const mp_gui_api::DrawPoint* point) {
    if (closed_ || !inFigure_ || point == nullptr) return -1;
    geometry_->figures.back().points.push_back(*point);
    return 0;
}

}  // namespace kvhost
