// "SampleCutter" and "SampleValueGUI" (editor parts, driven through
// EditorInstance with their described pins) and "SampleValueDSP" (processor
// part, through ProcessorInstance) of SamplerModules.kvx. What an editor sends
// is read from its EditorHost's record, what the processor sends from the
// host's pushPinValue calls.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/editor/EditorInstance.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/ModuleFixture.h"
#include "tests/support/TestPaths.h"

namespace {

using kvhost::EditorInstance;
using kvtest::blobOf;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

std::unique_ptr<EditorInstance> createEditor(const char* id) {
    static const auto pins = kvhost::loadEditorPins(kvtest::descriptionFile("SamplerModules"));
    std::u16string wide;
    for (const char* c = id; *c; ++c) wide += static_cast<char16_t>(*c);
    return std::make_unique<EditorInstance>(kvtest::moduleFile("SamplerModules").factory(), wide, pins.at(id));
}

// Every value the editor sent on pin, in order.
std::vector<std::vector<uint8_t>> sentOn(EditorInstance& e, int32_t pin) {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& v : e.host().pinValues()) {
        EXPECT_EQ(0, v.voice);
        if (v.pin == pin) out.push_back(v.bytes);
    }
    return out;
}

uint32_t bitsOf(float f) { return std::bit_cast<uint32_t>(f); }

std::vector<uint32_t> floatBits(const std::vector<std::vector<uint8_t>>& sent) {
    std::vector<uint32_t> out;
    for (const auto& b : sent) {
        EXPECT_EQ(4u, b.size());
        uint32_t u = 0;
        if (b.size() == 4) std::memcpy(&u, b.data(), 4);
        out.push_back(u);
    }
    return out;
}

std::vector<float> counting(int32_t n) {
    std::vector<float> v(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) v[static_cast<size_t>(i)] = 10.0f + static_cast<float>(i);
    return v;
}

// ---- SampleCutter ----------------------------------------------------------------

class SampleCutterTest : public testing::Test {
protected:
    void SetUp() override {
        cutter = createEditor("SampleCutter");
        sample = cutter->pinIndex("Sample");
        first = cutter->pinIndex("First");
        last = cutter->pinIndex("Last");
        cut = cutter->pinIndex("Cut");
        ASSERT_TRUE(cutter->host().pinValues().empty());  // the defaults (Cut false) cut nothing
    }
    // Sets the range and raises Cut with true.
    void cutRange(int32_t from, int32_t to) {
        cutter->setInt(first, from);
        cutter->setInt(last, to);
        cutter->setBool(cut, true);
    }

    std::unique_ptr<EditorInstance> cutter;
    int32_t sample = -1, first = -1, last = -1, cut = -1;
};

struct CutCase {
    const char* name;
    int32_t from;
    int32_t to;
    std::optional<std::vector<float>> sent;  // nullopt: nothing sent
};

class CutRanges : public SampleCutterTest, public testing::WithParamInterface<CutCase> {};

// On the five samples 10..14.
TEST_P(CutRanges, SendsTheRangeOnlyWhenTheBlobChanges) {
    const CutCase& c = GetParam();
    cutter->setBlob(sample, blobOf(counting(5)));
    cutRange(c.from, c.to);
    const auto sent = sentOn(*cutter, sample);
    if (!c.sent) {
        EXPECT_TRUE(sent.empty());
        EXPECT_EQ(blobOf(counting(5)), cutter->pinValue(sample));
    } else {
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ(blobOf(*c.sent), sent[0]);
    }
    EXPECT_TRUE(sentOn(*cutter, first).empty());
    EXPECT_TRUE(sentOn(*cutter, cut).empty());  // the command is not reset
}

constexpr int32_t INT_MIN32 = std::numeric_limits<int32_t>::min();
constexpr int32_t INT_MAX32 = std::numeric_limits<int32_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Table, CutRanges,
    testing::Values(CutCase{"ClampedToTheWholeBlob", -3, 9, std::nullopt}, CutCase{"WholeBlob", 0, 4, std::nullopt},
                    CutCase{"ExtremeBounds", INT_MIN32, INT_MAX32, std::nullopt},
                    CutCase{"StartEqualsEnd", 2, 2, std::nullopt}, CutCase{"StartAfterEnd", 3, 1, std::nullopt},
                    CutCase{"LastSampleOnly", 4, 9, std::nullopt}, CutCase{"StartPastTheEnd", 7, 9, std::nullopt},
                    CutCase{"EndBelowZero", -3, -1, std::nullopt},
                    CutCase{"Middle", 1, 3, std::vector<float>{11, 12, 13}},
                    CutCase{"NegativeStart", -5, 1, std::vector<float>{10, 11}},
                    CutCase{"EndPastTheEnd", 3, 100, std::vector<float>{13, 14}},
                    CutCase{"TwoSamples", 0, 1, std::vector<float>{10, 11}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each Cut raised with true cuts the blob the pin holds at that moment: the
// same range shrinks the blob until fewer than two samples remain in range.
TEST_F(SampleCutterTest, RepeatedCutsCutTheBlobThePinHolds) {
    cutter->setBlob(sample, blobOf(counting(10)));  // 10..19
    cutRange(2, 7);
    cutter->setBool(cut, true);
    cutter->setBool(cut, true);
    cutter->setBool(cut, true);  // two samples left, range 2..1: nothing
    const auto sent = sentOn(*cutter, sample);
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ(blobOf({12, 13, 14, 15, 16, 17}), sent[0]);
    EXPECT_EQ(blobOf({14, 15, 16, 17}), sent[1]);
    EXPECT_EQ(blobOf({16, 17}), sent[2]);

    // A blob from the host replaces the cut one; the next cut works on it.
    cutter->host().clearRecord();
    cutter->setBlob(sample, blobOf({1, 2, 3, 4, 5, 6, 7, 8}));
    cutter->setInt(first, 5);
    cutter->setBool(cut, true);
    ASSERT_EQ(1u, sentOn(*cutter, sample).size());
    EXPECT_EQ(blobOf({6, 7, 8}), sentOn(*cutter, sample)[0]);
}

// Only Cut cuts: setting the range or the blob sends nothing, nor does Cut false.
TEST_F(SampleCutterTest, OnlyCutTrueCuts) {
    cutter->setBlob(sample, blobOf(counting(6)));
    cutter->setInt(first, 1);
    cutter->setInt(last, 3);
    cutter->setBool(cut, false);
    cutter->setBlob(sample, blobOf(counting(7)));
    EXPECT_TRUE(cutter->host().pinValues().empty());
    cutter->setBool(cut, true);
    ASSERT_EQ(1u, sentOn(*cutter, sample).size());
    EXPECT_EQ(blobOf({11, 12, 13}), sentOn(*cutter, sample)[0]);
}

// Blobs that are not whole samples, or empty, are ignored.
TEST_F(SampleCutterTest, UnusableBlobsAreIgnored) {
    for (const std::vector<uint8_t>& bytes : {std::vector<uint8_t>(6, 0x41), std::vector<uint8_t>(10, 0x41),
                                              std::vector<uint8_t>(), std::vector<uint8_t>(4, 0x41)}) {
        cutter->setBlob(sample, bytes);
        cutRange(0, 1);
        EXPECT_TRUE(cutter->host().pinValues().empty()) << bytes.size() << " bytes";
    }
    // A 6-byte blob followed by a usable one: the cut works again.
    cutter->setBlob(sample, blobOf({1, 2, 3}));
    cutter->setBool(cut, true);
    ASSERT_EQ(1u, sentOn(*cutter, sample).size());
    EXPECT_EQ(blobOf({1, 2}), sentOn(*cutter, sample)[0]);
}

// ---- sample value: one table for both parts ---------------------------------------

// Samples 0.0, -0.0, NaN, 1.5, 0.0, -2.25.
std::vector<float> compareSamples() { return {0.0f, -0.0f, NaN, 1.5f, 0.0f, -2.25f}; }

struct IndexStep {
    int32_t index;
    std::optional<float> sent;  // nullopt: nothing sent
};

// Run in order from the value 0.0 on, on compareSamples().
const std::vector<IndexStep>& compareSteps() {
    static const std::vector<IndexStep> steps = {
        {0, std::nullopt},   // 0.0 against the starting 0.0
        {1, std::nullopt},   // -0.0 against 0.0: equal
        {3, 1.5f},           //
        {3, std::nullopt},   // the same index again: sent once
        {6, std::nullopt},   // the sample count
        {-1, std::nullopt},  // below 0
        {INT_MAX32, std::nullopt},
        {INT_MIN32, std::nullopt},
        {1, -0.0f},         // -0.0 against 1.5
        {0, std::nullopt},  // 0.0 against -0.0: equal
        {4, std::nullopt},  //
        {2, NaN},           // a NaN always differs ...
        {2, NaN},           // ... even from the NaN just sent
        {5, -2.25f},        //
        {2, NaN},           //
        {0, 0.0f},          // 0.0 against NaN
    };
    return steps;
}

std::vector<uint32_t> expectedBits(const std::vector<IndexStep>& steps) {
    std::vector<uint32_t> out;
    for (const auto& s : steps)
        if (s.sent) out.push_back(bitsOf(*s.sent));
    return out;
}

class SampleValueGuiTest : public testing::Test {
protected:
    void SetUp() override {
        gui = createEditor("SampleValueGUI");
        sample = gui->pinIndex("Sample");
        index = gui->pinIndex("Index");
        value = gui->pinIndex("Value");
        ASSERT_TRUE(gui->host().pinValues().empty());  // Index 0 without a blob sends nothing
    }
    std::vector<uint32_t> sentValues() { return floatBits(sentOn(*gui, value)); }

    std::unique_ptr<EditorInstance> gui;
    int32_t sample = -1, index = -1, value = -1;
};

TEST_F(SampleValueGuiTest, ComparesLikeFloatsAndStaysInRange) {
    gui->setBlob(sample, blobOf(compareSamples()));
    for (size_t k = 0; k < compareSteps().size(); ++k) {
        const IndexStep& s = compareSteps()[k];
        const size_t before = gui->host().pinValues().size();
        gui->setInt(index, s.index);
        std::vector<uint32_t> now = floatBits(sentOn(*gui, value));
        EXPECT_EQ(before + (s.sent ? 1 : 0), gui->host().pinValues().size()) << "step " << k;
        if (s.sent && !now.empty()) {
            EXPECT_EQ(bitsOf(*s.sent), now.back()) << "step " << k;
        }
    }
    EXPECT_EQ(expectedBits(compareSteps()), sentValues());
}

TEST_F(SampleValueGuiTest, ABlobChangeAloneChangesNothing) {
    gui->setBlob(sample, blobOf({1, 2, 3}));
    gui->setInt(index, 2);
    gui->setBlob(sample, blobOf({7, 8, 9}));
    EXPECT_EQ((std::vector<uint32_t>{bitsOf(3.0f)}), sentValues());
    gui->setInt(index, 2);  // the same index, raised again: read from the new blob
    EXPECT_EQ((std::vector<uint32_t>{bitsOf(3.0f), bitsOf(9.0f)}), sentValues());
}

TEST_F(SampleValueGuiTest, UnusableBlobsSendNothing) {
    for (const std::vector<uint8_t>& bytes : {std::vector<uint8_t>(6, 0x41), std::vector<uint8_t>()}) {
        gui->setBlob(sample, bytes);
        gui->setInt(index, 0);
        gui->setInt(index, 1);
    }
    EXPECT_TRUE(gui->host().pinValues().empty());
}

// ---- SampleValueDSP ------------------------------------------------------------------

const kvtest::ModuleSet sampler("SamplerModules");

class SampleValueDspTest : public testing::Test {
protected:
    static std::unique_ptr<kvhost::ProcessorInstance> create(int32_t blockSize = 64) {
        kvhost::InstanceOptions options;
        options.blockSize = blockSize;
        auto m = sampler.create("SampleValueDSP", options);
        EXPECT_EQ(0, m->pinIndex("Sample"));
        EXPECT_EQ(1, m->pinIndex("Index"));
        EXPECT_EQ(2, m->pinIndex("Value"));
        return m;
    }
    // The values sent on Value after the graph start's 0.0 at time 0, as bits.
    static std::vector<kvtest::Timed<uint32_t>> sentValues(kvhost::ProcessorInstance& m) {
        auto all = kvtest::valuesSent<uint32_t>(m, VALUE);
        EXPECT_FALSE(all.empty());
        if (all.empty()) return all;
        EXPECT_EQ((kvtest::Timed<uint32_t>{0, 0u}), all.front());
        all.erase(all.begin());
        return all;
    }
    static inline const int32_t SAMPLE = kvtest::describedPin("SamplerModules", "SampleValueDSP", "Sample");
    static inline const int32_t INDEX = kvtest::describedPin("SamplerModules", "SampleValueDSP", "Index");
    static inline const int32_t VALUE = kvtest::describedPin("SamplerModules", "SampleValueDSP", "Value");
};

TEST_F(SampleValueDspTest, ComparesLikeFloatsAndStaysInRange) {
    auto m = create();
    m->setBlob(SAMPLE, blobOf(compareSamples()));
    std::vector<kvtest::Timed<uint32_t>> expected;
    int64_t t = 5;
    for (const IndexStep& s : compareSteps()) {
        m->setInt(INDEX, s.index, t);
        if (s.sent) expected.push_back({t, bitsOf(*s.sent)});
        t += 37;  // several per block, some in blocks of their own
    }
    m->render(t + 64);
    EXPECT_EQ(expected, sentValues(*m));
}

// The blob alone changes nothing; a blob and an index at the same time are read together.
TEST_F(SampleValueDspTest, ActsOnlyWhenTheIndexIsUpdated) {
    auto m = create();
    m->setBlob(SAMPLE, blobOf({1, 2, 3}), 10);
    m->setInt(INDEX, 2, 20);
    m->setBlob(SAMPLE, blobOf({7, 8, 9}), 30);  // nothing
    m->setBlob(SAMPLE, blobOf({4, 5, 6}), 200);
    m->setInt(INDEX, 2, 200);  // the same index, with the new blob
    m->setBlob(SAMPLE, blobOf({4, 5}), 300);
    m->setInt(INDEX, 2, 400);  // now out of range
    m->setBlob(SAMPLE, std::vector<uint8_t>(6, 0x41), 500);
    m->setInt(INDEX, 0, 510);  // unusable blob
    m->render(640);
    EXPECT_EQ((std::vector<kvtest::Timed<uint32_t>>{{20, bitsOf(3.0f)}, {200, bitsOf(6.0f)}}), sentValues(*m));
}

// Values leave at the sample of the index event whatever the block size.
TEST_F(SampleValueDspTest, BlockSizeChangesNoValueOrPosition) {
    std::vector<float> samples(300);
    for (size_t k = 0; k < samples.size(); ++k) samples[k] = std::sin(0.1f * static_cast<float>(k));
    const auto schedule = [&](kvhost::ProcessorInstance& m) {
        m.setBlob(SAMPLE, blobOf(samples), 3);
        for (int32_t k = 0; k < 90; ++k) m.setInt(INDEX, (k * 53) % 320 - 10, 4 + k * 11);
    };
    std::vector<kvtest::Timed<uint32_t>> expected;
    for (int32_t k = 0; k < 90; ++k) {
        const int32_t i = (k * 53) % 320 - 10;
        if (i >= 0 && i < 300) expected.push_back({4 + k * 11, bitsOf(samples[static_cast<size_t>(i)])});
    }
    ASSERT_GT(expected.size(), 60u);
    for (int32_t blockSize : {1, 3, 11, 64, 4096}) {
        auto m = create(blockSize);
        schedule(*m);
        m->render(4 + 90 * 11 + 1);
        EXPECT_EQ(expected, sentValues(*m)) << "block size " << blockSize;
    }
}

// The blob arrives in the warm-up block; the counted blocks carry index events only.
TEST_F(SampleValueDspTest, IndexEventsAllocateNothing) {
    auto m = create(64);
    m->setBlob(SAMPLE, blobOf(counting(100)), 0);
    for (int32_t k = 0; k < 40; ++k) m->setInt(INDEX, (k * 7) % 120 - 5, 64 + k * 13);
    m->setInt(INDEX, 3, 64 * 8);
    m->setInt(INDEX, 3, 64 * 8 + 9);
    EXPECT_EQ(0, kvtest::processBlockAllocations(*m, 9));
    EXPECT_GT(sentValues(*m).size(), 20u);  // the counted blocks did send
}

}  // namespace
