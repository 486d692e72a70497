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
//
// The editor calls every operation here, on the editor (UI) thread, while the
// host has called it (the drawing interfaces during renderView). Pointers and
// records passed in are valid only during the call; objects passed in (a
// brush, a bitmap) are used during the call only and not kept.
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

// Brushes and gradient stops have no operations of their own: the editor
// passes them back to the context that made them.
class IBrush : public mp::IMpUnknown {};
class IGradientStops : public mp::IMpUnknown {};

// Fills one path geometry; it holds a reference to the geometry while it lives.
class IGeometrySink : public mp::IMpUnknown {
public:
    // Starts a figure at point; mode FIGURE_FILLED or FIGURE_HOLLOW. 0, or -1
    // once closed or for a null point.
    virtual int32_t beginFigure(const DrawPoint* point, int32_t mode) = 0;
    // Ends the figure; end FIGURE_CLOSED joins its last point to its first.
    // 0, or -1 once closed or outside a figure.
    virtual int32_t endFigure(int32_t end) = 0;
    // Completes the geometry; later calls on the sink are refused (-1).
    virtual int32_t closeSink() = 0;
    // A straight line from the figure's last point to point. 0, or -1 once
    // closed, outside a figure or for a null point.
    virtual int32_t addLine(const DrawPoint* point) = 0;
};

class IPathGeometry : public mp::IMpUnknown {
public:
    // A new sink that fills this geometry into *out; the caller releases it.
    // 0, or -1 with a null *out while another sink is open or once the
    // geometry is complete.
    virtual int32_t openSink(IGeometrySink** out) = 0;
};

// Holds a bitmap's pixels for reading and writing; it holds a reference to the
// bitmap while it lives.
class IPixelLock : public mp::IMpUnknown {
public:
    // The first byte of the first row, valid while the lock lives.
    virtual uint8_t* pixelAddress() = 0;
    // The layout of the pixels: PIXEL_LAYOUT_BGRA_PREMULTIPLIED.
    virtual int32_t pixelLayout() = 0;
};

class IDrawBitmap : public mp::IMpUnknown {
public:
    // A lock on the pixels into *out (flags LOCK_READ_WRITE); the caller
    // releases it, which hands the pixels back to drawing. 0, or -1 with a
    // null *out.
    virtual int32_t lockPixels(IPixelLock** out, int32_t flags) = 0;
};

class ITextFormat : public mp::IMpUnknown {
public:
    // Horizontal alignment in the layout rectangle: 0 leading, 1 trailing,
    // 2 centre. 0.
    virtual int32_t setTextAlignment(int32_t alignment) = 0;
    // Paragraph options the host may ignore. 0.
    virtual int32_t setTextOptionA(int32_t option) = 0;
    virtual int32_t setTextOptionB(int32_t option) = 0;
    // The size of byteCount bytes of utf8 (read during the call) in this
    // format into *out. 0, or -1 (size 0 x 0) for null pointers.
    virtual int32_t measureUtf8Text(const char* utf8, int32_t byteCount, DrawSize* out) = 0;
    // Writes 8 floats to out: ascent, descent, line gap, cap height, then
    // zeros. 0, or -1 for a null out.
    virtual int32_t readFontMetrics(float* out) = 0;
    // Line spacing and baseline distance in view units. 0.
    virtual int32_t setLineGap(float lineGap, float baseline) = 0;
};

constexpr mp::InterfaceId IID_TEXT_FORMAT_EXTENDED = {
    0xED903255, 0x3FE0, 0x4CE4, {0x8C, 0xD1, 0x97, 0xD7, 0x2D, 0x51, 0xB7, 0xCB}};

// A text format's extended side, offered through QueryInterface; it adds no
// operation of its own, so a format may answer it with itself.
class ITextFormatExtended : public ITextFormat {};

constexpr mp::InterfaceId IID_FONT_COLLECTION = {
    0x61568E7F, 0x5256, 0x49C6, {0x95, 0xE6, 0x10, 0x32, 0x7E, 0xB3, 0x3E, 0xC4}};

// Offered by a drawing factory through QueryInterface.
class IFontCollection : public mp::IMpUnknown {
public:
    // The family name at index into name (the caller's text, filled during
    // the call). 0, nonzero past the last family.
    virtual int32_t familyNameAt(int32_t index, mp::IString* name) = 0;
};

// Makes the resources of drawing. Every object comes with one reference the
// caller releases, and *out is null whenever the result is not 0.
class IDrawingFactory : public mp::IMpUnknown {
public:
    // An empty path geometry into *out, to fill through openSink. 0, or -1
    // for a null out.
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

// The drawing context of one render (or of one offscreen layer). The editor
// gets it from renderView's drawing host (QueryInterface IID_DRAWING_CONTEXT)
// and releases it before renderView returns. Objects made here are released by
// the caller; a drawing operation given a null, non-finite or foreign argument
// draws nothing and answers -1.
class IDrawingContext : public mp::IMpUnknown {
public:
    // The context's drawing factory into *out (a new reference). 0, or -1.
    virtual int32_t getFactory(IDrawingFactory** out) = 0;
    // A brush of one colour into *out. 0, or -1 with a null *out.
    virtual int32_t newSolidBrush(const DrawColour* colour, IBrush** out) = 0;
    // count (1 to 1024) gradient stops, copied, into *out. 0, or -1 with a
    // null *out.
    virtual int32_t newGradientStops(const GradientStop* stops, int32_t count, IGradientStops** out) = 0;
    // A linear gradient brush along points into *out; properties may be null
    // (opaque, identity), stops come from this context and are copied. 0, or
    // -1 with a null *out.
    virtual int32_t newLinearBrush(const LinearBrushPoints* points, const BrushProperties* properties,
                                   IGradientStops* stops, IBrush** out) = 0;
    // Strokes a line of width (> 0) with brush. 0, or -1.
    virtual int32_t drawLine(const DrawPoint* from, const DrawPoint* to, IBrush* brush, float width) = 0;
    // Fills rect with brush. 0, or -1.
    virtual int32_t fillRect(const DrawRect* rect, IBrush* brush) = 0;
    // Strokes every figure of geometry (made by this context's factory) with
    // brush at width (> 0). 0, or -1.
    virtual int32_t strokeGeometry(IPathGeometry* geometry, IBrush* brush, float width) = 0;
    // Fills the FIGURE_FILLED figures of geometry with brush. 0, or -1.
    virtual int32_t fillGeometry(IPathGeometry* geometry, IBrush* brush) = 0;
    // Draws the source rectangle of bitmap into dest at opacity; mode
    // BITMAP_*. 0, or -1 (also for empty rectangles and for the context's own
    // layer).
    virtual int32_t drawBitmap(IDrawBitmap* bitmap, const DrawRect* dest, float opacity, int32_t mode,
                               const DrawRect* source) = 0;
    // Draws byteCount bytes of utf8 in format inside layout with brush;
    // options 0. 0, or -1.
    virtual int32_t drawUtf8Text(const char* utf8, int32_t byteCount, ITextFormat* format, const DrawRect* layout,
                                 IBrush* brush, int32_t options) = 0;
    // Narrows drawing to rect until the matching popClipRect. 0, or -1.
    virtual int32_t pushClipRect(const DrawRect* rect) = 0;
    // Undoes the last pushClipRect. 0, or -1 with none left.
    virtual int32_t popClipRect() = 0;
    // Replaces every pixel inside the clip with colour. 0, or -1.
    virtual int32_t clearTo(const DrawColour* colour) = 0;
    // Brackets the drawing of a layer; endDrawing pops the clips still
    // pushed. 0.
    virtual int32_t beginDrawing() = 0;
    virtual int32_t endDrawing() = 0;
    // A transparent layer of ceil(width) x ceil(height) into *out; sizes as
    // newBitmap. 0, or -1 with a null *out.
    virtual int32_t newOffscreenContext(const DrawSize* size, IOffscreenContext** out) = 0;
};

class IOffscreenContext : public IDrawingContext {
public:
    // The layer drawn so far as a bitmap into *out (a new reference each call,
    // the caller releases it). 0, or -1 with a null *out.
    virtual int32_t takeBitmap(IDrawBitmap** out) = 0;
};

// ---------------------------------------------------------------------------
// Host services

constexpr mp::InterfaceId IID_GRAPHICS_HOST = {
    0xE394AF51, 0xC4D0, 0x4885, {0x84, 0xF1, 0x96, 0x3C, 0xA8, 0x18, 0x29, 0x64}};

// Drawing services of the host for a drawing editor, which holds the
// reference attachHost obtained until it goes.
class IGraphicsHost : public mp::IMpUnknown {
public:
    // The host's drawing factory into *out, usable outside a render (a new
    // reference; the caller releases it). 0, or -1 with a null *out when the
    // host has no drawing.
    virtual int32_t getDrawingFactory(IDrawingFactory** out) = 0;
    // Asks for a repaint of rect, or of the whole view when rect is null; the
    // host calls renderView later. 0.
    virtual int32_t invalidateView(const DrawRect* rect) = 0;
    // Sends pointer input to this editor until releaseMouse. 0.
    virtual int32_t captureMouse() = 0;
    // Nonzero into *captured while this editor holds the capture. 0, or -1 for
    // a null pointer.
    virtual int32_t queryMouseCapture(int32_t* captured) = 0;
    // Ends the capture. 0.
    virtual int32_t releaseMouse() = 0;
};

}  // namespace mp_gui_api

namespace mp {

// A skin resource opened by the editor host; the editor releases it.
class IResourceStream : public IMpUnknown {
public:
    // Reads the next byteCount bytes into buffer (flags 0): 0 when all were
    // there, -1 when fewer were (those are read) or buffer is null.
    virtual int32_t read(void* buffer, int64_t byteCount, int32_t flags) = 0;
    // The resource's whole size in bytes into *out. 0, or -1 for a null out.
    virtual int32_t byteSize(int64_t* out) = 0;
};

constexpr InterfaceId IID_EDITOR_HOST = {0xDE009D92, 0xE281, 0x4F92, {0x99, 0x96, 0x20, 0x0F, 0x49, 0x69, 0x00, 0x28}};

// Host services of every editor part. The editor keeps the pointer attachHost
// obtained for its life (see MpGuiBase2::editorHost).
class IEditorHost : public IMpUnknown {
public:
    // A new value of the editor's own pin, passed on to the processor's input
    // it is linked to; data (byteSize bytes) is read during the call only. 0.
    virtual int32_t acceptPinValue(int32_t pinIndex, int32_t byteSize, const void* data, int32_t voice) = 0;
    // A message for the processor part of the same instance, delivered between
    // blocks; data is read during the call only. 0.
    virtual int32_t sendToProcessor(int32_t id, int32_t byteSize, const void* data) = 0;
    // The location of a skin resource (UTF-8 name and type) into uri (the
    // caller's text, filled during the call). 0, or -1 (uri emptied) when
    // there is none.
    virtual int32_t findResource(const char* name, const char* type, IString* uri) = 0;
    // Opens the resource at uri (UTF-8) into *out; the caller releases it. 0,
    // or -1 with a null *out when absent.
    virtual int32_t openResource(const char* uri, IResourceStream** out) = 0;
};

constexpr InterfaceId IID_LEGACY_EDITOR_HOST = {
    0x174F9DDC, 0x1850, 0x40DB, {0xBA, 0xF0, 0xE0, 0xB4, 0x1D, 0x07, 0x96, 0x45}};

// Host services of the older editor bases.
class ILegacyEditorHost : public IMpUnknown {
public:
    // As IEditorHost::acceptPinValue.
    virtual int32_t acceptPinValue(int32_t pinIndex, int32_t byteSize, const void* data, int32_t voice) = 0;
    // The full path of name (zero terminated, read during the call) into out,
    // zero terminated and cut to maxChars units; name unchanged when no search
    // folder holds it. 0, or -1 for null pointers or maxChars <= 0.
    virtual int32_t locateFile(const char16_t* name, int32_t maxChars, char16_t* out) = 0;
};

}  // namespace mp
