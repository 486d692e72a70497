/*
 * Tests ProcessorInstance by loading a fake module through a FakeFactory and checking both what
 * the module receives and what the instance outputs. Rig builds the instance from the kPins
 * description, whose pin order matches the Pin enum, and keeps a pointer to the created module.
 * Through that pointer a test can read the module's recorded blocks and events or replace its
 * onProcess. The first block opens with a graph start and the state of every input pin. A value
 * set with a sample time arrives in the block that holds that time, at its offset within the
 * block. Other tests cover audio inputs, sleep, unwritten output samples, the raw and legacy
 * process paths, host call records and refused requests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string_view>

#include "FakeModule.h"
#include "host/HostError.h"
#include "host/ProcessorInstance.h"
#include "tests/support/UntouchedBytes.h"

using namespace kvhost;

namespace {

// Ten pins in Pin enum order; Out and Value are outputs, and only In, Mod and Out run at audio
// rate.
constexpr const char* kPins = R"(<PluginList><Plugin id="Fake"><Audio>
  <Pin name="Gate" direction="in" datatype="bool" default="true"/>
  <Pin name="Level" direction="in" datatype="float" default="0.5"/>
  <Pin name="Count" direction="in" datatype="int"/>
  <Pin name="Name" direction="in" datatype="text" default="hi"/>
  <Pin name="Data" direction="in" datatype="blob"/>
  <Pin name="In" direction="in" datatype="float" rate="audio" default="0.25"/>
  <Pin name="Mod" direction="in" datatype="float" rate="audio"/>
  <Pin name="Out" direction="out" datatype="float" rate="audio"/>
  <Pin name="Mode" direction="in" datatype="enum" default="2"/>
  <Pin name="Value" direction="out" datatype="float"/>
</Audio></Plugin></PluginList>)";

enum Pin { Gate, Level, Count, Name, Data, In, Mod, Out, Mode, Value };

// Reads a T from the front of the bytes, leaving the rest zero when fewer than sizeof(T) bytes are
// present, so a short payload reads as a small value rather than running past the end.
template <typename T>
T as(const std::vector<uint8_t>& bytes) {
    T v{};
    std::memcpy(&v, bytes.data(), std::min(sizeof v, bytes.size()));
    return v;
}

struct Rig {
    fake::FakeFactory factory;
    fake::FakeModule* module = nullptr;
    bool destroyed = false;
    std::unique_ptr<ProcessorInstance> instance;

    explicit Rig(InstanceOptions options = {}, const char* xml = kPins) {
        // The creator runs when the instance asks the factory for "Fake". It keeps the module
        // pointer and points the module's destroyed flag at the rig, so a test can see when the
        // instance deletes the module.
        factory.creators[u"Fake"] = [this] {
            module = new fake::FakeModule({Gate, Level, Count, Name, Data, In, Mod, Out, Mode, Value});
            module->destroyed = &destroyed;
            return static_cast<mp::IMpPlugin*>(module);
        };
        instance = std::make_unique<ProcessorInstance>(&factory, parseDescriptions(xml)[0], options);
    }
    // at() throws for a block never processed, so a test fails instead of reading out of range.
    const std::vector<fake::SeenEvent>& events(size_t block) { return module->blocks.at(block).events; }
};

InstanceOptions blockOf(int32_t size) {
    InstanceOptions o;
    o.blockSize = size;
    return o;
}

}  // namespace

TEST(ProcessorInstance, CreatesPreparesOnceAndBindsPersistentBuffers) {
    Rig rig(blockOf(16));
    auto& m = *rig.module;
    EXPECT_EQ(m.attachCalls, 1);
    EXPECT_EQ(m.prepareCalls, 1);
    ASSERT_NE(m.host, nullptr);
    ASSERT_NE(m.extra, nullptr);
    // Two references are held, matching the two host pointers the module received.
    EXPECT_EQ(rig.instance->host().refCount(), 2);
    // Only the three audio-rate pins get sample buffers.
    EXPECT_EQ(m.buffers.size(), 3u);  // In, Mod, Out
    EXPECT_EQ(m.buffers.at(Out), rig.instance->buffer(Out).data());
    // 48 samples are three blocks of 16, yet prepare is not repeated and the buffer addresses stay
    // the same.
    rig.instance->render(48);
    EXPECT_EQ(m.prepareCalls, 1);
    EXPECT_EQ(m.buffers.at(In), rig.instance->buffer(In).data());
    EXPECT_EQ(rig.instance->buffer(In).size(), 16u);
    rig.instance.reset();
    EXPECT_TRUE(rig.destroyed);
}

TEST(ProcessorInstance, FirstBlockStartsWithGraphStartAndEveryInputState) {
    Rig rig(blockOf(16));
    rig.instance->setFloat(Level, 0.75f);  // replaces the default in the initial values
    rig.instance->setAudioSignal(Mod, std::vector<float>(40, 0.5f));
    rig.instance->renderBlock();
    const auto& e = rig.events(0);
    // The graph start plus one event for each of the eight input pins; the outputs Out and Value
    // get none.
    ASSERT_EQ(e.size(), 9u);
    for (const auto& ev : e) EXPECT_EQ(ev.time, 0);
    EXPECT_EQ(e[0].kind, mp::EVENT_GRAPH_START);
    // Inputs in pin order with their payload sizes: a bool takes 1 byte, float, int and enum take
    // 4 each, and the text "hi" takes two UTF-16 units. The blob is empty, In gets a stop because
    // it holds a constant, and Mod gets a start because it plays a signal.
    struct Expected {
        int32_t kind, pin, size;
    } expected[] = {{mp::EVENT_PIN_VALUE, Gate, 1},   {mp::EVENT_PIN_VALUE, Level, 4}, {mp::EVENT_PIN_VALUE, Count, 4},
                    {mp::EVENT_PIN_VALUE, Name, 4},   {mp::EVENT_PIN_VALUE, Data, 0},  {mp::EVENT_STREAM_STOP, In, 0},
                    {mp::EVENT_STREAM_START, Mod, 0}, {mp::EVENT_PIN_VALUE, Mode, 4}};
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(e[i + 1].kind, expected[i].kind) << i;
        EXPECT_EQ(e[i + 1].pin, expected[i].pin) << i;
        EXPECT_EQ(e[i + 1].size, expected[i].size) << i;
        EXPECT_FALSE(e[i + 1].viaPointer);
    }
    EXPECT_EQ(e[1].bytes, std::vector<uint8_t>{1});
    EXPECT_EQ(as<float>(e[2].bytes), 0.75f);
    // Count has no default, so it starts at 0.
    EXPECT_EQ(as<int32_t>(e[3].bytes), 0);
    EXPECT_EQ(e[4].bytes, (std::vector<uint8_t>{'h', 0, 'i', 0}));
    EXPECT_EQ(as<int32_t>(e[8].bytes), 2);
    // The In default of 0.25 fills the whole block.
    EXPECT_EQ(rig.instance->buffer(In)[15], 0.25f);
    EXPECT_EQ(rig.instance->buffer(Mod)[0], 0.5f);
    rig.instance->renderBlock();
    EXPECT_TRUE(rig.events(1).empty());  // nothing changed: no events
}

TEST(ProcessorInstance, ScheduledValuesArriveInTheirBlockInTimeOrder) {
    Rig rig(blockOf(16));
    auto& in = *rig.instance;
    // With 16-sample blocks, time 33 falls in block 2 at offset 1.
    in.setText(Name, u"longer text", 33);  // 22 bytes: by pointer
    in.setInt(Count, 7, 20);
    in.setBool(Gate, false, 16);
    in.setFloat(Level, 1.0f, 20);                                       // same time as Count: kept after it
    in.setRaw(Gate, std::vector<uint8_t>{2, 0, 0, 0, 0, 0, 0, 0}, 21);  // exactly 8 bytes: inline
    in.render(48);

    const auto& b1 = rig.events(1);
    // Block 1 gets the four values timed 16 to 21, ordered by time, with equal times kept in the
    // order they were set.
    ASSERT_EQ(b1.size(), 4u);
    EXPECT_EQ(b1[0].pin, Gate);
    EXPECT_EQ(b1[0].time, 0);
    EXPECT_EQ(b1[1].pin, Count);
    EXPECT_EQ(b1[1].time, 4);
    EXPECT_EQ(as<int32_t>(b1[1].bytes), 7);
    EXPECT_EQ(b1[2].pin, Level);
    EXPECT_EQ(b1[2].time, 4);
    EXPECT_EQ(b1[3].time, 5);
    // Eight bytes is the largest payload sent inline; the 22-byte text below goes by pointer.
    EXPECT_EQ(b1[3].size, 8);
    EXPECT_FALSE(b1[3].viaPointer);

    const auto& b2 = rig.events(2);
    ASSERT_EQ(b2.size(), 1u);
    EXPECT_EQ(b2[0].time, 1);
    EXPECT_EQ(b2[0].size, 22);
    EXPECT_TRUE(b2[0].viaPointer);
    std::u16string text(11, u' ');
    std::memcpy(text.data(), b2[0].bytes.data(), 22);
    EXPECT_EQ(text, u"longer text");

    // A time already rendered counts as the start of the next block.
    in.setInt(Count, 9, 3);
    in.renderBlock();
    ASSERT_EQ(rig.events(3).size(), 1u);
    EXPECT_EQ(rig.events(3)[0].time, 0);
}

TEST(ProcessorInstance, AudioInputsHoldConstantsAndPlaySignals) {
    Rig rig(blockOf(16));
    auto& in = *rig.instance;
    std::vector<float> ramp(20);
    for (int i = 0; i < 20; ++i) ramp[i] = static_cast<float>(i + 1);
    in.setAudioConstant(In, 2.0f, 10);
    // The 20-sample ramp starts at sample 8, so samples 8 to 15 get the values 1 to 8 and the rest
    // runs into the next block.
    in.setAudioSignal(Mod, ramp, 8);
    in.renderBlock();
    // buffer() views the persistent buffer, so input and mod show later blocks after further
    // renders.
    auto input = in.buffer(In);
    EXPECT_EQ(input[9], 0.25f);
    EXPECT_EQ(input[10], 2.0f);
    auto mod = in.buffer(Mod);
    // Mod has no default, so it is 0 until its signal starts.
    EXPECT_EQ(mod[7], 0.0f);
    EXPECT_EQ(mod[8], 1.0f);
    EXPECT_EQ(mod[15], 8.0f);
    const auto& b0 = rig.events(0);
    ASSERT_EQ(b0.size(), 11u);  // 9 initial + 2 changes
    // Both changes follow the initial events in time order: Mod starts at 8, and In stops
    // streaming at 10 as it becomes constant.
    EXPECT_EQ(b0[9].kind, mp::EVENT_STREAM_START);
    EXPECT_EQ(b0[9].time, 8);
    EXPECT_EQ(b0[10].kind, mp::EVENT_STREAM_STOP);
    EXPECT_EQ(b0[10].pin, In);
    EXPECT_EQ(b0[10].time, 10);

    in.renderBlock();  // the signal runs out at sample 28 (offset 12)
    // Offset 11 is sample 27, which carries the ramp's last value of 20; after that Mod falls back
    // to 0.
    EXPECT_EQ(mod[11], 20.0f);
    EXPECT_EQ(mod[12], 0.0f);
    EXPECT_EQ(input[0], 2.0f);
    ASSERT_EQ(rig.events(1).size(), 1u);
    EXPECT_EQ(rig.events(1)[0].kind, mp::EVENT_STREAM_STOP);
    EXPECT_EQ(rig.events(1)[0].time, 12);

    // A signal replaced before it runs out sends no stop of its own.
    in.setAudioSignal(Mod, std::vector<float>(10, 3.0f), 34);
    in.setAudioConstant(Mod, 4.0f, 38);
    in.render(32);
    // Block 2 gets the start at 34 and the stop for the constant at 38. Block 3 gets nothing,
    // since no stop is sent at 44.
    EXPECT_EQ(rig.events(2).size(), 2u);
    EXPECT_TRUE(rig.events(3).empty());
    EXPECT_EQ(mod[15], 4.0f);
}

TEST(ProcessorInstance, SleepingModuleOutputsHoldTheLastSampleUntilAnEvent) {
    Rig rig(blockOf(16));
    int requestAt = -1;
    // In block requestAt the module writes only 5 samples and asks to sleep; otherwise it fills
    // the block. Each sample is 100 times the number of blocks seen, plus its offset.
    rig.module->onProcess = [&](fake::FakeModule& m, int32_t count, const mp::MpTimedEvent*) {
        float* out = m.buffers.at(Out);
        const int written = m.blocks.size() - 1 == static_cast<size_t>(requestAt) ? 5 : count;
        for (int i = 0; i < written; ++i) out[i] = static_cast<float>(m.blocks.size() * 100 + i);
        if (written < count) m.host->requestSleep();
    };
    requestAt = 1;
    auto& in = *rig.instance;
    // Time 67 is offset 3 of block 4, so this value wakes the module there.
    in.setBool(Gate, false, 4 * 16 + 3);
    in.render(6 * 16);

    EXPECT_EQ(in.processCalls(), 4);  // blocks 0, 1, 4, 5
    const auto& out = in.output(Out);
    // Block 1 is the second process call, so its samples are 200 plus their offset. 204 is the
    // last one written, and it is held through blocks 2 and 3 while the module sleeps.
    EXPECT_EQ(out[16 + 4], 204.0f);
    for (int i = 16 + 5; i < 4 * 16; ++i) ASSERT_EQ(out[i], 204.0f) << i;
    EXPECT_EQ(out[4 * 16], 300.0f);  // woken by the value at block 4
    // Samples left unwritten under a sleep request are not counted.
    EXPECT_EQ(in.unwrittenSamples(), 0);
    EXPECT_FALSE(in.asleep());

    InstanceOptions keepCalling = blockOf(16);
    // With this option the module is called every block even after it asks to sleep.
    keepCalling.processWhileAsleep = true;
    Rig awake(keepCalling);
    awake.module->onProcess = [](fake::FakeModule& m, int32_t, const mp::MpTimedEvent*) {
        m.buffers.at(Out)[0] = 1.0f;
        m.host->requestSleep();
    };
    awake.instance->render(4 * 16);
    EXPECT_EQ(awake.instance->processCalls(), 4);
    EXPECT_TRUE(awake.instance->asleep());
    // Only offset 0 is written in each block, so sample 63 shows the held value 1.0.
    EXPECT_EQ(awake.instance->output(Out)[63], 1.0f);
}

TEST(ProcessorInstance, SamplesLeftUnwrittenWithoutSleepAreCounted) {
    Rig rig(blockOf(8));
    rig.module->onProcess = [](fake::FakeModule& m, int32_t, const mp::MpTimedEvent*) {
        m.buffers.at(Out)[2] = 3.0f;  // only one sample written
    };
    rig.instance->renderBlock();
    // One of eight samples is written, and the other seven are counted because no sleep was
    // requested.
    EXPECT_EQ(rig.instance->unwrittenSamples(), 7);
    const auto& out = rig.instance->output(Out);
    // Samples before the first write become 0, and those after it repeat the 3.
    EXPECT_EQ(out, (std::vector<float>{0, 0, 3, 3, 3, 3, 3, 3}));  // held, never the sentinel
}

TEST(ProcessorInstance, RawPathDeliversTheListAsBuilt) {
    Rig rig(blockOf(16));
    // A hand-built linked list with unsorted times, one of them at 40, beyond both the count and
    // the block.
    mp::MpTimedEvent events[3] = {};
    events[0] = {9, mp::EVENT_PIN_VALUE, Count, 4, {}, nullptr, &events[1]};
    events[1] = {2, mp::EVENT_STREAM_START, In, 0, {}, nullptr, &events[2]};
    events[2] = {40, mp::EVENT_PIN_VALUE, Level, 4, {}, nullptr, nullptr};
    rig.module->onProcess = [](fake::FakeModule& m, int32_t count, const mp::MpTimedEvent*) {
        for (int i = 0; i < count; ++i) m.buffers.at(Out)[i] = 1.0f;
    };
    // processRaw hands over this list and a count of 10 without sorting it, filtering it or adding
    // the initial events.
    rig.instance->processRaw(10, events);
    const auto& seen = rig.events(0);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].time, 9);
    EXPECT_EQ(seen[1].time, 2);
    EXPECT_EQ(seen[2].time, 40);
    ASSERT_EQ(rig.module->blocks.size(), 1u);
    EXPECT_EQ(rig.module->blocks[0].count, 10);
    auto out = rig.instance->buffer(Out);
    EXPECT_EQ(out[9], 1.0f);
    // Samples past the count keep the sentinel the buffer was filled with, because processRaw does
    // no holding.
    for (int i = 10; i < 16; ++i) EXPECT_TRUE(ProcessorInstance::isSentinel(out[i])) << i;
    // A count above the 16-sample block is refused.
    EXPECT_THROW(rig.instance->processRaw(17, nullptr), HostError);
}

TEST(ProcessorInstance, LegacySwitchDrivesProcessBlockLegacy) {
    InstanceOptions legacy = blockOf(8);
    legacy.legacyProcess = true;
    Rig rig(legacy);
    // Two blocks of 8 go through the legacy call, which still starts with a graph start.
    rig.instance->render(16);
    ASSERT_EQ(rig.module->blocks.size(), 2u);
    EXPECT_TRUE(rig.module->blocks[0].legacy);
    ASSERT_FALSE(rig.module->blocks[0].events.empty());
    EXPECT_EQ(rig.module->blocks[0].events[0].kind, mp::EVENT_GRAPH_START);
    Rig modern(blockOf(8));
    modern.instance->renderBlock();
    ASSERT_EQ(modern.module->blocks.size(), 1u);
    EXPECT_FALSE(modern.module->blocks[0].legacy);
}

TEST(ProcessorInstance, RecordsModuleCallsWithBlockNumbers) {
    Rig rig(blockOf(16));
    rig.module->onProcess = [](fake::FakeModule& m, int32_t count, const mp::MpTimedEvent*) {
        const float v = 0.5f;
        // In each block the module reports Value at offset 3 and a streaming change at the block
        // end.
        m.host->pushPinValue(3, Value, 4, &v);
        m.host->pushPinStreaming(count, Out, false);
        for (int i = 0; i < count; ++i) m.buffers.at(Out)[i] = 0.0f;
    };
    rig.instance->render(32);
    // Two blocks of 16 give two PinValue records, and the second is numbered block 1.
    const auto values = rig.instance->host().callsOf(CallKind::PinValue);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[1].block, 1);
    EXPECT_EQ(values[1].position, 3);
    EXPECT_TRUE(values[1].inBlock);
    const auto streaming = rig.instance->host().callsOf(CallKind::PinStreaming);
    ASSERT_EQ(streaming.size(), 2u);
    EXPECT_TRUE(streaming[0].accepted);  // the block end is accepted
}

TEST(ProcessorInstance, BadRequestsGiveClearErrors) {
    Rig rig(blockOf(16));
    auto& in = *rig.instance;
    // A pin is found by its name or by its index written as decimal text; "42" is past the ten
    // pins.
    EXPECT_EQ(in.pinIndex("Level"), Level);
    EXPECT_EQ(in.pinIndex("8"), Mode);
    EXPECT_THROW(in.pinIndex("Nope"), HostError);
    EXPECT_THROW(in.pinIndex("42"), HostError);
    // Setters check the pin's data type, direction and rate: Gate is a bool, Out is an output, and
    // Level is not audio-rate.
    EXPECT_THROW(in.setFloat(Gate, 1.0f), HostError);
    EXPECT_THROW(in.setBool(Out, true), HostError);
    EXPECT_THROW(in.setAudioConstant(Level, 1.0f), HostError);
    EXPECT_THROW(in.setValueText(Count, "1.5"), HostError);
    // A block longer than the configured 16 samples is refused.
    EXPECT_THROW(in.renderBlock(17), HostError);
    // Text is parsed by pin type: "off" for a bool, a decimal number for an audio constant, and
    // hex digit pairs for a blob.
    in.setValueText(Gate, "off", 0);
    in.setValueText(In, "-2.5", 0);
    in.setValueText(Data, "00ff10", 0);
    in.renderBlock();
    ASSERT_GE(rig.events(0).size(), 6u);
    // After the graph start, event 1 is Gate and event 5 is Data.
    EXPECT_EQ(rig.events(0)[1].bytes, std::vector<uint8_t>{0});
    EXPECT_EQ(rig.events(0)[5].bytes, (std::vector<uint8_t>{0x00, 0xff, 0x10}));
    EXPECT_EQ(in.buffer(In)[0], -2.5f);

    fake::FakeFactory empty;
    try {
        // The factory has no creator for "Fake", so construction throws with an error naming the
        // missing id.
        ProcessorInstance missing(&empty, parseDescriptions(kPins)[0]);
        ADD_FAILURE();
    } catch (const HostError& e) {
        EXPECT_NE(std::string(e.what()).find("\"Fake\" is not in this module file"), std::string::npos);
    }
}

// A pin value's size travels as a signed 32-bit count: a value of 2^31 bytes
// is refused before it is copied, never cut to a smaller size, and nothing of
// it reaches the module.
TEST(ProcessorInstance, RefusesAValueOf2To31Bytes) {
    // 2^31 bytes is one more than the largest signed 32-bit size; as text, 2^30 UTF-16 units reach
    // the same byte count.
    const kvtest::UntouchedBytes huge(size_t{1} << 31);
    ASSERT_TRUE(huge.mapped());
    const auto text = std::u16string_view(reinterpret_cast<const char16_t*>(huge.bytes().data()), size_t{1} << 30);
    Rig rig;
    ProcessorInstance& in = *rig.instance;
    // One call for each way a value is copied in: a blob, raw bytes without and with a time, and
    // text.
    const std::function<void()> sets[] = {
        [&] { in.setBlob(Data, huge.bytes()); },
        [&] { in.setRaw(Data, huge.bytes()); },
        [&] { in.setRaw(Count, huge.bytes(), 5); },
        [&] { in.setText(Name, text); },
    };
    for (const auto& set : sets) {
        try {
            set();
            ADD_FAILURE() << "accepted";
        } catch (const HostError& e) {
            EXPECT_NE(std::string(e.what()).find("2147483648 bytes; a pin value holds at most 2147483647"),
                      std::string::npos)
                << e.what();
        }
    }
    // Only values of at most 4 bytes may reach the module in the first two blocks, so no part of a
    // refused value got through.
    in.render(128);
    for (size_t block = 0; block < 2; ++block)
        for (const auto& event : rig.events(block)) EXPECT_LE(event.size, 4) << "pin " << event.pin;
}
