// The modules that create their inputs from the host's pin list: the pin
// iterator rules (with the host listing pins in different orders), MinMaxIndex,
// Morph1D and Morph2D with their shared curve table, and what a host that gives
// no iterator or no table leaves them doing.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "framework/processor/MpInterfaces.h"
#include "tests/support/ModuleFixture.h"

using namespace kvtest;

namespace {

const ModuleSet dspTools("DspToolModules");

constexpr int32_t BLOCK = 64;
// Short names for the direction and data-type codes used in the listed pins.
constexpr int32_t IN = mp::DIRECTION_IN;
constexpr int32_t OUT = mp::DIRECTION_OUT;
constexpr int32_t AUDIO = mp::DATATYPE_AUDIO;
constexpr int32_t ENUM = mp::DATATYPE_ENUM;

// A module created by ID on a host with a pin list of our choosing, prepared
// once; which pin ids it has is seen through bindBuffer.
struct ListedModule {
    // The host is built with the given world, or a new one, plus 48000 Hz, BLOCK and the pin list.
    // Only the IMpPlugin2 reference is kept: the object's first reference is released once the
    // side interface is obtained. prepare runs once here.
    ListedModule(const char16_t* id, std::vector<kvhost::ListedPin> listed,
                 std::shared_ptr<kvhost::HostWorld> world = {})
        : host(world ? world : std::make_shared<kvhost::HostWorld>(), 48000.0f, BLOCK, std::move(listed)) {
        void* created = nullptr;
        EXPECT_EQ(mp::MP_OK,
                  dspTools.file().factory()->createModule(id, mp::PART_PROCESSOR, host.asUnknown(), &created));
        auto* object = static_cast<mp::IMpUnknown*>(created);
        void* side = nullptr;
        object->QueryInterface(&mp::IID_MP_PLUGIN2, &side);
        object->Release();
        plugin = static_cast<mp::IMpPlugin2*>(side);
        EXPECT_EQ(0, plugin->prepare());
    }
    // The destructor body runs before the members are destroyed, so the plugin is released while
    // its host still exists.
    ~ListedModule() { plugin->Release(); }
    // The ids among 0 .. 15 that take a buffer.
    std::vector<int32_t> pinIds() {
        // An id counts as a pin when bindBuffer accepts `scratch` for it.
        std::vector<int32_t> ids;
        for (int32_t id = 0; id < 16; ++id)
            if (plugin->bindBuffer(id, scratch) == mp::MP_OK) ids.push_back(id);
        return ids;
    }
    kvhost::ProcessorHost host;
    mp::IMpPlugin2* plugin = nullptr;
    float scratch[BLOCK] = {};
};

// n audio outputs with ids numbered from firstId.
std::vector<kvhost::ListedPin> outs(int32_t n, int32_t firstId = 0) {
    std::vector<kvhost::ListedPin> pins;
    for (int32_t k = 0; k < n; ++k) pins.push_back({firstId + k, OUT, AUDIO});
    return pins;
}
// Concatenation, so pin lists can be written as sums.
std::vector<kvhost::ListedPin> operator+(std::vector<kvhost::ListedPin> a, const std::vector<kvhost::ListedPin>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
std::vector<kvhost::ListedPin> audioIns(int32_t n) {
    // Every listed input carries id 0. The cases below show the module's own numbering deciding
    // the ids.
    return std::vector<kvhost::ListedPin>(static_cast<size_t>(n), {0, IN, AUDIO});
}

struct ListCase {
    const char* name;
    const char16_t* module;
    std::vector<kvhost::ListedPin> listed;
    std::vector<int32_t> expectedIds;
};

TEST(PinList, CreatedInputsFollowTheIdRuleOfEachModule) {
    // Traced from the cases: MinMaxIndex gives an input the id of its place in the list. Four
    // outputs and three inputs give 4, 5 and 6. Inputs listed before the outputs would fall on 0
    // .. 3 and are dropped, while the later one keeps 7. In Morph1D the first audio input is the
    // position at 0 wherever it is listed, and extra inputs come after the curve and output. In
    // Morph2D the first two are X and Y.
    const std::vector<ListCase> cases = {
        {"MinMaxIndex: outputs, then three inputs", u"MinMaxIndex", outs(4) + audioIns(3), {0, 1, 2, 3, 4, 5, 6}},
        {"MinMaxIndex: a list input still counts",
         u"MinMaxIndex",
         outs(4) + audioIns(2) + std::vector<kvhost::ListedPin>{{6, IN, ENUM}} + audioIns(1),
         {0, 1, 2, 3, 4, 5, 7}},
        {"MinMaxIndex: inputs listed before the outputs collide and are left out",
         u"MinMaxIndex",
         audioIns(3) + outs(4) + audioIns(1),
         {0, 1, 2, 3, 7}},
        {"MinMaxIndex: empty list", u"MinMaxIndex", {}, {0, 1, 2, 3}},
        {"Morph1D: only the position input",
         u"Morph1D",
         audioIns(1) + std::vector<kvhost::ListedPin>{{1, IN, ENUM}, {2, OUT, AUDIO}},
         {0, 1, 2}},
        {"Morph1D: four audio inputs", u"Morph1D", audioIns(4) + outs(1, 2), {0, 1, 2, 3, 4, 5}},
        {"Morph1D: output listed first, the first audio input still the position",
         u"Morph1D",
         outs(1, 2) + std::vector<kvhost::ListedPin>{{1, IN, ENUM}} + audioIns(3),
         {0, 1, 2, 3, 4}},
        {"Morph2D: two audio inputs", u"Morph2D", audioIns(2) + outs(1, 3), {0, 1, 2, 3}},
        {"Morph2D: third and later inputs", u"Morph2D", audioIns(5), {0, 1, 2, 3, 4, 5, 6}},
    };
    for (const auto& c : cases) {
        ListedModule m(c.module, c.listed);
        EXPECT_EQ(c.expectedIds, m.pinIds()) << c.name;
        // Exactly one iterator is opened during creation and prepare, and none is left open.
        const auto opened = m.host.callsOf(kvhost::CallKind::PinIteratorOpened);
        EXPECT_EQ(1u, opened.size()) << c.name;
        EXPECT_EQ(0, m.host.openIterators()) << c.name << ": the iterator is released once";
        // A second prepare creates nothing again and opens no iterator.
        EXPECT_EQ(0, m.plugin->prepare());
        EXPECT_EQ(c.expectedIds, m.pinIds()) << c.name;
        EXPECT_EQ(1u, m.host.callsOf(kvhost::CallKind::PinIteratorOpened).size()) << c.name;
    }
}

// Inputs listed before the outputs would take the outputs' ids: the module
// keeps its outputs and runs with the inputs it could create.
TEST(PinList, ModuleWithCollidingInputsStillRenders) {
    // Four inputs listed first collide and are left out. The fifth, at list position 8, takes id
    // 8.
    ListedModule m(u"MinMaxIndex", audioIns(4) + outs(4) + audioIns(1));
    std::vector<float> outputs[4];
    for (int k = 0; k < 4; ++k) {
        // Filling with -9 makes any sample the module leaves unwritten show up.
        outputs[k].assign(BLOCK, -9.0f);
        ASSERT_EQ(mp::MP_OK, m.plugin->bindBuffer(k, outputs[k].data()));
    }
    std::vector<float> input(BLOCK, 0.25f);
    ASSERT_EQ(mp::MP_OK, m.plugin->bindBuffer(8, input.data()));
    // Zero-initialised, so `next` is null and this is the only event.
    mp::MpTimedEvent start{};
    start.kind = mp::EVENT_STREAM_START;
    start.pinIndex = 8;
    m.plugin->processBlock(BLOCK, &start);
    // With one input, the minimum and maximum are that input at index 0.
    EXPECT_EQ(0.25f, outputs[0][10]);
    EXPECT_EQ(0.0f, outputs[1][10]);
    EXPECT_EQ(0.25f, outputs[2][BLOCK - 1]);
}

// ---------------------------------------------------------------------------
// MinMaxIndex: four outputs, then an input per listed copy of "In".

std::unique_ptr<kvhost::ProcessorInstance> withInputs(const char* id, int32_t inputs, int32_t blockSize = BLOCK) {
    // repeatOverride sets how many copies of "In" the host lists, so that many inputs are created.
    kvhost::InstanceOptions o;
    o.blockSize = blockSize;
    o.repeatOverride = inputs;
    return dspTools.create(id, o);
}

struct MinMaxCase {
    std::vector<float> inputs;
    float min, minIndex, max, maxIndex;
};

TEST(MinMaxIndex, StrictComparisonsLetTheLowestIndexWin) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Ties keep the first index: 0.2 and 0.7 first appear at 0 and 1, giving indices 0 and 0.1. A
    // NaN in the first input becomes both extremes at index 0. A NaN in a later input is passed
    // over.
    const std::vector<MinMaxCase> cases = {
        {{0.2f, 0.7f, 0.2f, 0.7f}, 0.2f, 0.0f, 0.7f, 0.1f},
        {{-1.0f, 3.0f, -5.0f}, -5.0f, 0.2f, 3.0f, 0.1f},
        {{0.4f}, 0.4f, 0.0f, 0.4f, 0.0f},
        {{3.0f, 3.0f, 3.0f, 3.0f, 3.0f, 3.0f, 3.0f, 3.0f, 3.0f, 3.0f, -3.0f, 3.5f}, -3.0f, 10 * 0.1f, 3.5f, 11 * 0.1f},
        {{nan, -2.0f, 2.0f}, nan, 0.0f, nan, 0.0f},
        {{1.0f, nan, 2.0f}, 1.0f, 0.0f, 2.0f, 0.2f},
    };
    for (const auto& c : cases) {
        auto m = withInputs("MinMaxIndex", static_cast<int32_t>(c.inputs.size()));
        for (size_t k = 0; k < c.inputs.size(); ++k)
            m->setAudioSignal(m->pinIndex("In[0]") + static_cast<int32_t>(k), std::vector<float>(BLOCK, c.inputs[k]));
        m->render(BLOCK);
        const float got[4] = {m->output(m->pinIndex("Min"))[5], m->output(m->pinIndex("MinIndex"))[5],
                              m->output(m->pinIndex("Max"))[5], m->output(m->pinIndex("MaxIndex"))[5]};
        const float want[4] = {c.min, c.minIndex, c.max, c.maxIndex};
        for (int k = 0; k < 4; ++k) {
            // NaN never equals NaN, so NaN results are checked by kind only.
            if (std::isnan(want[k]))
                EXPECT_TRUE(std::isnan(got[k])) << "output " << k;
            else
                EXPECT_EQ(want[k], got[k]) << "output " << k << " with " << c.inputs.size() << " inputs";
        }
    }
}

TEST(MinMaxIndex, NoInputsGiveZeroOutputs) {
    auto m = withInputs("MinMaxIndex", 0);
    m->render(BLOCK);
    for (const char* name : {"Min", "MinIndex", "Max", "MaxIndex"})
        EXPECT_EQ(std::vector<float>(BLOCK, 0.0f), m->output(m->pinIndex(name))) << name;
    // Every output sample is written even though no input exists.
    EXPECT_EQ(0, m->unwrittenSamples());
}

TEST(MinMaxIndex, OutputsStreamWhileAnyInputStreams) {
    auto m = withInputs("MinMaxIndex", 2);
    // In[0] ends at 100 and In[1] at 150. In[1] comes back at 300 for ten samples, so the outputs
    // stop, restart and stop again with it.
    m->setAudioSignal(m->pinIndex("In[0]"), std::vector<float>(100, 0.5f));
    m->setAudioSignal(m->pinIndex("In[1]"), std::vector<float>(150, -0.5f));
    m->setAudioSignal(m->pinIndex("In[1]"), std::vector<float>(10, 0.75f), 300);
    m->render(BLOCK * 8);
    for (const char* name : {"Min", "MinIndex", "Max", "MaxIndex"}) {
        const auto reports = streamingReports(*m, m->pinIndex(name), BLOCK);
        ASSERT_FALSE(reports.empty()) << name;
        EXPECT_TRUE(std::find(reports.begin(), reports.end(), StreamingReport{150, false}) != reports.end()) << name;
        EXPECT_TRUE(std::find(reports.begin(), reports.end(), StreamingReport{300, true}) != reports.end()) << name;
        EXPECT_EQ((StreamingReport{310, false}), reports.back()) << name;
    }
    EXPECT_EQ(0.75f, m->output(m->pinIndex("Max"))[305]);
    // At 305, In[1] = 0.75 beats In[0], which is 0 by then, so the maximum is at index 1, reported
    // as 0.1.
    EXPECT_EQ(0.1f, m->output(m->pinIndex("MaxIndex"))[305]);
    EXPECT_TRUE(m->asleep());
}

// ---------------------------------------------------------------------------
// Morph1D: position, curve and output, then an input per listed copy of "In".

std::unique_ptr<kvhost::ProcessorInstance> morph1d(const std::vector<float>& inputs, int32_t curve) {
    // The inputs are constants and Curve is set at time 0.
    auto m = withInputs("Morph1D", static_cast<int32_t>(inputs.size()));
    m->setInt(m->pinIndex("Curve"), curve);
    for (size_t k = 0; k < inputs.size(); ++k)
        m->setAudioConstant(m->pinIndex("In[0]") + static_cast<int32_t>(k), inputs[k]);
    return m;
}

float morphOutputAt(kvhost::ProcessorInstance& m, const char* positionPin, float position, const char* outPin) {
    // The new value applies from the current position. The block's last sample is read, after the
    // change has taken effect.
    m.setAudioConstant(m.pinIndex(positionPin), position, m.samplePosition());
    m.renderBlock();
    return m.output(m.pinIndex(outPin)).back();
}

TEST(Morph1D, LinearWeightsCrossfadeNeighbours) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto m = morph1d({1.0f, 10.0f, 100.0f}, 0);
    // Three inputs sit at positions 0, 0.5 and 1. Position 0.25 weighs the first two by half each:
    // (1 + 10) / 2 = 5.5. Out-of-range positions are clamped, and NaN acts as 0.
    for (auto [position, expected] : {std::pair{0.25f, 5.5f},
                                      {0.5f, 10.0f},
                                      {0.75f, 55.0f},
                                      {0.0f, 1.0f},
                                      {1.0f, 100.0f},
                                      {-3.0f, 1.0f},
                                      {7.0f, 100.0f},
                                      {nan, 1.0f}})
        EXPECT_EQ(expected, morphOutputAt(*m, "Position", position, "Out")) << "position " << position;

    auto single = morph1d({0.625f}, 0);
    for (float position : {0.0f, 0.3f, 1.0f}) EXPECT_EQ(0.625f, morphOutputAt(*single, "Position", position, "Out"));
    auto none = morph1d({}, 0);
    // With no inputs the output is 0.
    EXPECT_EQ(0.0f, morphOutputAt(*none, "Position", 0.5f, "Out"));
}

TEST(Morph1D, CurveShapesEachWeight) {
    auto m = morph1d({1.0f, 10.0f, 100.0f}, 1);
    // At the ends the curve keeps a full weight of 1, up to the tolerance.
    EXPECT_NEAR(1.0f, morphOutputAt(*m, "Position", 0.0f, "Out"), 1e-4f);
    EXPECT_NEAR(100.0f, morphOutputAt(*m, "Position", 1.0f, "Out"), 1e-4f);
    // Weight 0.5 on each of the first two inputs: g(0.5) is about 0.1824.
    EXPECT_NEAR(0.18243f * 11.0f, morphOutputAt(*m, "Position", 0.25f, "Out"), 1e-3f);
}

// Asleep on static inputs, a new curve value recomputes the constant output.
TEST(Morph1D, CurveChangeWhileAsleepRecomputesTheOutput) {
    auto m = morph1d({1.0f, 10.0f, 100.0f}, 0);
    m->setAudioConstant(m->pinIndex("Position"), 0.25f);
    // The curve switches at 200 while the position and inputs stay constant. The output before it
    // is linear (5.5) and after it is shaped.
    m->setInt(m->pinIndex("Curve"), 1, 200);
    m->render(BLOCK * 6);
    const auto& out = m->output(m->pinIndex("Out"));
    EXPECT_EQ(5.5f, out[150]);
    EXPECT_NEAR(0.18243f * 11.0f, out[200], 1e-3f);
    EXPECT_EQ(out[200], out.back());
    // The output settles again at the switch, as a new constant.
    EXPECT_EQ((StreamingReport{200, false}), lastReport(*m, m->pinIndex("Out"), BLOCK));
}

// ---------------------------------------------------------------------------
// Morph2D: x, y, curve and output, then an input per listed copy of "In".

std::unique_ptr<kvhost::ProcessorInstance> morph2d(const std::vector<float>& inputs, float y) {
    // Curve is off and Y, the depth, is a constant. Each test sets it.
    auto m = withInputs("Morph2D", static_cast<int32_t>(inputs.size()));
    m->setInt(m->pinIndex("Curve"), 0);
    m->setAudioConstant(m->pinIndex("Y"), y);
    for (size_t k = 0; k < inputs.size(); ++k)
        m->setAudioConstant(m->pinIndex("In[0]") + static_cast<int32_t>(k), inputs[k]);
    return m;
}

TEST(Morph2D, XWalksTheCircleAtFullDepth) {
    auto m = morph2d({1.0f, 10.0f, 100.0f, 1000.0f}, 1.0f);
    // Four inputs sit at x = 0, 0.25, 0.5 and 0.75. x = 0.875 lies between the last and the first:
    // 0.5 * 1 + 0.5 * 1000 = 500.5. x = 1 wraps back to the first input, and negative x and NaN
    // are clamped to 0.
    for (auto [x, expected] : {std::pair{0.0f, 1.0f},
                               {0.25f, 10.0f},
                               {0.5f, 100.0f},
                               {0.875f, 500.5f},
                               {1.0f, 1.0f},
                               {0.125f, 5.5f},
                               {-1.0f, 1.0f},
                               {std::numeric_limits<float>::quiet_NaN(), 1.0f}})
        EXPECT_EQ(expected, morphOutputAt(*m, "X", x, "Out")) << "x " << x;
}

TEST(Morph2D, DepthZeroMixesAllInputsEqually) {
    auto m = morph2d({1.0f, 10.0f, 100.0f, 1000.0f}, 0.0f);
    // At depth 0 every weight is 1/4: (1 + 10 + 100 + 1000) / 4 = 277.75.
    for (float x : {0.0f, 0.3f, 0.875f}) EXPECT_EQ(277.75f, morphOutputAt(*m, "X", x, "Out")) << "x " << x;
    // Half depth: m = 0.5 + 0.5 t, weight = m * (0.5 + 0.125).
    auto half = morph2d({1.0f, 10.0f, 100.0f, 1000.0f}, 0.5f);
    EXPECT_EQ(0.625f * 1.0f + 0.3125f * 1110.0f, morphOutputAt(*half, "X", 0.0f, "Out"));
}

TEST(Morph2D, OneInputWrapsForEveryXAboveZero) {
    auto m = morph2d({2.0f}, 1.0f);
    // With n = 1, any x above 0 shifts f by -1. x = 0.5 gives f = -0.5, t = 0.5 and output 1. x =
    // 0.25 gives f = -0.75, t = 0.25 and output 0.5. x = 1 gives f = 0, full weight and output 2.
    for (auto [x, expected] : {std::pair{0.0f, 2.0f}, {0.5f, 1.0f}, {0.25f, 0.5f}, {1.0f, 2.0f}})
        EXPECT_EQ(expected, morphOutputAt(*m, "X", x, "Out")) << "x " << x;
}

// ---------------------------------------------------------------------------
// The curve table, shared by every instance of both modules.

const float* curveTableOf(kvhost::HostWorld& world) {
    // `created` comes back false only when the table is already in the world, that is, when a
    // module obtained it first.
    bool created = false;
    const auto* table =
        static_cast<const float*>(world.obtainTable(u"VORNA MORPH LIN2VCA TABLE", -1.0f, 65536, &created));
    EXPECT_FALSE(created) << "a module made the table";
    return table;
}

TEST(MorphCurve, TableRisesExponentiallyFromZeroToOne) {
    auto world = std::make_shared<kvhost::HostWorld>();
    // Creating and preparing one Morph1D is what puts the filled table into the world.
    ListedModule m(u"Morph1D", audioIns(3), world);
    const float* t = curveTableOf(*world);
    EXPECT_NEAR(0.0f, t[0], 1e-6f);
    EXPECT_NEAR(1.0f, t[16383], 1e-6f);
    EXPECT_NEAR(0.18243f, t[8191], 1e-4f);
    // T[i] = 1 - (1 - exp(3 (u - 1))) / (1 - exp(-3)) at a few places.
    for (int i : {1, 4000, 12000, 16000}) {
        const double u = i / 16383.0;
        EXPECT_NEAR(1.0 - (1.0 - std::exp(3.0 * (u - 1.0))) / (1.0 - std::exp(-3.0)), t[i], 2e-6) << i;
    }
    // The first 16384 entries must rise strictly.
    for (int i = 1; i < 16384; ++i) ASSERT_LT(t[i - 1], t[i]) << i;
}

TEST(MorphCurve, SecondInstanceOfEitherModuleDoesNotRefill) {
    auto world = std::make_shared<kvhost::HostWorld>();
    { ListedModule first(u"Morph2D", audioIns(3), world); }
    auto* t = const_cast<float*>(curveTableOf(*world));
    // This marks entry 100. If a later instance refilled the table, the mark would be overwritten.
    t[100] = 42.0f;
    ListedModule second(u"Morph1D", audioIns(2), world);
    ListedModule third(u"Morph2D", audioIns(4), world);
    EXPECT_EQ(42.0f, t[100]);
    // Both modules share the table under one name, so only one exists.
    EXPECT_EQ(1u, world->tableCount());
}

// ---------------------------------------------------------------------------
// A host that gives no pin iterator and no shared table memory.

class BareHost final : public mp::IMpProcessorHost {
public:
    // Answers only the processor-host and base ids. Anything else gets MP_NOSUPPORT with a null
    // result.
    int32_t QueryInterface(const mp::InterfaceId* iid, void** out) override {
        *out = nullptr;
        if (!(*iid == mp::IID_MP_PROCESSOR_HOST) && !(*iid == mp::IID_MP_UNKNOWN)) return mp::MP_NOSUPPORT;
        *out = this;
        return mp::MP_OK;
    }
    // The host lives on the stack, so reference counting does nothing.
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    int32_t pushPinValue(int32_t, int32_t, int32_t, const void*) override { return 0; }
    int32_t pushPinStreaming(int32_t, int32_t, bool) override { return 0; }
    int32_t requestSleep() override { return 0; }
    int32_t postEditorMessage(int32_t, int32_t, const void*) override { return 0; }
    int32_t queryBlockSize(int32_t* out) override {
        *out = BLOCK;
        return 0;
    }
    int32_t querySampleRate(float* out) override {
        *out = 48000.0f;
        return 0;
    }
    int32_t unusedHostSlot9() override { return 0; }
    int32_t unusedHostSlot10() override { return 0; }
    int32_t unusedHostSlot11() override { return 0; }
    int32_t unusedHostSlot12() override { return 0; }
    // Fails every request, so a module finds no listed pins.
    int32_t openPinIterator(mp::IHostPinIterator**) override { return mp::MP_FAIL; }
    int32_t unusedHostSlot14() override { return 0; }
    int32_t unusedHostSlot15() override { return 0; }
    // Fails and asks for initialisation, so the module is left without table memory.
    int32_t obtainSharedTable(const char16_t*, void**, float, int32_t, int32_t* needsInit) override {
        *needsInit = 1;
        return mp::MP_FAIL;
    }
    int32_t locateFile(const char16_t*, int32_t, char16_t*) override { return mp::MP_FAIL; }
};

// Pins by their described names.
struct BareCase {
    const char16_t* id;
    std::vector<std::pair<const char*, std::vector<uint8_t>>> values;  // pin, bytes, at time 0
    std::vector<const char*> audioIns;
    const char* outPin;
};

// Without an iterator the lists are empty (output 0); without a table the
// band-limited Dirac is silent and the waveguide runs without correction
// and scaling.
TEST(BareHost, NoIteratorAndNoTableNeverCrash) {
    // `bytes` copies a value's raw bytes, the form a pin-value event carries inline.
    auto bytes = [](auto v) {
        std::vector<uint8_t> b(sizeof(v));
        std::memcpy(b.data(), &v, sizeof(v));
        return b;
    };
    const std::vector<BareCase> cases = {
        {u"MinMaxIndex", {}, {}, "Max"},
        {u"Morph1D", {{"Curve", bytes(int32_t{1})}}, {"Position"}, "Out"},
        {u"Morph2D", {{"Curve", bytes(int32_t{1})}}, {"X", "Y"}, "Out"},
        {u"Dirac",
         {{"Active", bytes(true)}, {"BandLimited", bytes(true)}, {"PitchMode", bytes(int32_t{2})}},
         {"Amplitude", "Pitch"},
         "Out"},
        {u"DWG",
         {{"Active", bytes(true)}, {"FeedbackScaling", bytes(true)}, {"PitchCorrection", bytes(true)}},
         {"Excitation", "Pitch", "Gate", "Feedback", "Damping"},
         "Out"},
    };
    for (const auto& c : cases) {
        const std::u16string_view id = c.id;
        const auto pin = [&](const char* name) {
            // Pin ids are looked up by name from the module's description, not from a host list.
            return kvtest::describedPin("DspToolModules", dspTools.description(id).idUtf8, name);
        };
        BareHost host;
        void* created = nullptr;
        ASSERT_EQ(mp::MP_OK, dspTools.file().factory()->createModule(c.id, mp::PART_PROCESSOR, &host, &created));
        auto* object = static_cast<mp::IMpUnknown*>(created);
        void* side = nullptr;
        object->QueryInterface(&mp::IID_MP_PLUGIN2, &side);
        object->Release();
        auto* plugin = static_cast<mp::IMpPlugin2*>(side);
        EXPECT_EQ(0, plugin->prepare());
        std::vector<float> in(BLOCK, 0.5f), out(BLOCK, -9.0f);
        for (const char* name : c.audioIns) plugin->bindBuffer(pin(name), in.data());
        ASSERT_EQ(mp::MP_OK, plugin->bindBuffer(pin(c.outPin), out.data()));
        std::vector<float> otherOutputs(BLOCK * 3);
        // The other three outputs each get a slice of otherOutputs, so every output has a buffer.
        if (id == u"MinMaxIndex") {  // its other outputs
            const char* const others[] = {"Min", "MinIndex", "MaxIndex"};
            for (size_t k = 0; k < std::size(others); ++k)
                plugin->bindBuffer(pin(others[k]), otherOutputs.data() + k * BLOCK);
        }
        // The event list holds one graph start, one value event per listed pin value and one
        // stream start per audio input.
        std::vector<mp::MpTimedEvent> events(1 + c.values.size() + c.audioIns.size());
        events[0].kind = mp::EVENT_GRAPH_START;
        size_t k = 1;
        for (const auto& [name, value] : c.values) {
            events[k].kind = mp::EVENT_PIN_VALUE;
            events[k].pinIndex = pin(name);
            events[k].size = static_cast<int32_t>(value.size());
            std::memcpy(events[k].inlineData, value.data(), value.size());
            ++k;
        }
        for (const char* name : c.audioIns) {
            events[k].kind = mp::EVENT_STREAM_START;
            events[k].pinIndex = pin(name);
            ++k;
        }
        // The events are chained in order. The last `next` stays null from value initialisation,
        // which ends the list.
        for (size_t e = 0; e + 1 < events.size(); ++e) events[e].next = &events[e + 1];
        plugin->processBlock(BLOCK, events.data());
        // A second block with no events checks the output after start-up.
        plugin->processBlock(BLOCK, nullptr);
        for (float v : out) ASSERT_TRUE(std::isfinite(v));
        // DWG still produces output without its table, so only finiteness is checked for it.
        if (id != u"DWG") {
            EXPECT_EQ(std::vector<float>(BLOCK, 0.0f), out);
        }
        plugin->Release();
    }
}

}  // namespace
