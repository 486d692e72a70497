// What the scope and plot modules' two parts exchange.
#pragma once

#include <cstdint>

namespace scope {

// One point of an oscilloscope frame, in audio units (1.0 = 10 V). A frame is
// the blob of its points back to back, oldest first, with no header: the
// point count is the byte size / 8 (a remainder is ignored), and an empty
// blob clears the display.
struct ScopePoint {
    float x;
    float y;
};
static_assert(sizeof(ScopePoint) == 8);

// Frames per second an oscilloscope sends: a frame holds int(rate / 30) points.
inline constexpr float SCOPE_FRAME_RATE = 30.0f;

// The plotter's message to its editor (message id 0, 8 bytes): the smallest
// and largest scaled input of one window; +1 is the top of the plot, -1 the bottom.
struct PlotterSpan {
    float min;
    float max;
};
static_assert(sizeof(PlotterSpan) == 8);

inline constexpr int32_t PLOTTER_SPAN_MESSAGE = 0;

}  // namespace scope
