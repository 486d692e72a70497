#include "modules/sampling/blob/dsp/ShapeText.h"

#include <locale.h>
#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <string>

namespace sampling {
namespace {

// The part of r from start (0 to r.size()) with length; a negative length or
// one that runs past the end ends at the end of r.
std::u16string_view part(std::u16string_view r, ptrdiff_t start, ptrdiff_t length) {
    const size_t from = static_cast<size_t>(start);
    const size_t rest = r.size() - from;
    const size_t count = length < 0 || static_cast<size_t>(length) > rest ? rest : static_cast<size_t>(length);
    return r.substr(from, count);
}

locale_t cLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

bool isCSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// A character strtof may read as part of a number in the C locale: digits,
// letters (exponents, hexadecimal digits, "inf", "infinity", "nan"), the
// point and signs. "nan(...)" needs the bracket too, but any NaN is refused
// by the parser, so reading it as "nan" gives the same outcome.
bool isNumberChar(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'.' || c == u'+' ||
           c == u'-';
}

// The float at the start of text as strtof reads it in the C locale (leading
// white space skipped, the rest ignored, 0.0 without a number). Only the run
// of characters that can belong to the number is copied for strtof: it reads
// no further than that run, and a code unit outside 1..127 ends it.
float readFloat(std::u16string_view text) {
    size_t from = 0;
    while (from < text.size() && isCSpace(text[from])) ++from;
    size_t to = from;
    while (to < text.size() && isNumberChar(text[to])) ++to;
    char small[64];
    std::string large;
    char* narrow = small;
    if (to - from >= sizeof small) {
        large.resize(to - from);
        narrow = large.data();
    }
    for (size_t i = from; i < to; ++i) narrow[i - from] = static_cast<char>(text[i]);
    narrow[to - from] = '\0';
    const locale_t c = cLocale();
    return c != static_cast<locale_t>(nullptr) ? strtof_l(narrow, nullptr, c) : std::strtof(narrow, nullptr);
}

// Where the next '(', ',' or ')' lies at or after a position that only moves
// forward: each search resumes past the last find, so the whole text is
// searched about once per character, however many points it holds.
class NextChar {
public:
    NextChar(std::u16string_view text, char16_t c) : text_(text), c_(c), at_(text.find(c)) {}
    // Position of the first c at or after from, relative to from; -1 for none.
    ptrdiff_t from(size_t from) {
        if (at_ != std::u16string_view::npos && at_ < from) at_ = text_.find(c_, from);
        return at_ == std::u16string_view::npos ? -1 : static_cast<ptrdiff_t>(at_ - from);
    }

private:
    std::u16string_view text_;
    char16_t c_;
    size_t at_;
};

// readFloat with the last text read remembered: a text that reaches the end
// of the shape text may be read again for the next point, and is not scanned
// again.
class FloatReader {
public:
    float operator()(std::u16string_view text) {
        if (text.data() != last_.data() || text.size() != last_.size()) {
            last_ = text;
            value_ = readFloat(text);
        }
        return value_;
    }

private:
    std::u16string_view last_;
    float value_ = 0.0f;
};

// A level limited to -1..1, then scaled.
float scaled(float v, float amplitude) {
    if (v > 1.0f) return amplitude;
    if (v < -1.0f) return -amplitude;
    return v * amplitude;
}

struct Node {
    float x;  // sample position
    float y;
};

// The parabola through p, q and r (Lagrange form) at t. Two nodes at the same
// position leave no parabola; the caller's fallback (the segment's own line)
// stands in for it.
float parabola(Node p, Node q, Node r, float t, float fallback) {
    const float dp = (p.x - q.x) * (p.x - r.x);
    const float dq = (q.x - p.x) * (q.x - r.x);
    const float dr = (r.x - p.x) * (r.x - q.x);
    if (dp == 0.0f || dq == 0.0f || dr == 0.0f) return fallback;
    return p.y * ((t - q.x) * (t - r.x)) / dp + q.y * ((t - p.x) * (t - r.x)) / dq + r.y * ((t - p.x) * (t - q.x)) / dr;
}

}  // namespace

int32_t parseShapeText(std::u16string_view text, float xLow, float xHigh, float yLow, float yHigh, ShapePoint* points) {
    if (text.empty()) return 0;
    float prevX = -6.0f;
    int32_t i = 0;
    // r, the text not read yet, is text from position `at`; the positions
    // found are relative to it.
    size_t at = 0;
    NextChar opens(text, u'('), commas(text, u','), closes(text, u')');
    FloatReader readX, readY;
    for (;;) {
        const std::u16string_view r = text.substr(at);
        const ptrdiff_t a = opens.from(at);
        const ptrdiff_t b = commas.from(at);
        const ptrdiff_t c = closes.from(at);
        if (c == 0) return 0;
        const float x = readX(part(r, a + 1, b - a - 1));
        const float y = readY(part(r, b + 1, c - b - 1));
        if (i == 0 && x != -5.0f) return 0;
        if (x < -5.0f || x > 5.0f || x <= prevX || std::isnan(x)) return 0;
        // A NaN level would reach every sample of its segments: rejected like a NaN x.
        if (std::isnan(y)) return 0;
        const float t = y < -5.0f ? 0.0f : (y > 5.0f ? 10.0f : y + 5.0f);
        points[i].x = ((xHigh - xLow) * 0.1f) * (x + 5.0f) + xLow;
        points[i].y = ((yHigh - yLow) * 0.1f) * t + yLow;
        at += static_cast<size_t>(c + 1);  // c = -1 keeps r whole
        ++i;
        if (at == text.size()) return i == 1 ? 0 : (x == 5.0f ? i : 0);
        if (i == MAX_SHAPE_POINTS) return x == 5.0f ? MAX_SHAPE_POINTS : 0;
        prevX = x;
    }
}

namespace {

// Impulses: every sample 0, then each point's level at its sample position.
void renderImpulses(const ShapePoint* points, int32_t pointCount, float amplitude, float* out, int32_t n) {
    const float d = static_cast<float>(n - 1);
    for (int32_t j = 0; j < n; ++j) out[j] = 0.0f;
    for (int32_t k = 0; k < pointCount; ++k) {
        const Node p{d * points[k].x, points[k].y};
        if (p.x >= 0.0f && p.x < static_cast<float>(n)) out[static_cast<int32_t>(p.x)] = p.y * amplitude;
    }
}

// One segment, p0 to p1, with its neighbours pp and p2 (p0 and p1 themselves
// at the ends of the shape), in sample positions.
struct Segment {
    Node pp, p0, p1, p2;
    bool first, last;
    float len;      // p1.x - p0.x
    float inverse;  // 1 / len
};

Segment segmentAt(const ShapePoint* points, int32_t seg, int32_t lastSegment, float d) {
    const auto node = [&](int32_t k) { return Node{d * points[k].x, points[k].y}; };
    Segment s{};
    s.first = seg == 0;
    s.last = seg == lastSegment;
    s.p0 = node(seg);
    s.p1 = node(seg + 1);
    s.pp = s.first ? s.p0 : node(seg - 1);
    s.p2 = s.last ? s.p1 : node(seg + 2);
    s.len = s.p1.x - s.p0.x;
    s.inverse = 1.0f / s.len;
    return s;
}

// Blended lines: the segment's line blended with the lines through its
// neighbours, at t (u of the way along the segment, lin the segment's line).
float blendedLineLevel(const Segment& s, float t, float u, float lin) {
    const float x0 = s.p0.x, x1 = s.p1.x, y0 = s.p0.y, y1 = s.p1.y;
    // Slopes between neighbours: both spans contain this segment, so they are
    // not 0 here; kept guarded.
    const float prvSpan = x1 - s.pp.x;
    const float nxtSpan = s.p2.x - x0;
    const float prv = s.first || prvSpan == 0.0f ? lin : y0 + (y1 - s.pp.y) * (t - x0) / prvSpan;
    const float nxt = s.last || nxtSpan == 0.0f ? lin : y1 + (s.p2.y - y0) * (t - x1) / nxtSpan;
    if (s.first) return (1.0f - u) * lin + u * nxt;
    if (s.last) return (1.0f - u) * prv + u * lin;
    return (1.0f - u) * ((1.0f - u) * prv + u * lin) + u * ((1.0f - u) * lin + u * nxt);
}

// Blended parabolas: the parabolas through the segment and each neighbour,
// blended along the segment.
float blendedParabolaLevel(const Segment& s, float t, float u, float lin) {
    if (s.first) return parabola(s.p0, s.p1, s.p2, t, lin);
    if (s.last) return parabola(s.pp, s.p0, s.p1, t, lin);
    return (1.0f - u) * parabola(s.pp, s.p0, s.p1, t, lin) + u * parabola(s.p0, s.p1, s.p2, t, lin);
}

// The level of a sloped segment at position t, before limiting and scaling.
float segmentLevel(const Segment& s, int32_t mode, float t) {
    const float x0 = s.p0.x, y0 = s.p0.y, y1 = s.p1.y;
    const float u = s.inverse * (t - x0);
    float v;
    if (mode == SHAPE_LINES || (s.first && s.last)) {
        v = (1.0f - u) * y0 + u * y1;
    } else {
        const float lin = y0 + (y1 - y0) * (t - x0) / s.len;
        v = mode == SHAPE_BLENDED_LINES ? blendedLineLevel(s, t, u, lin) : blendedParabolaLevel(s, t, u, lin);
    }
    // Quotients over positions closer than the module's range can place them
    // may overflow; such a value holds the end value.
    return std::isnan(v) ? y1 : v;
}

// Writes the samples one segment reaches.
void renderSegment(const Segment& s, int32_t mode, float amplitude, float* out, int32_t n) {
    const float x0 = s.p0.x, x1 = s.p1.x;
    // A segment whose two points share a sample position (or lie so close that
    // 1 / L overflows) has no slope: it holds its end value. Only the last
    // segment reaches a sample with L = 0 (its sample n-1).
    const bool flat = !(s.len > 0.0f) || !std::isfinite(s.inverse);

    // Positions are counted: t = x0 + k at sample trunc(x0) + k, so the last
    // segment reaches sample n-1 however long the rendering is.
    if (!(x0 > -2147483648.0f && x0 < 2147483648.0f)) return;
    const int64_t base = static_cast<int64_t>(x0);
    const double end = s.last ? static_cast<double>(x1) + 1.0 : static_cast<double>(x1);
    for (int64_t k = base < 0 ? -base : 0;; ++k) {
        const int64_t index = base + k;
        if (index > n - 1) break;
        if (!(static_cast<double>(x0) + static_cast<double>(k) < end)) break;
        const float t = x0 + static_cast<float>(k);
        const float v = flat ? s.p1.y : segmentLevel(s, mode, t);
        out[index] = scaled(v, amplitude);
    }
}

}  // namespace

void renderShapeSamples(const ShapePoint* points, int32_t pointCount, int32_t mode, float amplitude, float* out,
                        int32_t n) {
    if (points == nullptr || out == nullptr || pointCount < 2 || n < 1) return;
    if (mode < SHAPE_LINES) mode = SHAPE_LINES;
    if (mode > SHAPE_IMPULSES) mode = SHAPE_IMPULSES;
    if (mode == SHAPE_IMPULSES) {
        renderImpulses(points, pointCount, amplitude, out, n);
        return;
    }
    const float d = static_cast<float>(n - 1);
    const int32_t lastSegment = pointCount - 2;
    for (int32_t seg = 0; seg <= lastSegment; ++seg)
        renderSegment(segmentAt(points, seg, lastSegment, d), mode, amplitude, out, n);
}

}  // namespace sampling
