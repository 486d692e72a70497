// Host services of editor parts: the editor host (pin values, messages to the
// processor part, skin resources), the legacy editor host (file location), the
// graphics host (drawing factory, repaint requests, mouse capture) and the
// drawing interfaces obtained during a render. Shared by the framework and the
// host layer.
//
// Layout rules: each interface lists its operations consecutively after
// QueryInterface, AddRef and Release, in slot order; none declares a virtual
// destructor. Records pass by const pointer. Every object handed out (brush,
// gradient stops, geometry, sink, bitmap, pixel lock, text format, offscreen
// context, factory, resource stream) carries one reference that the caller
// releases. Results are int32: 0 success, -1 failure, -2 not supported.
#pragma once

#include <cstdint>

#include "framework/processor/MpInterfaces.h"

namespace mp_gui_api {

// ---------------------------------------------------------------------------
// Records; colours are in linear light, coordinates in view units.

struct DrawColour {
    float r, g, b, a;
};
struct DrawPoint {
    float x, y;
};
struct DrawSize {
    float width, height;
};
struct DrawRect {
    float left, top, right, bottom;
};
struct GradientStop {
    float position;
    DrawColour colour;
};
struct LinearBrushPoints {
    DrawPoint start, end;
};
struct BrushProperties {
    float opacity;
    float transform[6];  // 3x2 matrix: xx, yx, xy, yy, dx, dy
};
static_assert(sizeof(DrawColour) == 16 && sizeof(DrawPoint) == 8 && sizeof(DrawSize) == 8);
static_assert(sizeof(DrawRect) == 16 && sizeof(GradientStop) == 20);
static_assert(sizeof(LinearBrushPoints) == 16 && sizeof(BrushProperties) == 28);

// Pixel layout of a locked bitmap: 32-bit premultiplied B,G,R,A, rows of
// exactly 4 x width bytes.
constexpr int32_t PIXEL_LAYOUT_BGRA_PREMULTIPLIED = 3;
// lockPixels flags: read and write.
constexpr int32_t LOCK_READ_WRITE = 3;
// drawBitmap interpolation modes.
constexpr int32_t BITMAP_NEAREST = 0;
constexpr int32_t BITMAP_BILINEAR = 1;
// beginFigure: 0 filled, 1 hollow; endFigure: 1 closed, 0 open.
constexpr int32_t FIGURE_FILLED = 0;
constexpr int32_t FIGURE_HOLLOW = 1;
constexpr int32_t FIGURE_OPEN = 0;
constexpr int32_t FIGURE_CLOSED = 1;

// ---------------------------------------------------------------------------
// Drawing objects

class IBrush : public mp::IMpUnknown {};
class IGradientStops : public mp::IMpUnknown {};

class IGeometrySink : public mp::IMpUnknown {
public:
    // Starts a figure at point; mode FIGURE_FILLED or FIGURE_HOLLOW.
    virtual int32_t beginFigure(const DrawPoint* point, int32_t mode) = 0;
    // Ends the figure; end FIGURE_CLOSED joins its last point to its first.
    virtual int32_t endFigure(int32_t end) = 0;
    // Completes the geometry; later calls on the sink are refused (-1).
    virtual int32_t closeSink() = 0;
    virtual int32_t addLine(const DrawPoint* point) = 0;
};

class IPathGeometry : public mp::IMpUnknown {
public:
    // A sink that fills this geometry; the caller releases it.
    virtual int32_t openSink(IGeometrySink** out) = 0;
};

class IPixelLock : public mp::IMpUnknown {
public:
    // The first byte of the first row, valid while the lock lives.
    virtual uint8_t* pixelAddress() = 0;
    virtual int32_t pixelLayout() = 0;
};

class IDrawBitmap : public mp::IMpUnknown {
public:
    // Access to the pixels; releasing the lock hands them back to drawing.
    virtual int32_t lockPixels(IPixelLock** out, int32_t flags) = 0;
};

class ITextFormat : public mp::IMpUnknown {
public:
    virtual int32_t setTextAlignment(int32_t alignment) = 0;  // 0 leading, 1 trailing, 2 centre
    virtual int32_t setTextOptionA(int32_t option) = 0;
    virtual int32_t setTextOptionB(int32_t option) = 0;
    virtual int32_t measureUtf8Text(const char* utf8, int32_t byteCount, DrawSize* out) = 0;
    // Writes 8 floats: ascent, descent, line gap, cap height, then zeros.
    virtual int32_t readFontMetrics(float* out) = 0;
    virtual int32_t setLineGap(float lineGap, float baseline) = 0;
};

constexpr mp::InterfaceId IID_FONT_COLLECTION = {
    0x61568E7F, 0x5256, 0x49C6, {0x95, 0xE6, 0x10, 0x32, 0x7E, 0xB3, 0x3E, 0xC4}};

// Offered by a drawing factory through QueryInterface.
class IFontCollection : public mp::IMpUnknown {
public:
    // The family name at index into name; nonzero past the last family.
    virtual int32_t familyNameAt(int32_t index, mp::IString* name) = 0;
};

class IDrawingFactory : public mp::IMpUnknown {
public:
    virtual int32_t newPathGeometry(IPathGeometry** out) = 0;
    // familyUtf8 at size (view units); collection and locale are null.
    // *out is null when the factory refuses.
    virtual int32_t newTextFormat(const char* familyUtf8, mp::IMpUnknown* collection, int32_t weight, int32_t style,
                                  int32_t stretch, float size, const char* locale, ITextFormat** out) = 0;
    // A raster bitmap of ceil(width) x ceil(height) pixels, zero filled. Sizes
    // of 0 or below, non-finite or above 32767 give -1 and a null *out.
    virtual int32_t newBitmap(float width, float height, IDrawBitmap** out) = 0;
};

class IOffscreenContext;

constexpr mp::InterfaceId IID_DRAWING_CONTEXT = {
    0xA1D9751D, 0x0C43, 0x4F57, {0x89, 0x58, 0xE0, 0xBC, 0xE3, 0x59, 0xB2, 0xFD}};

// The drawing context of one render (or of one offscreen layer).
class IDrawingContext : public mp::IMpUnknown {
public:
    virtual int32_t getFactory(IDrawingFactory** out) = 0;
    virtual int32_t newSolidBrush(const DrawColour* colour, IBrush** out) = 0;
    virtual int32_t newGradientStops(const GradientStop* stops, int32_t count, IGradientStops** out) = 0;
    virtual int32_t newLinearBrush(const LinearBrushPoints* points, const BrushProperties* properties,
                                   IGradientStops* stops, IBrush** out) = 0;
    virtual int32_t drawLine(const DrawPoint* from, const DrawPoint* to, IBrush* brush, float width) = 0;
    virtual int32_t fillRect(const DrawRect* rect, IBrush* brush) = 0;
    virtual int32_t strokeGeometry(IPathGeometry* geometry, IBrush* brush, float width) = 0;
    virtual int32_t fillGeometry(IPathGeometry* geometry, IBrush* brush) = 0;
    // Draws the source rectangle of bitmap into dest; mode BITMAP_*.
    virtual int32_t drawBitmap(IDrawBitmap* bitmap, const DrawRect* dest, float opacity, int32_t mode,
                               const DrawRect* source) = 0;
    virtual int32_t drawUtf8Text(const char* utf8, int32_t byteCount, ITextFormat* format, const DrawRect* layout,
                                 IBrush* brush, int32_t options) = 0;
    virtual int32_t pushClipRect(const DrawRect* rect) = 0;
    virtual int32_t popClipRect() = 0;
    virtual int32_t clearTo(const DrawColour* colour) = 0;
    virtual int32_t beginDrawing() = 0;
    virtual int32_t endDrawing() = 0;
    // A transparent layer of ceil(width) x ceil(height); sizes as newBitmap.
    virtual int32_t newOffscreenContext(const DrawSize* size, IOffscreenContext** out) = 0;
};

class IOffscreenContext : public IDrawingContext {
public:
    // The layer drawn so far as a bitmap (a new reference each call).
    virtual int32_t takeBitmap(IDrawBitmap** out) = 0;
};

// ---------------------------------------------------------------------------
// Host services

constexpr mp::InterfaceId IID_GRAPHICS_HOST = {
    0xE394AF51, 0xC4D0, 0x4885, {0x84, 0xF1, 0x96, 0x3C, 0xA8, 0x18, 0x29, 0x64}};

// Drawing services of the host for a drawing editor.
class IGraphicsHost : public mp::IMpUnknown {
public:
    virtual int32_t getDrawingFactory(IDrawingFactory** out) = 0;
    // Asks for a repaint of rect, or of the whole view when rect is null.
    virtual int32_t invalidateView(const DrawRect* rect) = 0;
    virtual int32_t captureMouse() = 0;
    virtual int32_t queryMouseCapture(int32_t* captured) = 0;  // nonzero while captured
    virtual int32_t releaseMouse() = 0;
};

}  // namespace mp_gui_api

namespace mp {

// A skin resource opened by the editor host.
class IResourceStream : public IMpUnknown {
public:
    // Reads up to byteCount bytes into buffer (flags 0); 0 on success.
    virtual int32_t read(void* buffer, int64_t byteCount, int32_t flags) = 0;
    virtual int32_t byteSize(int64_t* out) = 0;
};

constexpr InterfaceId IID_EDITOR_HOST = {0xDE009D92, 0xE281, 0x4F92, {0x99, 0x96, 0x20, 0x0F, 0x49, 0x69, 0x00, 0x28}};

// Host services of every editor part.
class IEditorHost : public IMpUnknown {
public:
    // A new value of the editor's own pin; data is read during the call only.
    virtual int32_t acceptPinValue(int32_t pinIndex, int32_t byteSize, const void* data, int32_t voice) = 0;
    // A message for the processor part of the same instance, delivered between
    // blocks; data is read during the call only.
    virtual int32_t sendToProcessor(int32_t id, int32_t byteSize, const void* data) = 0;
    // The location of a skin resource (UTF-8 name and type) into uri.
    virtual int32_t findResource(const char* name, const char* type, IString* uri) = 0;
    // Opens the resource at uri (UTF-8); *out null when absent.
    virtual int32_t openResource(const char* uri, IResourceStream** out) = 0;
};

constexpr InterfaceId IID_LEGACY_EDITOR_HOST = {
    0x174F9DDC, 0x1850, 0x40DB, {0xBA, 0xF0, 0xE0, 0xB4, 0x1D, 0x07, 0x96, 0x45}};

// Host services of the older editor bases.
class ILegacyEditorHost : public IMpUnknown {
public:
    virtual int32_t acceptPinValue(int32_t pinIndex, int32_t byteSize, const void* data, int32_t voice) = 0;
    // The full path of name, zero terminated, at most maxChars units in out.
    virtual int32_t locateFile(const char16_t* name, int32_t maxChars, char16_t* out) = 0;
};

}  // namespace mp
