// The block core applies and finishes the events of the framework's own pin
// classes inline; these tests hold that path to the pins' virtual applyEvent
// and finishEvent, which classes derived from those pins keep using.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <type_traits>
#include <vector>

#include "framework/processor/ModuleKit.h"

using kit::BlobInPin;
using kit::BoolInPin;
using kit::FloatInPin;
using kit::IntInPin;
using kit::ListInPin;

namespace {

// A pin class derived from Base: events reach it through its overrides, which
// count the calls and then do what the base class does.
template <typename Base>
class Overriding : public Base {
public:
    void applyEvent(const mp::MpTimedEvent* e) override {
        ++applied;
        Base::applyEvent(e);
    }
    void finishEvent(const mp::MpTimedEvent* e) override {
        ++finished;
        Base::finishEvent(e);
    }
    int applied = 0, finished = 0;
};

// Overrides only the byte assignment: the value it stores is marked.
class MarkingFloat : public FloatInPin {
public:
    void assignBytes(int32_t size, const void* data) override {
        FloatInPin::assignBytes(size, data);
        value += 1000.0f;
    }
};

// The bytes of a pin's value and its flag, as pinsUpdated sees them.
struct Seen {
    uint32_t bits = 0;
    bool flag = false;
    bool streaming = false;
    bool operator==(const Seen&) const = default;
};

template <typename Pin>
Seen seen(const Pin& pin) {
    Seen s;
    if constexpr (std::is_base_of_v<AudioInPin, Pin>) {
        s.flag = pin.streamingUpdated;
        s.streaming = pin.streaming;
    } else {
        std::memcpy(&s.bits, &pin.value, sizeof(pin.value));
        s.flag = pin.updated;
    }
    return s;
}

// Pairs at indices 2k (the framework's class) and 2k + 1 (a derived class).
// The handler records the state of its event's pin; pinsUpdated that of all.
class Pairs : public MpBase2 {
public:
    explicit Pairs(bool handlers = true) {
        const auto handler = handlers ? static_cast<PinHandler>(&Pairs::onEvent) : nullptr;
        MpPinBase* const all[] = {&f, &fd, &i, &id, &l, &ld, &b, &bd, &a, &ad, &m, &out};
        for (MpPinBase* pin : all) registerPin(pin, handler);
        // The framework runs a module only with every audio pin bound.
        for (const auto& [index, pin] : pins)
            if (pin->datatype() == mp::DATATYPE_AUDIO) bindBuffer(index, scratch.data());
    }
    void pinsUpdated() override { record(); }
    std::vector<Seen> row() const {
        return {seen(f), seen(fd), seen(i), seen(id), seen(l), seen(ld), seen(b), seen(bd), seen(a), seen(ad)};
    }
    void record() { pairs.push_back(row()); }
    void onEvent(const mp::MpTimedEvent* e) {
        if (e->pinIndex < 10) handled.push_back(row()[static_cast<size_t>(e->pinIndex)]);
    }

    FloatInPin f;
    Overriding<FloatInPin> fd;
    IntInPin i;
    Overriding<IntInPin> id;
    ListInPin l;
    Overriding<ListInPin> ld;
    BoolInPin b;
    Overriding<BoolInPin> bd;
    AudioInPin a;
    Overriding<AudioInPin> ad;
    MarkingFloat m;
    AudioOutPin out;
    std::vector<float> scratch = std::vector<float>(256);  // every audio pin's buffer; the routine touches none
    std::vector<std::vector<Seen>> pairs;                  // one row per pinsUpdated
    std::vector<Seen> handled;                             // one per event, in event order
};

// Each pair of consecutive handler records (the event to pin 2k, then the
// same event to pin 2k + 1, or the reverse) agrees, and so does the state
// after the block; with both events of a pair in one batch (rows), so does
// every pin pair at every pinsUpdated.
void expectPairsEqual(Pairs& module, bool rows) {
    ASSERT_EQ(0u, module.handled.size() % 2);
    for (size_t k = 0; k < module.handled.size(); k += 2)
        EXPECT_EQ(module.handled[k], module.handled[k + 1]) << "event " << k;
    if (!rows) module.pairs.clear();
    module.record();
    for (const auto& row : module.pairs)
        for (size_t k = 0; k + 1 < row.size(); k += 2) EXPECT_EQ(row[k], row[k + 1]) << "pin pair " << k / 2;
}

mp::MpTimedEvent event(int32_t time, int32_t kind, int32_t pin, int32_t size, const void* data,
                       const uint8_t (&inlineBytes)[8]) {
    mp::MpTimedEvent e{};
    e.time = time, e.kind = kind, e.pinIndex = pin, e.size = size, e.data = data;
    std::memcpy(e.inlineData, inlineBytes, 8);
    return e;
}

void link(std::vector<mp::MpTimedEvent>& list) {
    for (size_t k = 0; k < list.size(); ++k) list[k].next = k + 1 < list.size() ? &list[k + 1] : nullptr;
}

TEST(PinEventPath, InlinePathMatchesTheVirtualOneForEveryEventShape) {
    const uint8_t pattern[8] = {0x01, 0x00, 0x80, 0x7F, 0xAA, 0x55, 0x00, 0xC0};
    const uint8_t zeros[8] = {};
    const uint8_t bytes[16] = {0x00, 0x00, 0xC0, 0x7F, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    struct Shape {
        int32_t kind, size;
        const void* data;
        const uint8_t* inlineBytes;
    };
    const Shape shapes[] = {
        {mp::EVENT_PIN_VALUE, 4, nullptr, pattern},  {mp::EVENT_PIN_VALUE, 8, nullptr, pattern},
        {mp::EVENT_PIN_VALUE, 9, nullptr, pattern},  {mp::EVENT_PIN_VALUE, 12, nullptr, pattern},
        {mp::EVENT_PIN_VALUE, 1, nullptr, zeros},    {mp::EVENT_PIN_VALUE, 1, nullptr, pattern},
        {mp::EVENT_PIN_VALUE, 2, nullptr, pattern},  {mp::EVENT_PIN_VALUE, 3, nullptr, pattern},
        {mp::EVENT_PIN_VALUE, 0, nullptr, pattern},  {mp::EVENT_PIN_VALUE, -4, nullptr, pattern},
        {mp::EVENT_PIN_VALUE, 16, bytes, zeros},     {mp::EVENT_PIN_VALUE, 2, bytes, zeros},
        {mp::EVENT_PIN_VALUE, 4, bytes, zeros},      {mp::EVENT_PIN_VALUE, 4, nullptr, zeros},
        {mp::EVENT_STREAM_START, 0, nullptr, zeros}, {mp::EVENT_STREAM_STOP, 0, nullptr, zeros},
        {mp::EVENT_STREAM_STOP, 0, nullptr, zeros},  {mp::EVENT_MIDI, 3, nullptr, pattern},
        {mp::EVENT_STREAM_START, 0, nullptr, zeros}, {mp::EVENT_PIN_VALUE, INT32_MIN, nullptr, pattern},
    };
    // Each shape to every pair, alone at its time (one-event batches) and
    // with the whole row at one time (a batch).
    for (const bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "batches" : "single events");
        Pairs module;
        std::vector<mp::MpTimedEvent> list;
        int32_t time = 0;
        for (const Shape& s : shapes) {
            uint8_t inlineBytes[8];
            std::memcpy(inlineBytes, s.inlineBytes, 8);
            for (int32_t pair = 0; pair < 5; ++pair)
                for (int32_t pin : {2 * pair, 2 * pair + 1}) {
                    list.push_back(event(time, s.kind, pin, s.size, s.data, inlineBytes));
                    if (!batched) ++time;
                }
            if (batched) ++time;
        }
        link(list);
        module.processBlock(time + 1, list.data());
        EXPECT_EQ(list.size(), module.handled.size());
        expectPairsEqual(module, batched);
        EXPECT_EQ(module.fd.applied, static_cast<int>(std::size(shapes))) << "derived pins keep their overrides";
        EXPECT_EQ(module.ad.finished, static_cast<int>(std::size(shapes)));
    }
}

// Random values, sizes and kinds, the batch sizes changing, sent to the
// framework's pins of one module and to the derived pins of another: a long
// sweep (KV_PIN_SWEEP_BLOCKS blocks, 200 by default), with handlers on every
// pin and without any (batches that need no handler pass).
TEST(PinEventPath, RandomEventsLeaveBothPathsInTheSameState) {
    const char* env = std::getenv("KV_PIN_SWEEP_BLOCKS");
    const int blocks = env != nullptr ? std::atoi(env) : 200;
    std::mt19937 rng(20261217u);
    const int32_t kinds[] = {mp::EVENT_PIN_VALUE,    mp::EVENT_PIN_VALUE,   mp::EVENT_PIN_VALUE,
                             mp::EVENT_STREAM_START, mp::EVENT_STREAM_STOP, mp::EVENT_MIDI};
    const int32_t sizes[] = {-1, 0, 1, 2, 3, 4, 4, 4, 5, 8, 9};
    uint8_t pool[64];
    for (const bool handlers : {true, false}) {
        SCOPED_TRACE(handlers ? "with handlers" : "without handlers");
        Pairs inlined(handlers), derived(handlers);
        for (int block = 0; block < blocks; ++block) {
            std::vector<mp::MpTimedEvent> list;
            int32_t time = 0;
            while (time < 64 && list.size() < 200) {
                uint8_t inlineBytes[8];
                for (uint8_t& x : inlineBytes) x = static_cast<uint8_t>(rng());
                for (uint8_t& x : pool) x = static_cast<uint8_t>(rng());
                const int32_t kind = kinds[rng() % std::size(kinds)];
                const int32_t size = sizes[rng() % std::size(sizes)];
                const void* data = rng() % 4 == 0 ? pool + rng() % 32 : nullptr;
                const int32_t pair = static_cast<int32_t>(rng() % 5);
                list.push_back(event(time, kind, 2 * pair, size, data, inlineBytes));
                time += static_cast<int32_t>(rng() % 3);  // 0: the batch grows
            }
            std::vector<mp::MpTimedEvent> twin = list;
            for (mp::MpTimedEvent& e : twin) ++e.pinIndex;
            link(list);
            link(twin);
            inlined.processBlock(64, list.data());
            derived.processBlock(64, twin.data());
            inlined.record();
            derived.record();
            ASSERT_EQ(inlined.pairs.size(), derived.pairs.size());
            ASSERT_EQ(inlined.handled, derived.handled);
            EXPECT_EQ(handlers ? list.size() : 0u, inlined.handled.size());
            for (size_t r = 0; r < inlined.pairs.size(); ++r)
                for (size_t k = 0; k + 1 < inlined.pairs[r].size(); k += 2)
                    ASSERT_EQ(inlined.pairs[r][k], derived.pairs[r][k + 1]) << "block " << block << " pair " << k / 2;
            for (Pairs* m : {&inlined, &derived}) m->pairs.clear(), m->handled.clear();
        }
    }
}

TEST(PinEventPath, APinThatOverridesOnlyTheAssignmentStillGetsItsOwn) {
    Pairs module;
    const uint8_t two[8] = {0x00, 0x00, 0x00, 0x40};  // 2.0f
    std::vector<mp::MpTimedEvent> list{event(0, mp::EVENT_PIN_VALUE, 10, 4, nullptr, two),
                                       event(1, mp::EVENT_PIN_VALUE, 10, 4, nullptr, two),
                                       event(1, mp::EVENT_PIN_VALUE, 0, 4, nullptr, two)};
    link(list);
    module.processBlock(4, list.data());
    EXPECT_EQ(1002.0f, module.m.value);
    EXPECT_EQ(2.0f, module.f.value);
}

TEST(PinEventPath, OnlyTheExactFrameworkClassesTakeTheInlinePath) {
    Pairs module;
    const struct {
        const MpPinBase* pin;
        PinEventPath path;
    } cases[] = {
        {&module.f, PinEventPath::float32},      {&module.fd, PinEventPath::virtualCalls},
        {&module.i, PinEventPath::int32},        {&module.l, PinEventPath::enum32},
        {&module.b, PinEventPath::bool8},        {&module.bd, PinEventPath::virtualCalls},
        {&module.a, PinEventPath::audioIn},      {&module.ad, PinEventPath::virtualCalls},
        {&module.m, PinEventPath::virtualCalls}, {&module.out, PinEventPath::noEvents},
    };
    for (const auto& c : cases) EXPECT_EQ(c.path, c.pin->eventPath) << "pin " << c.pin->id;
    StringInPin text;
    BlobInPin blob;
    MidiInPin midi;
    module.registerPin(&text);
    module.registerPin(&blob);
    module.registerPin(&midi);
    EXPECT_EQ(PinEventPath::virtualCalls, text.eventPath);
    EXPECT_EQ(PinEventPath::virtualCalls, blob.eventPath);
    EXPECT_EQ(PinEventPath::noEvents, midi.eventPath);
}

}  // namespace
