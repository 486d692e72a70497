// What the three scope and plot processor parts share: the same frames and
// spans at any block size, no allocation in block processing once the frame
// blob has its size, and no sleep while the inputs are static.
#include <string>
#include <vector>

#include "framework/processor/MpInterfaces.h"
#include "host/editor/EditorInstance.h"
#include "tests/modules/scope/ScopeRecording.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/ModuleFixture.h"
#include "tests/support/TestNoise.h"
#include "tests/support/TestPaths.h"

using namespace kvtest;
using scopetest::Recording;

namespace {

const ModuleSet dspTools("DspToolModules");

// The modules of the file's description with both a processor and an editor
// part: the two oscilloscopes and the plotter.
const std::vector<std::string> moduleIds = [] {
    std::vector<std::string> out;
    for (const auto& d : dspTools.descriptions())
        if (dspTools.file().offersPart(d.id, mp::PART_PROCESSOR) && dspTools.file().offersPart(d.id, mp::PART_EDITOR))
            out.push_back(d.idUtf8);
    return out;
}();

// The frame output of a scope, found by its name; -1 for the plotter, which
// sends its spans as editor messages.
int32_t framePin(const std::string& id) { return id == "Plotter" ? -1 : dspTools.create(id)->pinIndex("Frame"); }

// The first audio input: "In" of the plotter, "X" of the scopes.
const char* firstInput(const std::string& id) { return id == "Plotter" ? "In" : "X"; }

std::vector<float> noise(uint32_t seed, size_t n, float amplitude) {
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = amplitude * hashNoise(seed, static_cast<int64_t>(i));
    return out;
}

constexpr float RATE = 48000.0f;
constexpr int64_t LENGTH = 12000;  // 7.5 frames of 1600 points

// Inputs that stop and start again mid-block, and pin changes at odd samples.
std::unique_ptr<kvhost::ProcessorInstance> scenario(const std::string& id, int32_t block) {
    auto m = dspTools.create(id, scopetest::options(RATE, block));
    if (id == "Plotter") {
        m->setAudioSignal(m->pinIndex("In"), noise(20, 5003, 0.8f));
        m->setAudioSignal(m->pinIndex("In"), noise(21, 3000, 0.4f), 7111);
        m->setFloat(m->pinIndex("Window"), 13.0f);
        m->setFloat(m->pinIndex("Window"), 31.0f, 2222);
        m->setFloat(m->pinIndex("Range"), 4.0f, 4000);
        m->setFloat(m->pinIndex("Window"), 10.0f, 9001);
        return m;
    }
    m->setAudioSignal(m->pinIndex("X"), noise(22, 6001, 0.9f));
    m->setAudioSignal(m->pinIndex("Y"), noise(23, 4999, 0.7f));
    m->setAudioSignal(m->pinIndex("Y"), noise(24, 4000, 0.5f), 7003);
    m->setInt(m->pinIndex("Mode"), 1);
    m->setInt(m->pinIndex("Mode"), 0, 1000);
    m->setFloat(m->pinIndex("Frequency"), 123.0f, 2500);
    m->setInt(m->pinIndex("Mode"), 3, 5555);
    m->setInt(m->pinIndex("Mode"), 0, 8888);
    if (id == "Oscilloscope") {
        m->setBool(m->pinIndex("Clear"), true, 3001);
        m->setBool(m->pinIndex("Clear"), false, 3002);
        m->setBool(m->pinIndex("Clear"), true, 9999);
    }
    return m;
}

class EveryScopeModule : public testing::TestWithParam<std::string> {};

// Frames (times and bytes) and spans (values, each posted in the block that
// holds the last sample of its window) do not depend on the block size.
TEST_P(EveryScopeModule, SameFramesAndSpansAtAnyBlockSize) {
    const std::string& id = GetParam();
    auto reference = scenario(id, 1);
    const Recording single = scopetest::record(*reference, LENGTH, framePin(id));
    if (id == "Plotter")
        EXPECT_GE(single.spans.size(), 10u);
    else
        EXPECT_GE(single.nonEmptyFrames().size(), 7u);

    for (int32_t block : {7, 64, 4096}) {
        auto m = scenario(id, block);
        const Recording r = scopetest::record(*m, LENGTH, framePin(id));
        EXPECT_TRUE(single.frames == r.frames) << "block size " << block;
        ASSERT_EQ(single.spans.size(), r.spans.size()) << "block size " << block;
        for (size_t k = 0; k < r.spans.size(); ++k) {
            const auto& s = r.spans[k];
            const int64_t windowEnd = single.spans[k].blockStart;
            EXPECT_EQ(single.spans[k].span.min, s.span.min) << "span " << k << ", block size " << block;
            EXPECT_EQ(single.spans[k].span.max, s.span.max) << "span " << k << ", block size " << block;
            EXPECT_TRUE(s.blockStart <= windowEnd && windowEnd < s.blockEnd)
                << "span " << k << " ends at " << windowEnd << " but was posted in [" << s.blockStart << ", "
                << s.blockEnd << ")";
        }
    }
}

// Once the first frame has given the output blob its size, capturing and
// sending frames allocates nothing (the blob is reused while its size stays).
TEST_P(EveryScopeModule, BlockProcessingAllocatesNothing) {
    const std::string& id = GetParam();
    auto m = dspTools.create(id, scopetest::options(RATE, 64));
    m->setAudioSignal(m->pinIndex(firstInput(id)), noise(25, 20000, 0.5f));
    if (id != "Plotter") {
        m->setInt(m->pinIndex("Mode"), 1);
        m->setAudioSignal(m->pinIndex("Y"), noise(26, 20000, 0.5f));
    }
    m->render(3200);  // two frames
    m->host().clearCalls();
    EXPECT_EQ(0, kvtest::processBlockAllocations(*m, 200));
    // The counted blocks did their work: 12800 samples make 8 frames or 26 spans.
    const auto values = m->host().callsOf(kvhost::CallKind::PinValue).size();
    const auto messages = m->host().callsOf(kvhost::CallKind::EditorMessage).size();
    EXPECT_GE(values + messages, 8u);
}

// A clear empties the output blob without allocating; the next frame gives
// it its size back, which allocates once, and the frames after it none.
TEST(Oscilloscope, ClearCostsOneAllocationAtTheNextFrame) {
    auto m = dspTools.create("Oscilloscope", scopetest::options(RATE, 64));
    m->setInt(m->pinIndex("Mode"), 1);
    m->setAudioSignal(m->pinIndex("X"), noise(27, 20000, 0.5f));
    m->setAudioSignal(m->pinIndex("Y"), noise(28, 20000, 0.5f));
    m->setBool(m->pinIndex("Clear"), true, 4000);
    m->render(3200);
    EXPECT_EQ(1, kvtest::processBlockAllocations(*m, 100));
}

// The capture and the measurement run in every block: with static inputs
// the modules keep sending and never ask to sleep.
TEST_P(EveryScopeModule, NeverSleepsWhileInputsAreStatic) {
    const std::string& id = GetParam();
    auto m = dspTools.create(id, scopetest::options(RATE, 64));
    m->setAudioConstant(m->pinIndex(firstInput(id)), 0.25f);
    if (id != "Plotter") m->setAudioConstant(m->pinIndex("Y"), 0.25f);
    const Recording r = scopetest::record(*m, 6400, framePin(id));
    EXPECT_EQ(0, r.sleepRequests);
    EXPECT_FALSE(m->asleep());
    if (id == "Plotter")
        EXPECT_EQ(13u, r.spans.size());
    else
        EXPECT_EQ(4u, r.nonEmptyFrames().size());
}

// The editor pins of each description, in the editor parts' order; the
// scopes' Frame editor pin is linked to the processor's frame output.
TEST_P(EveryScopeModule, DescriptionLinksTheEditorPins) {
    const std::string& id = GetParam();
    const auto editors = kvhost::loadEditorPins(descriptionFile("DspToolModules"));
    ASSERT_TRUE(editors.count(id)) << id << " has no editor pins";
    std::vector<int32_t> datatypes, links;
    for (const auto& pin : editors.at(id)) {
        EXPECT_EQ(static_cast<int32_t>(datatypes.size()), pin.id);
        EXPECT_EQ(mp::DIRECTION_IN, pin.direction) << pin.name;
        datatypes.push_back(pin.datatype);
        links.push_back(pin.processorPin);
    }
    constexpr int32_t BLOB = mp::DATATYPE_BLOB, TEXT = mp::DATATYPE_TEXT, FLOAT = mp::DATATYPE_FLOAT,
                      BOOL = mp::DATATYPE_BOOL, INT = mp::DATATYPE_INT;
    // Frame (or freeze), colours, then ranges and the trace's own pins.
    const std::vector<int32_t> expected =
        id == "Oscilloscope" ? std::vector<int32_t>{BLOB, TEXT, TEXT, TEXT, TEXT, TEXT, FLOAT, FLOAT, FLOAT}
        : id == "Oscilloscope2"
            ? std::vector<int32_t>{BLOB, TEXT, TEXT, TEXT, TEXT, TEXT, INT, BOOL, FLOAT, FLOAT, FLOAT}
            : std::vector<int32_t>{BOOL, TEXT, TEXT, TEXT, TEXT};
    EXPECT_EQ(expected, datatypes);

    std::vector<int32_t> expectedLinks(links.size(), -1);
    if (id != "Plotter") {
        ASSERT_FALSE(expectedLinks.empty()) << id;
        expectedLinks[0] = framePin(id);
        const auto& frame = dspTools.description(id).pins.at(static_cast<size_t>(framePin(id)));
        EXPECT_EQ(mp::DATATYPE_BLOB, frame.datatype);
        EXPECT_EQ(mp::DIRECTION_OUT, frame.direction);
    }
    EXPECT_EQ(expectedLinks, links);
}

INSTANTIATE_TEST_SUITE_P(Scopes, EveryScopeModule, testing::ValuesIn(moduleIds),
                         [](const auto& info) { return info.param; });

}  // namespace
