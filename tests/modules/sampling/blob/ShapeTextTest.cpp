// The shape parser and renderer (modules/sampling/blob/dsp/ShapeText): the
// point-list grammar read step by step, the four render modes against values
// worked out here in double, and positions that share a sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "modules/sampling/blob/dsp/ShapeText.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace sampling;

// Holds the parser's return value and the buffer it wrote into. The buffer is prefilled with (-7,
// -7), which lies outside both mapped ranges, so a test can tell a slot the parser never touched
// from one it wrote.
struct Parsed {
    int32_t count;
    std::vector<ShapePoint> points;
};

Parsed parse(std::u16string_view text) {
    // Maps x onto 0..1 and y onto -1..1. The buffer has MAX_SHAPE_POINTS slots, the most the
    // parser may write.
    Parsed p{0, std::vector<ShapePoint>(MAX_SHAPE_POINTS, ShapePoint{-7.0f, -7.0f})};
    p.count = parseShapeText(text, 0.0f, 1.0f, -1.0f, 1.0f, p.points.data());
    return p;
}

// Each char becomes one UTF-16 unit, so it is meant for ASCII text only.
std::u16string widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// std::to_string prints six decimals, so (-2.5, 3) becomes "(-2.500000,3.000000)" and positions
// are rounded to 1e-6 V.
std::string pointText(double x, double y) {
    std::string s("(");
    s += std::to_string(x);
    s += ',';
    s += std::to_string(y);
    s += ')';
    return s;
}

// count points from x = -5 to x = 5 in equal steps, then extra more points beyond.
std::u16string evenPoints(int32_t count, const std::string& extra = "") {
    std::string s;
    for (int32_t i = 0; i < count; ++i) {
        // The last x is set to exactly 5.0 so that rounding in the step cannot leave it short of
        // 5, which would be rejected. For count 3 the x values are -5, 0 and 5, and y cycles
        // through -3..3 as i % 7 - 3.
        const double x = i + 1 == count ? 5.0 : -5.0 + 10.0 * i / (count - 1);
        s += pointText(x, i % 7 - 3);
    }
    s += extra;
    return widen(s);
}

// name becomes the test-name suffix; count is the expected return value, where 0 means the text is
// rejected.
struct GrammarCase {
    const char* name;
    std::u16string text;
    int32_t count;
};

class Grammar : public testing::TestWithParam<GrammarCase> {};

// Only the count is checked here; mapped values are checked in MapsVoltsOntoTheRanges.
TEST_P(Grammar, PointCount) { EXPECT_EQ(GetParam().count, parse(GetParam().text).count) << GetParam().name; }

// Together, HundredPoints and HundredOfHundredOnePoints show that at most 100 points are read and
// that a point past the hundredth is ignored. In HundredthPointShort the hundredth point lies
// below 5 V, so the text is rejected.
INSTANTIATE_TEST_SUITE_P(
    Texts, Grammar,
    testing::Values(GrammarCase{"TwoPoints", u"(-5,0)(5,5)", 2}, GrammarCase{"ThreePoints", u"(-5,0)(0,1)(5,0)", 3},
                    GrammarCase{"BlanksEverywhere", u"( -5 , 0 )( 5 ,\t1 )", 2},
                    GrammarCase{"LettersBetweenPoints", u"(-5,0) and then xyz (5,1)", 2},
                    GrammarCase{"NonAsciiBetweenPoints", u"(-5,0)\u00e9\u4e2d(5,1)", 2},
                    GrammarCase{"ExponentAndHex", u"(-5e0,0)(0x1.4p2,1)", 2},
                    GrammarCase{"PlusSign", u"(-5,0)(+5,1)", 2}, GrammarCase{"NoNumberForYIsZero", u"(-5,abc)(5,)", 2},
                    GrammarCase{"YBeyondRange", u"(-5,-9)(5,1e30)", 2},
                    GrammarCase{"HundredPoints", evenPoints(100), 100},
                    GrammarCase{"HundredOfHundredOnePoints", evenPoints(100, "(7,0)"), 100},
                    GrammarCase{"HundredthPointShort", evenPoints(101), 0}, GrammarCase{"Empty", u"", 0},
                    GrammarCase{"FirstNotMinusFive", u"(-4,0)(5,0)", 0}, GrammarCase{"LastNotFive", u"(-5,0)(4,0)", 0},
                    GrammarCase{"XRepeats", u"(-5,0)(0,0)(0,1)(5,0)", 0},
                    GrammarCase{"XFalls", u"(-5,0)(1,0)(0,1)(5,0)", 0}, GrammarCase{"OnePoint", u"(-5,0)", 0},
                    GrammarCase{"XAboveFive", u"(-5,0)(6,0)", 0}, GrammarCase{"XInfinite", u"(-5,0)(inf,0)(5,0)", 0},
                    GrammarCase{"XNaN", u"(-5,0)(nan,0)(5,0)", 0}, GrammarCase{"YNaN", u"(-5,nan)(5,0)", 0},
                    GrammarCase{"CloseFirst", u")(-5,0)(5,0)", 0}, GrammarCase{"UnclosedLast", u"(-5,0)(5,0", 0},
                    // Text after the last point is read as one more point (x 0 here).
                    GrammarCase{"TrailingBlank", u"(-5,0)(5,0) ", 0}, GrammarCase{"NoBrackets", u"-5,0 5,0", 0},
                    GrammarCase{"CommaDecimal", u"(-5,0)(4,9,1)(5,0)", 3}),
    [](const auto& info) { return std::string(info.param.name); });

// x maps linearly, so -2.5 V becomes (-2.5 + 5) / 10 = 0.25. y is clamped to ±5 V before it is
// mapped, so 9 V and -7 V land on the range ends.
TEST(ShapeParse, MapsVoltsOntoTheRanges) {
    const Parsed p = parse(u"(-5,-5)(-2.5,9)(0,-7)(5,2.5)");
    ASSERT_EQ(4, p.count);
    EXPECT_EQ(0.0f, p.points[0].x);
    EXPECT_EQ(-1.0f, p.points[0].y);
    EXPECT_FLOAT_EQ(0.25f, p.points[1].x);
    EXPECT_EQ(1.0f, p.points[1].y);  // limited to 5 V
    EXPECT_FLOAT_EQ(0.5f, p.points[2].x);
    EXPECT_EQ(-1.0f, p.points[2].y);  // limited to -5 V
    EXPECT_EQ(1.0f, p.points[3].x);
    EXPECT_FLOAT_EQ(0.5f, p.points[3].y);

    // The second call maps the same volts onto x 10..20 and y 0..100, so -5 V gives the low ends
    // and 5 V the high ends.
    ShapePoint other[MAX_SHAPE_POINTS];
    ASSERT_EQ(2, parseShapeText(u"(-5,-5)(5,5)", 10.0f, 20.0f, 0.0f, 100.0f, other));
    EXPECT_EQ(10.0f, other[0].x);
    EXPECT_EQ(0.0f, other[0].y);
    EXPECT_EQ(20.0f, other[1].x);
    EXPECT_EQ(100.0f, other[1].y);
}

TEST(ShapeParse, PointsBeforeARejectionStay) {
    // The third point repeats x = 0, so the whole text is rejected. Slot 1 was already written
    // with (0.5, 0.5), though, so after a count of 0 the buffer's contents cannot be relied on.
    const Parsed p = parse(u"(-5,0)(0,2.5)(0,1)(5,0)");
    EXPECT_EQ(0, p.count);
    EXPECT_FLOAT_EQ(0.5f, p.points[1].x);
    EXPECT_FLOAT_EQ(0.5f, p.points[1].y);
    EXPECT_EQ(-7.0f, p.points[3].x);  // never reached
}

// 100 points whose x text runs to the end of the text (no comma after the
// first point), then two million characters: the parse copies no remainder,
// so it allocates nothing, and still reads every point.
TEST(ShapeParse, LongTextIsReadWithoutCopyingItsRest) {
    // Every later point is "(x)" with no y. Over i = 1..98 the x values run -4.9..4.8, and "(5)"
    // closes the text as point 100.
    std::string s = "(-5,0)";
    for (int32_t i = 1; i < 99; ++i) {
        s += '(';
        s += std::to_string(-5.0 + 0.1 * i);
        s += ')';
    }
    s += "(5)";
    // The trailing letters follow a full list of 100 points, which is why they add nothing, as in
    // HundredOfHundredOnePoints.
    s.append(2000000, 'z');
    const std::u16string text = widen(s);
    std::vector<ShapePoint> points(MAX_SHAPE_POINTS);
    int32_t count = 0;
    int64_t allocations = 0;
    {
        // The scope counts heap allocations only while it lives, so the count is read before it
        // closes.
        kvtest::AllocationScope scope;
        count = parseShapeText(text, 0.0f, 1.0f, -1.0f, 1.0f, points.data());
        allocations = scope.count();
    }
    EXPECT_EQ(0, allocations);
    ASSERT_EQ(MAX_SHAPE_POINTS, count);
    // -4.9 V maps to 0.01, which is not exact in float, hence the tolerance.
    EXPECT_NEAR(0.01f, points[1].x, 1e-6f);
    EXPECT_EQ(1.0f, points[99].x);
    for (const ShapePoint& p : points) ASSERT_EQ(0.0f, p.y);  // "(x" reads as no number: 0 V
}

// Numbers of any length are read whole: 100,000 digits before the exponent
// that gives their value, or past the point.
TEST(ShapeParse, LongNumbersAreReadWhole) {
    // The long texts work out to the short ones: "1" followed by 100000 zeros times 10^-100000 is
    // 1, and 0.(100000 zeros)25 times 10^100001 is 2.5. The x value -5.000…01 rounds to -5 in
    // float. The leading blank comes before the first bracket.
    const std::string zeros(100000, '0');
    const Parsed longer = parse(widen(" (-5." + zeros + "1,  1" + zeros + "e-100000)(5,+0." + zeros + "25e100001)"));
    const Parsed shorter = parse(u"(-5,1)(5,2.5)");
    ASSERT_EQ(2, longer.count);
    for (int32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(shorter.points[i].x, longer.points[i].x) << i;
        EXPECT_EQ(shorter.points[i].y, longer.points[i].y) << i;
    }
}

// ---- rendering -------------------------------------------------------------

std::vector<float> render(std::u16string_view text, int32_t mode, int32_t n, float amplitude, float fill = 0.0f) {
    // Checks that the text parsed to at least two points. Samples start at fill, so any the
    // renderer skips keep it.
    const Parsed p = parse(text);
    EXPECT_GE(p.count, 2) << std::string(text.begin(), text.end());
    std::vector<float> out(static_cast<size_t>(n), fill);
    renderShapeSamples(p.points.data(), p.count, mode, amplitude, out.data(), n);
    return out;
}

TEST(ShapeRender, RampEndsExactlyAtTheAmplitude) {
    // With 10 samples, sample j lies at j/9 of the span, so it holds j/9 × 0.5. The last sample
    // must equal the amplitude exactly, not just come close.
    const auto out = render(u"(-5,0)(5,5)", SHAPE_LINES, 10, 0.5f);
    for (int32_t j = 0; j < 10; ++j) EXPECT_NEAR(j / 9.0 * 0.5, out[j], 1e-7) << j;
    EXPECT_EQ(0.0f, out[0]);
    EXPECT_EQ(0.5f, out[9]);
}

TEST(ShapeRender, LevelsAreLimitedToTheAmplitude) {
    // 9 V is clamped to 5 V, giving level 1, and level 1 times -0.3 is -0.3 in every mode that
    // draws lines.
    for (int32_t mode : {SHAPE_LINES, SHAPE_BLENDED_LINES, SHAPE_BLENDED_PARABOLAS})
        for (float s : render(u"(-5,9)(5,9)", mode, 50, -0.3f)) EXPECT_EQ(-0.3f, s) << mode;
    // The parabola through (0, 1), (0.5, 1), (1, -1) rises to 1.25 at 0.25: limited.
    const auto out = render(u"(-5,5)(0,5)(5,-5)", SHAPE_BLENDED_PARABOLAS, 101, 0.8f);
    // With 101 samples, the peak at 0.25 falls on sample 100 × 0.25 = 25.
    EXPECT_EQ(0.8f, out[25]);
    EXPECT_EQ(-0.8f, out[100]);
    for (float s : out) EXPECT_LE(std::fabs(s), 0.8f);
}

TEST(ShapeRender, ImpulsesClearTheRestAndLaterPointsWin) {
    // Each point sits at trunc(x × 9), which gives samples 0, 4 (from 4.5) and 9. Their levels are
    // 1/5 × 2 = 0.4, -2.5/5 × 2 = -1 and 2, and the fill 7 is overwritten with 0 everywhere else.
    const auto out = render(u"(-5,1)(0,-2.5)(5,5)", SHAPE_IMPULSES, 10, 2.0f, 7.0f);
    const std::vector<float> expected{0.4f, 0, 0, 0, -1.0f, 0, 0, 0, 0, 2.0f};
    for (int32_t j = 0; j < 10; ++j) EXPECT_FLOAT_EQ(expected[j], out[j]) << j;
    // 0.0 and 0.05 both land on sample 0 of 10: the second point's level.
    const auto same = render(u"(-5,0)(-4.5,5)(5,0)", SHAPE_IMPULSES, 10, 1.0f);
    EXPECT_EQ(1.0f, same[0]);
}

// Modes 0 to 2 worked out in double, straight from their definitions.
std::vector<double> referenceRender(const std::vector<std::pair<double, double>>& volts, int32_t mode, int32_t n,
                                    double amplitude) {
    // Positions are scaled to sample units 0..n-1, and y is clamped to ±5 V, then divided by 5.
    const double d = n - 1;
    std::vector<double> x, y;
    for (const auto& [vx, vy] : volts) {
        x.push_back(d * (vx + 5.0) / 10.0);
        y.push_back(std::clamp(vy, -5.0, 5.0) / 5.0);
    }
    // Lagrange parabola through points a, b and c, evaluated at t.
    const auto q = [&](size_t a, size_t b, size_t c, double t) {
        return y[a] * (t - x[b]) * (t - x[c]) / ((x[a] - x[b]) * (x[a] - x[c])) +
               y[b] * (t - x[a]) * (t - x[c]) / ((x[b] - x[a]) * (x[b] - x[c])) +
               y[c] * (t - x[a]) * (t - x[b]) / ((x[c] - x[a]) * (x[c] - x[b]));
    };
    // Starting at NaN makes any sample the reference never writes fail the test.
    std::vector<double> out(static_cast<size_t>(n), std::nan(""));
    const size_t segments = x.size() - 1;
    for (size_t k = 0; k < segments; ++k) {
        const bool first = k == 0, last = k + 1 == segments;
        // Only the last segment runs one past its end, so the sample at position n-1 is included.
        // Sample i gets the curve at x[k] + (i - trunc(x[k])): for x[k] = 2.4, samples 2, 3 and 4
        // hold the values at 2.4, 3.4 and 4.4.
        const double end = last ? x[k + 1] + 1.0 : x[k + 1];
        for (int64_t i = static_cast<int64_t>(x[k]); x[k] + (i - static_cast<int64_t>(x[k])) < end; ++i) {
            const double t = x[k] + static_cast<double>(i - static_cast<int64_t>(x[k]));
            // u runs from 0 at the segment's start toward 1 at its end.
            const double u = (t - x[k]) / (x[k + 1] - x[k]);
            const double lin = y[k] + (y[k + 1] - y[k]) * u;
            double v = lin;
            if (mode == SHAPE_BLENDED_LINES && segments > 1) {
                // prv is the line through point k with the slope of the chord from k-1 to k+1, and
                // nxt is the same at point k+1. left blends prv into the segment line and right
                // blends the line into nxt. Inner segments then blend left into right by u, the
                // first uses only right and the last only left.
                const double prv = first ? 0 : y[k] + (y[k + 1] - y[k - 1]) * (t - x[k]) / (x[k + 1] - x[k - 1]);
                const double nxt = last ? 0 : y[k + 1] + (y[k + 2] - y[k]) * (t - x[k + 1]) / (x[k + 2] - x[k]);
                const double left = first ? lin : (1 - u) * prv + u * lin;
                const double right = last ? lin : (1 - u) * lin + u * nxt;
                v = first ? right : (last ? left : (1 - u) * left + u * right);
            } else if (mode == SHAPE_BLENDED_PARABOLAS && segments > 1) {
                // The first segment uses the parabola through points 0..2 and the last the one
                // through its final three. Inner segments blend the parabola on k-1..k+1 into the
                // one on k..k+2 by u.
                v = first
                        ? q(0, 1, 2, t)
                        : (last ? q(k - 1, k, k + 1, t) : (1 - u) * q(k - 1, k, k + 1, t) + u * q(k, k + 1, k + 2, t));
            }
            // The level is clamped to ±1 before scaling, as in LevelsAreLimitedToTheAmplitude.
            out[static_cast<size_t>(i)] = std::clamp(v, -1.0, 1.0) * amplitude;
        }
    }
    return out;
}

// volts are the (x, y) pairs in -5..5 V, and n is the number of samples.
struct ModeCase {
    const char* name;
    int32_t mode;
    std::vector<std::pair<double, double>> volts;
    int32_t n;
};

class RenderModes : public testing::TestWithParam<ModeCase> {};

TEST_P(RenderModes, MatchTheirDefinitions) {
    const ModeCase& c = GetParam();
    std::string text;
    for (const auto& [x, y] : c.volts) text += pointText(x, y);
    const double amplitude = 0.7;
    // A NaN fill makes skipped samples fail. 2e-5 allows for float against double.
    const auto out = render(widen(text), c.mode, c.n, static_cast<float>(amplitude), std::nanf(""));
    const auto expected = referenceRender(c.volts, c.mode, c.n, amplitude);
    for (int32_t j = 0; j < c.n; ++j) {
        ASSERT_FALSE(std::isnan(expected[j])) << j;
        EXPECT_NEAR(expected[j], out[j], 2e-5) << c.name << " sample " << j;
    }
}

// Positions chosen off whole samples, so float and double agree on which
// segment writes each sample.
const std::vector<std::pair<double, double>> FOUR{{-5, 0}, {-2, 4}, {1, -3}, {5, 1}};
// Uneven steps, so each inner segment has neighbours at different distances.
const std::vector<std::pair<double, double>> SIX{{-5, -2}, {-3.1, 3}, {-0.7, 4.5}, {0.9, -1}, {3.3, -4}, {5, 2}};

// With two points there is a single segment, so the reference draws a plain line;
// BlendedTwoAreLines expects the parabola mode to do the same.
INSTANTIATE_TEST_SUITE_P(
    Shapes, RenderModes,
    testing::Values(ModeCase{"LinesFour", SHAPE_LINES, FOUR, 64},
                    ModeCase{"BlendedLinesFour", SHAPE_BLENDED_LINES, FOUR, 64},
                    ModeCase{"ParabolasFour", SHAPE_BLENDED_PARABOLAS, FOUR, 64},
                    ModeCase{"LinesSix", SHAPE_LINES, SIX, 1000},
                    ModeCase{"BlendedLinesSix", SHAPE_BLENDED_LINES, SIX, 1000},
                    ModeCase{"ParabolasSix", SHAPE_BLENDED_PARABOLAS, SIX, 1000},
                    ModeCase{"ParabolasThree", SHAPE_BLENDED_PARABOLAS, {{-5, 1}, {0.4, -5}, {5, 3}}, 37},
                    ModeCase{"BlendedLinesThree", SHAPE_BLENDED_LINES, {{-5, 1}, {0.4, -5}, {5, 3}}, 37},
                    ModeCase{"BlendedTwoAreLines", SHAPE_BLENDED_PARABOLAS, {{-5, -4}, {5, 3}}, 23}),
    [](const auto& info) { return std::string(info.param.name); });

// Every sample 0 to n-1 is written (the last one included), nothing beyond.
// With 131073 samples the second point of the third text lies at 131072 - 2^-7:
// a position carried from there in float by adding 1.0 rounds up to 131073 and
// would end the last segment before sample 131072.
TEST(ShapeRender, EverySampleWrittenAndNothingPast) {
    // Samples 0..n-1 start at NaN, and 8 more slots hold the guard value, which any write past n
    // would change.
    const float guard = 123.0f;
    const char16_t* const nearEdge = u"(-5,0)(4.999999,5)(5,-5)";
    // For n = 131073, positions run 0..131072, so position = 131072 × x.
    ASSERT_EQ(131072.0f - 0.0078125f, 131072.0f * parse(nearEdge).points[1].x);
    for (int32_t n : {10, 11, 17, 1000, 65537, 131073, 262143, MAX_SHAPE_SAMPLES})
        for (const char16_t* text : {u"(-5,0)(5,5)", u"(-5,1)(-4.99,-3)(0.3333,2)(4.9,5)(5,-2)", nearEdge})
            for (int32_t mode : {SHAPE_LINES, SHAPE_BLENDED_LINES, SHAPE_BLENDED_PARABOLAS}) {
                const Parsed p = parse(text);
                std::vector<float> out(static_cast<size_t>(n) + 8, guard);
                for (int32_t j = 0; j < n; ++j) out[j] = std::nanf("");
                renderShapeSamples(p.points.data(), p.count, mode, 1.0f, out.data(), n);
                int32_t unwritten = 0;
                for (int32_t j = 0; j < n; ++j) unwritten += std::isnan(out[j]) ? 1 : 0;
                EXPECT_EQ(0, unwritten) << n << " mode " << mode;
                for (size_t j = n; j < out.size(); ++j) EXPECT_EQ(guard, out[j]);
            }
}

// Points whose positions coincide: a segment of length 0 at the end, and a
// zero-length segment inside, whose neighbours' parabolas lose a node.
TEST(ShapeRender, SegmentsOfLengthZeroStayFinite) {
    // 4.9999996 V maps to the same float x as 5 V, so the last segment has length 0.
    const Parsed end = parse(u"(-5,0)(4.9999996,5)(5,-5)");
    ASSERT_EQ(3, end.count);
    ASSERT_EQ(end.points[1].x, end.points[2].x);
    // The texts' x values rise, so the parse accepts all 4 points, yet 1e-40 V maps to the same
    // float position as 0 V.
    const Parsed inside = parse(u"(-5,0)(0,5)(1e-40,-5)(5,0)");
    ASSERT_EQ(4, inside.count);
    ASSERT_EQ(inside.points[1].x, inside.points[2].x);
    for (const Parsed* p : {&end, &inside})
        for (int32_t n : {10, 11, 1001, MAX_SHAPE_SAMPLES})
            for (int32_t mode : {SHAPE_LINES, SHAPE_BLENDED_LINES, SHAPE_BLENDED_PARABOLAS, SHAPE_IMPULSES}) {
                std::vector<float> out(static_cast<size_t>(n), std::nanf(""));
                renderShapeSamples(p->points.data(), p->count, mode, 0.5f, out.data(), n);
                for (int32_t j = 0; j < n; ++j) {
                    ASSERT_TRUE(std::isfinite(out[j])) << "n " << n << " mode " << mode << " sample " << j;
                    ASSERT_LE(std::fabs(out[j]), 0.5f);
                }
                // The segment of length 0 at the end holds the last point's level.
                if (p == &end && mode != SHAPE_IMPULSES) {
                    // -5 V is level -1, times 0.5.
                    EXPECT_EQ(-0.5f, out[n - 1]);
                }
            }
}

// Exact samples for the paths the tolerance checks above do not pin: inner
// segments of the blended modes bit for bit, modes outside 0..3, segments
// that start beyond any sample position or at NaN, and a parabola whose
// quotients overflow to NaN (it holds the segment's end level). Samples no
// segment reaches keep the fill, 9.
TEST(ShapeRender, ExactSamplesOfEveryPath) {
    // Points are given already mapped, bypassing the parser. With 9 samples their positions are 0,
    // 2.4, 4.4 and 8. Expected values are hex floats for a bit-exact comparison.
    const std::vector<ShapePoint> four{{0.0f, 0.2f}, {0.3f, 0.9f}, {0.55f, -0.7f}, {1.0f, 0.4f}};
    const std::vector<float> lines{0x1.333334p-3f,  0x1.799998p-2f,  0x1.599998p-1f, 0x1.333332p-4f, -0x1.0cccccp-1f,
                                   -0x1.2eeeecp-2f, -0x1.11110ap-4f, 0x1.4cccd0p-3f, 0x1.91110ep-2f};
    // Mode 8 puts impulses at samples 0, 2, 4 and 8 with levels times 0.75: 0.15, 0.675, -0.525
    // and 0.3. In the far-before case samples 0 and 1 keep the fill, and the second segment writes
    // 0, 0.5 and 1 at positions 2 to 4. In the overflowing case the second point lies a denormal
    // distance past 0.
    const struct {
        const char* name;
        std::vector<ShapePoint> points;
        int32_t mode;
        float amplitude;
        std::vector<float> expected;
    } cases[] = {
        {"lines", four, SHAPE_LINES, 0.75f, lines},
        {"mode below 0 draws lines", four, -3, 0.75f, lines},
        {"blended lines",
         four,
         SHAPE_BLENDED_LINES,
         0.75f,
         {0x1.333334p-3f, 0x1.2bf398p-1f, 0x1.599998p-1f, 0x1.b55c74p-5f, -0x1.0cccccp-1f, -0x1.04f824p-1f,
          -0x1.51cfc4p-2f, 0x1.d8fe60p-7f, 0x1.0beb64p-1f}},
        {"blended parabolas",
         four,
         SHAPE_BLENDED_PARABOLAS,
         0.75f,
         {0x1.333334p-3f, 0x1.422e8cp-1f, 0x1.599998p-1f, 0x1.810d88p-4f, -0x1.0cccccp-1f, -0x1.5c9248p-1f,
          -0x1.14b94ap-1f, -0x1.aa0e94p-4f, 0x1.41d414p-1f}},
        {"mode above 3 draws impulses",
         four,
         8,
         0.75f,
         {0x1.333334p-3f, 0.0f, 0x1.599998p-1f, 0.0f, -0x1.0cccccp-1f, 0.0f, 0.0f, 0.0f, 0x1.333334p-2f}},
        {"segment from far before sample 0",
         {{-1e10f, 1.0f}, {0.5f, 0.0f}, {1.0f, 1.0f}},
         SHAPE_LINES,
         1.0f,
         {9.0f, 9.0f, 0.0f, 0.5f, 1.0f}},
        {"NaN position",
         {{0.0f, 1.0f}, {std::nanf(""), 0.0f}, {1.0f, 1.0f}},
         SHAPE_BLENDED_LINES,
         1.0f,
         {9.0f, 9.0f, 9.0f, 9.0f, 9.0f}},
        {"overflowing parabola",
         {{0.0f, 0.5f}, {1e-44f, 0.25f}, {1.0f, -0.5f}},
         SHAPE_BLENDED_PARABOLAS,
         1.0f,
         {0.25f, -0.5f, -0.5f, -0.5f, -0.5f}},
    };
    for (const auto& c : cases) {
        // n comes from the number of expected samples.
        const int32_t n = static_cast<int32_t>(c.expected.size());
        std::vector<float> out(c.expected.size(), 9.0f);
        renderShapeSamples(c.points.data(), static_cast<int32_t>(c.points.size()), c.mode, c.amplitude, out.data(), n);
        for (int32_t j = 0; j < n; ++j) {
            // Comparing bits also separates -0.0 from 0.0 and catches one-ulp rounding
            // differences.
            EXPECT_EQ(std::bit_cast<uint32_t>(c.expected[j]), std::bit_cast<uint32_t>(out[j]))
                << c.name << " sample " << j << ": " << out[j];
        }
    }
}

TEST(ShapeRender, TooFewPointsOrSamplesWriteNothing) {
    const Parsed p = parse(u"(-5,0)(5,5)");
    // A single point or zero samples must leave the fill 3.0 untouched.
    std::vector<float> out(10, 3.0f);
    renderShapeSamples(p.points.data(), 1, SHAPE_LINES, 1.0f, out.data(), 10);
    renderShapeSamples(p.points.data(), 2, SHAPE_IMPULSES, 1.0f, out.data(), 0);
    for (float s : out) EXPECT_EQ(3.0f, s);
}

}  // namespace
