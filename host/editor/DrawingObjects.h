// Objects shared by the host's drawing contexts: a live-object count, the
// reference-counted base, brushes, gradient stops, path geometries with their
// sinks, and text format settings. Backend-specific parts (contexts, bitmaps,
// measuring) live in RecordingDrawing and CairoDrawing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/editor/GuiHostInterfaces.h"
#include "framework/processor/Ref.h"

namespace kvhost {

// Counts the drawing objects of one backend that are alive, so tests can
// prove every object an editor obtained was released.
struct DrawingStats {
    int64_t live = 0;
    int64_t created = 0;
    // The backend's one drawing factory while anything references it (not a
    // reference itself; the factory clears it when it goes), so that editors
    // see one factory address, as a host gives them.
    mp_gui_api::IDrawingFactory* sharedFactory = nullptr;
};

// A reference-counted host object implementing Iface (an IMpUnknown-derived
// interface). Deleted at its last Release. The root identifier and the ones
// the subclass lists in answers() hand out the object.
template <typename Iface>
class CountedObject : public Iface {
public:
    explicit CountedObject(std::shared_ptr<DrawingStats> stats) : stats_(std::move(stats)) {
        ++stats_->live;
        ++stats_->created;
    }
    CountedObject(const CountedObject&) = delete;
    CountedObject& operator=(const CountedObject&) = delete;
    virtual ~CountedObject() { --stats_->live; }

    int32_t QueryInterface(const mp::InterfaceId* iid, void** out) override {
        if (out == nullptr) return -1;
        *out = nullptr;
        if (iid == nullptr) return -2;
        if (*iid == mp::IID_MP_UNKNOWN || answers(*iid)) {
            *out = static_cast<Iface*>(this);
            AddRef();
            return 0;
        }
        return -2;
    }
    int32_t AddRef() override { return ++refCount_; }
    int32_t Release() override {
        const int32_t count = --refCount_;
        if (count == 0) delete this;
        return count;
    }
    int32_t refCount() const { return refCount_; }
    const std::shared_ptr<DrawingStats>& stats() const { return stats_; }

protected:
    virtual bool answers(const mp::InterfaceId&) const { return false; }

private:
    std::shared_ptr<DrawingStats> stats_;
    int32_t refCount_ = 1;
};

class GradientStops final : public CountedObject<mp_gui_api::IGradientStops> {
public:
    using CountedObject::CountedObject;
    std::vector<mp_gui_api::GradientStop> stops;
};

class Brush final : public CountedObject<mp_gui_api::IBrush> {
public:
    using CountedObject::CountedObject;
    bool linear = false;
    mp_gui_api::DrawColour colour{};           // solid
    mp_gui_api::LinearBrushPoints points{};    // linear
    mp_gui_api::BrushProperties properties{};  // linear
    std::vector<mp_gui_api::GradientStop> stops;
    int32_t serial = 0;  // number for logs
};

struct Figure {
    std::vector<mp_gui_api::DrawPoint> points;
    bool filled = true;
    bool closed = false;
};

class PathGeometry final : public CountedObject<mp_gui_api::IPathGeometry> {
public:
    using CountedObject::CountedObject;
    // A sink that appends figures; a geometry has at most one open sink.
    int32_t openSink(mp_gui_api::IGeometrySink** out) override;

    std::vector<Figure> figures;
    bool sinkOpen = false;
    bool complete = false;  // the sink was closed
};

class GeometrySink final : public CountedObject<mp_gui_api::IGeometrySink> {
public:
    GeometrySink(std::shared_ptr<DrawingStats> stats, PathGeometry* geometry);
    ~GeometrySink() override;
    int32_t beginFigure(const mp_gui_api::DrawPoint* point, int32_t mode) override;
    int32_t endFigure(int32_t end) override;
    int32_t closeSink() override;
    int32_t addLine(const mp_gui_api::DrawPoint* point) override;

private:
    mp::Ref<PathGeometry> geometry_;  // holds one reference while the sink lives
    bool inFigure_ = false;
    bool closed_ = false;
};

// Settings of a text format; backends measure.
struct TextSettings {
    std::string family;
    int32_t weight = 400;
    int32_t style = 0;
    int32_t stretch = 5;
    float size = 12.0f;
    int32_t alignment = 0;
    int32_t optionA = 0;
    int32_t optionB = 1;
    float lineGap = 0.0f;
    float baseline = 0.0f;
};

// True when every value is finite and within the coordinate range the
// contexts accept (|v| <= MAX_COORDINATE).
constexpr float MAX_COORDINATE = 1.0e6f;
bool usableCoordinates(std::initializer_list<float> values);
// ceil(width) x ceil(height) for a size a bitmap can have (finite, above 0,
// at most 32767); false otherwise.
bool bitmapExtent(float width, float height, int32_t* w, int32_t* h);

// A drawing backend as the host's graphics services see it.
class DrawingBackend {
public:
    virtual ~DrawingBackend() = default;
    // The backend's drawing factory with a new reference for the caller.
    virtual mp_gui_api::IDrawingFactory* newFactoryReference() = 0;
    // A render host for renderView (the caller releases it), or null when
    // the size cannot hold a view.
    virtual mp::IMpUnknown* newRenderHost(float width, float height) = 0;
    virtual const DrawingStats& stats() const = 0;
};

}  // namespace kvhost
