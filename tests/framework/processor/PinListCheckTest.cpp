// The pin check a host makes after prepare (the host's pin list against the
// pins the module registered), and what processBlock does for a module that
// refused its pins or has an audio pin without a buffer: silence, no routine.
#include <algorithm>
#include <vector>

#include "host/HostError.h"
#include "tests/framework/processor/ProbeFixture.h"

using namespace probe;

namespace {

constexpr int32_t BLOCK = 16;
constexpr int32_t IN = mp::DIRECTION_IN;
constexpr int32_t OUT = mp::DIRECTION_OUT;

// Probe2's pins as its description lists them.
std::vector<kvhost::ListedPin> probeList() {
    std::vector<kvhost::ListedPin> listed;
    for (const auto& pin : describe(u"Probe2").listedPins()) listed.push_back({pin.id, pin.direction, pin.datatype});
    return listed;
}

// A probe created on a host listing `listed`, prepared, with the buffers of
// the audio pins in `bound` bound.
struct RawProbe {
    RawProbe(std::vector<kvhost::ListedPin> listed, std::vector<int32_t> bound = {PIN_AUDIO_IN, PIN_AUDIO_OUT},
             const char16_t* id = u"Probe2")
        : host(std::make_shared<kvhost::HostWorld>(), 48000.0f, BLOCK, std::move(listed)) {
        void* created = nullptr;
        EXPECT_EQ(0, probeFile().factory()->createModule(id, mp::PART_PROCESSOR, host.asUnknown(), &created));
        plugin = static_cast<mp::IMpPlugin2*>(created);
        EXPECT_EQ(0, plugin->prepare());
        for (const int32_t pin : bound) bind(pin);
    }
    ~RawProbe() { plugin->Release(); }
    void bind(int32_t pin) { EXPECT_EQ(0, plugin->bindBuffer(pin, pin == PIN_AUDIO_IN ? in.data() : out.data())); }
    int32_t check(int32_t* pinIndex) {
        mp::Ref<mp::IMpPinCheck> pins = mp::queryInterface<mp::IMpPinCheck>(plugin, mp::IID_MP_PIN_CHECK);
        EXPECT_TRUE(pins);
        return pins ? pins->checkPins(pinIndex) : -2;
    }
    // The module's processing state, asked under the identifier that offers it.
    int32_t state() {
        mp::Ref<mp::IMpPinCheck> pins = mp::queryInterface<mp::IMpPinCheck>(plugin, mp::IID_MP_PIN_CHECK2);
        int32_t s = -5;
        EXPECT_TRUE(pins);
        EXPECT_EQ(0, pins ? pins->processingState(&s) : -2);
        return s;
    }
    void process(Events& e) {
        std::fill(out.begin(), out.end(), -1.0f);
        host.beginBlock(0, BLOCK);
        plugin->processBlock(BLOCK, e.list());
        host.endBlock();
    }
    // One block that selects routine B (output = Level 0.5) and wakes the module.
    void renderRoutineB() {
        Events e;
        e.value(0, PIN_LEVEL, 0.5f).command(0, COMMAND_ROUTINE_B).command(1, COMMAND_STREAM_ON);
        process(e);
    }
    size_t routineRuns() { return reports(host, REPORT_ROUTINE).size(); }

    kvhost::ProcessorHost host;
    mp::IMpPlugin2* plugin = nullptr;
    std::vector<float> in = std::vector<float>(BLOCK, 0.25f), out = std::vector<float>(BLOCK, -1.0f);
};

TEST(ListedPinCheck, EachKindOfDifferenceNamesItsPinAndRefusesProcessing) {
    const auto without = [](int32_t index) {
        auto l = probeList();
        std::erase_if(l, [index](const auto& p) { return p.id == index; });
        return l;
    };
    const auto with = [](kvhost::ListedPin pin, bool replace) {
        auto l = probeList();
        if (replace) std::erase_if(l, [&pin](const auto& p) { return p.id == pin.id; });
        l.push_back(pin);
        return l;
    };
    auto strangerAndGap = without(PIN_LEVEL);
    strangerAndGap.push_back({40, OUT, mp::DATATYPE_FLOAT});
    struct Case {
        const char* name;
        std::vector<kvhost::ListedPin> listed;
        int32_t result, pin;
    };
    const Case cases[] = {
        {"the description's own list", probeList(), 0, -1},
        {"a registered pin left out", without(PIN_AUDIO_OUT), -1, PIN_AUDIO_OUT},
        {"a pin the module lacks", with({11, IN, mp::DATATYPE_FLOAT}, false), -1, 11},
        {"wrong direction", with({PIN_AUDIO_OUT, IN, mp::DATATYPE_AUDIO}, true), -1, PIN_AUDIO_OUT},
        {"wrong datatype", with({PIN_BLOB, IN, mp::DATATYPE_INT}, true), -1, PIN_BLOB},
        {"audio listed as a control value", with({PIN_AUDIO_IN, IN, mp::DATATYPE_FLOAT}, true), -1, PIN_AUDIO_IN},
        {"a pin listed twice", with({PIN_LEVEL, IN, mp::DATATYPE_FLOAT}, false), -1, PIN_LEVEL},
        {"a listed stranger comes before an unlisted pin", strangerAndGap, -1, 40},
        {"an empty list", {}, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawProbe probe(c.listed);
        int32_t pin = 1234;
        EXPECT_EQ(c.result, probe.check(&pin));
        EXPECT_EQ(c.pin, pin);
        EXPECT_EQ(0, probe.host.openIterators()) << "the check releases the host's iterator";
        EXPECT_EQ(c.result == 0 ? mp::PROCESSING_ON : mp::PROCESSING_REFUSED_PINS, probe.state());
        probe.renderRoutineB();
        if (c.result == 0) {
            EXPECT_EQ(std::vector<float>(BLOCK, 0.5f), probe.out);
        } else {
            EXPECT_EQ(std::vector<float>(BLOCK, 0.0f), probe.out) << "a refused module writes silence";
            EXPECT_EQ(0u, probe.routineRuns());
            EXPECT_TRUE(probe.host.callsOf(kvhost::CallKind::PinValue).empty()) << "and sends nothing";
        }
    }
    RawProbe probe(without(PIN_LEVEL));
    EXPECT_EQ(-1, probe.check(nullptr)) << "the index is optional";
}

// A pin registered under an index another pin holds, in prepare (where no
// registration check runs), fails the check at that index whatever the list
// says, even one made from the pins the module ended up with. Unchecked, only
// the first pin at the index receives its events.
TEST(ListedPinCheck, APinRegisteredUnderATakenIndexFailsTheCheck) {
    auto listed = probeList();
    listed.push_back({PIN_HANDLED, IN, mp::DATATYPE_FLOAT});
    const std::vector<int32_t> bound = {PIN_AUDIO_IN, PIN_AUDIO_OUT};
    {
        RawProbe unchecked(listed, bound, u"ProbeDuplicateInPrepare");
        Events e;
        e.value(1, PIN_HANDLED, 5.0f);
        unchecked.process(e);
        EXPECT_EQ((std::vector<ProbeRecord>{{PIN_HANDLED, 0, 1}}), reports(unchecked.host, REPORT_HANDLER));
    }
    RawProbe probe(listed, bound, u"ProbeDuplicateInPrepare");
    int32_t pin = 1234;
    EXPECT_EQ(-1, probe.check(&pin));
    EXPECT_EQ(PIN_HANDLED, pin);
    EXPECT_EQ(mp::PROCESSING_REFUSED_PINS, probe.state());
    probe.renderRoutineB();
    EXPECT_EQ(std::vector<float>(BLOCK, 0.0f), probe.out) << "a refused module writes silence";
    try {
        create(u"ProbeDuplicateInPrepare");
        ADD_FAILURE() << "the host layer ran a module with two pins under one index";
    } catch (const kvhost::HostError& e) {
        EXPECT_STREQ("module \"ProbeDuplicateInPrepare\", pin 20: its description does not match the module", e.what());
    }
}

TEST(ListedPinCheck, NoRoutineRunsWhileAnAudioPinHasNoBuffer) {
    RawProbe probe(probeList(), {PIN_AUDIO_OUT});  // the input is never bound
    probe.renderRoutineB();
    EXPECT_EQ(0u, probe.routineRuns());
    EXPECT_EQ(std::vector<float>(BLOCK, 0.0f), probe.out) << "bound outputs get silence";
    probe.bind(PIN_AUDIO_IN);
    probe.renderRoutineB();
    const size_t runs = probe.routineRuns();
    EXPECT_GT(runs, 0u);
    EXPECT_EQ(std::vector<float>(BLOCK, 0.5f), probe.out);
    // A buffer taken away again (a null bind) stops the routines again.
    EXPECT_EQ(0, probe.plugin->bindBuffer(PIN_AUDIO_IN, nullptr));
    probe.renderRoutineB();
    EXPECT_EQ(runs, probe.routineRuns());
    EXPECT_EQ(std::vector<float>(BLOCK, 0.0f), probe.out);
}

}  // namespace
