// Processor pins: byte rules of each value type, handlers, duplicate and
// automatic indices, sends at graph start, assignAndSend, MIDI routing and
// the two editor-message operations.
#include <cmath>
#include <limits>

#include "tests/framework/processor/ProbeFixture.h"

using namespace probe;

namespace {

// The three control values the probe reports under REPORT_VALUES, kept apart so each case can
// compare only the field of the pin it set.
struct Values {
    int32_t switchOn;
    float level;
    int32_t command;
};

// Reads the newest REPORT_VALUES record. Because run clears the call record first, this is the
// record from the latest block. Fields a and c are the switch and command; b holds the level's
// float bits, copied with memcpy rather than converted numerically.
Values lastValues(kvhost::ProcessorHost& host) {
    const auto r = reports(host, REPORT_VALUES);
    EXPECT_FALSE(r.empty());
    // The empty case has already failed the check above; returning zeroed Values keeps back() from
    // being called on an empty vector.
    if (r.empty()) return {};
    Values v{r.back().a, 0.0f, r.back().c};
    std::memcpy(&v.level, &r.back().b, 4);
    return v;
}

// Keeps only the PinValue calls on one output pin, in call order. Since run clears the record,
// these are the sends of the latest block only.
std::vector<kvhost::HostCall> valuesSentOn(kvhost::ProcessorHost& host, int32_t pin) {
    std::vector<kvhost::HostCall> out;
    for (const auto& c : host.callsOf(kvhost::CallKind::PinValue))
        if (c.pin == pin) out.push_back(c);
    return out;
}

// Each test gets a fresh Probe2 instance through the host layer, so pin values never carry over
// between tests. run clears the host's call record before each block of `count` samples, so
// reports and sends come from that block alone.
class Pins : public testing::Test {
protected:
    void SetUp() override { instance = create(u"Probe2"); }
    kvhost::ProcessorHost& host() { return instance->host(); }
    void run(Events& e, int32_t count = 8) {
        host().clearCalls();
        instance->processRaw(count, e.list());
    }
    std::unique_ptr<kvhost::ProcessorInstance> instance;
};

TEST_F(Pins, ControlValuesFollowTheByteRules) {
    struct Case {
        const char* what;
        int32_t pin;
        std::vector<uint8_t> bytes;
        bool byPointer;
        int32_t size;  // as given in the event (may differ from bytes.size())
        Values expected;
    };
    // Eight bytes whose first four are 2.0f and last four 0xFF. A float pin that read past four
    // bytes would not yield exactly 2.0.
    const float two = 2.0f;
    uint8_t twoThenJunk[8];
    std::memcpy(twoThenJunk, &two, 4);
    std::memset(twoThenJunk + 4, 0xFF, 4);
    // The cases run in order on one instance, so the "keeps" cases rely on the case before them.
    // The 0-byte bool stays 1 from the one-byte 7 case, and the -4 size level stays 2.0 from the
    // eight-byte case.
    const Case cases[] = {
        {"bool from int32 2", PIN_SWITCH, {2, 0, 0, 0}, false, 4, {1, 0.0f, 0}},
        {"bool from one byte 0", PIN_SWITCH, {0}, false, 1, {0, 0.0f, 0}},
        {"bool from one byte 7", PIN_SWITCH, {7}, false, 1, {1, 0.0f, 0}},
        {"bool keeps its value given 0 bytes", PIN_SWITCH, {}, false, 0, {1, 0.0f, 0}},
        {"bool from int32 0 by pointer", PIN_SWITCH, {0, 0, 0, 0}, true, 4, {0, 0.0f, 0}},
        {"float takes the first 4 of 8 bytes", PIN_LEVEL, {twoThenJunk, twoThenJunk + 8}, false, 8, {0, 2.0f, 0}},
        {"negative size counts as 0 and keeps the value", PIN_LEVEL, {0xAA, 0xAA, 0xAA, 0xAA}, false, -4, {0, 2.0f, 0}},
        {"int from 4 bytes", PIN_COMMAND, {0x00, 0x01, 0x00, 0x00}, false, 4, {0, 0.0f, 256}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Events e;
        mp::MpTimedEvent ev{};
        // Built by hand because Events::add copies nothing when size is 0 or below. Here the bytes
        // are always placed inline (or pointed to), so the -4 case carries real 0xAA bytes that
        // the module must ignore.
        ev.kind = mp::EVENT_PIN_VALUE, ev.pinIndex = c.pin, ev.size = c.size;
        if (c.byPointer)
            ev.data = c.bytes.data();
        else if (!c.bytes.empty())  // memcpy from an empty vector's null data is undefined
            std::memcpy(ev.inlineData, c.bytes.data(), c.bytes.size());
        e.raw(ev);
        run(e);
        const Values v = lastValues(host());
        // Only the field of the pin this case set is compared; the other fields hold values from
        // earlier cases.
        if (c.pin == PIN_SWITCH) EXPECT_EQ(c.expected.switchOn, v.switchOn);
        if (c.pin == PIN_COMMAND) EXPECT_EQ(c.expected.command, v.command);
        if (c.pin == PIN_LEVEL) EXPECT_EQ(c.expected.level, v.level);
    }
    // Two bytes 01 00 over 2.0f (00 00 00 40) leave 01 00 00 40.
    float expected;
    const uint8_t pattern[4] = {0x01, 0x00, 0x00, 0x40};
    std::memcpy(&expected, pattern, 4);
    Events set;
    // Sets a known full value first, so the two-byte write has a defined base to partly overwrite.
    set.value(0, PIN_LEVEL, 2.0f);
    run(set);
    Events part;
    const uint8_t low[2] = {0x01, 0x00};
    // Two bytes fit in the inline data, so Events::add copies them there with size 2.
    part.add(0, mp::EVENT_PIN_VALUE, PIN_LEVEL, low, 2);
    run(part);
    EXPECT_EQ(expected, lastValues(host()).level);
}

TEST_F(Pins, InlineDataServesUpToEightBytesAndLargerValuesNeedAPointer) {
    // Size 6 without a pointer: taken from the inline bytes ("abc" in UTF-16).
    Events small;
    mp::MpTimedEvent ev{};
    ev.kind = mp::EVENT_PIN_VALUE, ev.pinIndex = PIN_TEXT, ev.size = 6;
    const char16_t abc[3] = {u'a', u'b', u'c'};
    std::memcpy(ev.inlineData, abc, 6);
    small.raw(ev);
    run(small);
    auto sent = valuesSentOn(host(), PIN_TEXT_OUT);
    ASSERT_EQ(1u, sent.size());
    // The echo on PIN_TEXT_OUT begins with an int32 holding the received text's UTF-8 length, as
    // the next test shows. Three ASCII code units give 3.
    EXPECT_EQ(3, *reinterpret_cast<const int32_t*>(host().bytesOf(sent[0]).data()));

    // Size 12 without a pointer: not applied, no updated flag, pinsUpdated still runs.
    Events large;
    // The same event with its inline bytes still in place, but size 12 exceeds the eight inline
    // bytes and no pointer is set.
    ev.size = 12;
    large.raw(ev);
    run(large);
    const auto updates = reports(host(), REPORT_PINS_UPDATED);
    ASSERT_EQ(1u, updates.size());
    // Bit PIN_TEXT of the pinsUpdated report's b field is that pin's updated flag, and it stays
    // clear.
    EXPECT_EQ(0, updates[0].b & (1 << PIN_TEXT));
    EXPECT_TRUE(valuesSentOn(host(), PIN_TEXT_OUT).empty());
}

TEST_F(Pins, TextTakesWholeCodeUnitsAndBlobsTheirBytes) {
    const std::u16string text = u"A\u00e4\u20ac\U0001F3B5";  // 1 + 2 + 3 + 4 UTF-8 bytes
    Events e;
    e.add(0, mp::EVENT_PIN_VALUE, PIN_TEXT, text.data(), 7, true);  // 7 bytes: 3 code units
    run(e);
    auto sent = valuesSentOn(host(), PIN_TEXT_OUT);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(1 + 2 + 3, *reinterpret_cast<const int32_t*>(host().bytesOf(sent[0]).data()));

    Events whole;
    // Five code units (the last character is a surrogate pair) make 10 bytes.
    whole.add(0, mp::EVENT_PIN_VALUE, PIN_TEXT, text.data(), static_cast<int32_t>(text.size() * 2), true);
    run(whole);
    sent = valuesSentOn(host(), PIN_TEXT_OUT);
    ASSERT_EQ(1u, sent.size());
    // 1 + 2 + 3 + 4 = 10: the surrogate pair becomes one 4-byte UTF-8 sequence, not two 3-byte
    // ones.
    EXPECT_EQ(10, *reinterpret_cast<const int32_t*>(host().bytesOf(sent[0]).data()));

    const std::vector<uint8_t> blob = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    Events b;
    // Eleven bytes exceed the inline limit, so they must go by pointer; the blob output echoes
    // them byte for byte.
    b.add(0, mp::EVENT_PIN_VALUE, PIN_BLOB, blob.data(), 11, true);
    run(b);
    sent = valuesSentOn(host(), PIN_BLOB_OUT);
    ASSERT_EQ(1u, sent.size());
    const auto echoed = host().bytesOf(sent[0]);
    EXPECT_EQ(blob, std::vector<uint8_t>(echoed.begin(), echoed.end()));
}

TEST_F(Pins, GraphStartPublishesEveryOutputInIndexOrderAtItsPosition) {
    Events e;
    // A graph-start event at sample 3, with no pin (-1).
    e.add(3, mp::EVENT_GRAPH_START, -1);
    run(e);
    // Both call kinds are collected so the audio output's publication shows up in the same ordered
    // list as the value outputs.
    std::vector<std::pair<int32_t, int32_t>> order;  // (pin, position)
    for (const auto& c : host().calls())
        if (c.kind == kvhost::CallKind::PinValue || c.kind == kvhost::CallKind::PinStreaming)
            order.emplace_back(c.pin, c.position);
    EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{
                  {PIN_AUDIO_OUT, 3}, {PIN_FLOAT_OUT, 3}, {PIN_BLOB_OUT, 3}, {PIN_TEXT_OUT, 3}}),
              order);
    const auto floatOut = valuesSentOn(host(), PIN_FLOAT_OUT);
    ASSERT_EQ(1u, floatOut.size());
    EXPECT_EQ(1.0f, *reinterpret_cast<const float*>(host().bytesOf(floatOut[0]).data())) << "the constructor's value";
    // Graph start alone publishes the outputs without calling pinsUpdated.
    EXPECT_TRUE(reports(host(), REPORT_PINS_UPDATED).empty());
}

TEST_F(Pins, AssignAndSendSendsOnlyChangesAndAlwaysNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Step {
        float level;
        size_t sends;
    };
    // PIN_FLOAT_OUT starts at the constructor's 1.0f. Sending 1.0 first therefore sends nothing,
    // 2.0 sends, a repeated 2.0 sends nothing, and each NaN sends because NaN never compares
    // equal. The final 1.0 differs from NaN and sends.
    const Step steps[] = {{1.0f, 0}, {2.0f, 1}, {2.0f, 0}, {nan, 1}, {nan, 1}, {1.0f, 1}};
    for (const Step& s : steps) {
        Events e;
        // Level set at time 0 and the send command at time 2, so a send made in that batch carries
        // position 2.
        e.value(0, PIN_LEVEL, s.level).command(2, COMMAND_SEND_LEVEL);
        run(e);
        const auto sent = valuesSentOn(host(), PIN_FLOAT_OUT);
        ASSERT_EQ(s.sends, sent.size()) << s.level;
        if (!sent.empty()) EXPECT_EQ(2, sent[0].position) << "sent at the batch time";
        // The command pin keeps its value; clear it so the next step runs it again.
        Events reset;
        reset.command(0, COMMAND_NONE);
        run(reset);
    }
}

TEST(PinRegistration, HandlersAndAutomaticNumbering) {
    auto instance = create(u"ProbeHandler");
    Events e;
    // The PIN_LEVEL value at time 2 must not reach the handler, which is bound to PIN_HANDLED
    // alone.
    e.value(1, PIN_HANDLED, 5.0f).value(2, PIN_LEVEL, 1.0f);
    instance->processRaw(8, e.list());
    EXPECT_EQ((std::vector<ProbeRecord>{{PIN_HANDLED, 0, 1}}), reports(instance->host(), REPORT_HANDLER))
        << "the handler receives its pin's events, and only those";
    EXPECT_EQ(0, instance->bindResult(PIN_AFTER_EXPLICIT)) << "numbered after the explicit index 20";
    float buffer[8];
    // The index after the automatically numbered pin holds no pin, so binding there answers -1.
    EXPECT_EQ(-1, instance->plugin2()->bindBuffer(PIN_AFTER_EXPLICIT + 1, buffer));
}

// Pins at negative and large indices, and gaps between pins, alone in a batch
// and sharing one: the value is applied before the handler runs.
TEST(PinRegistration, PinsAtAnyIndexReceiveTheirEventsAndGapsReceiveNothing) {
    auto instance = create(u"ProbeHandler");
    // Clears what creating the instance recorded, so only this block's reports are counted.
    instance->host().clearCalls();
    // Handler records carry the float value's bits in b; this lambda gives the same bits for the
    // expected list.
    const auto bits = [](float v) {
        int32_t b;
        std::memcpy(&b, &v, 4);
        return b;
    };
    Events e;
    float value = 1.5f;
    int32_t time = 0;
    // Each far pin gets its own time, and so its own batch, with values 1.5, 2.5, 3.5 and so on.
    for (const int32_t pin : FAR_PINS) e.value(time++, pin, value++);
    // One batch of three values at indices with no pin; it reaches no handler but still calls
    // pinsUpdated.
    e.value(time, 15, 9.0f).value(time, 4097, 9.0f).value(time, -8, 9.0f);  // no pin at these
    ++time;
    // Two known pins share one batch; each handler sees its own new value.
    e.value(time, FAR_PINS[3], 10.0f).value(time, FAR_PINS[0], 11.0f);
    instance->processRaw(8, e.list());

    std::vector<ProbeRecord> expected;
    value = 1.5f;
    for (const int32_t pin : FAR_PINS) expected.push_back({pin, bits(value++), 1});
    expected.push_back({FAR_PINS[3], bits(10.0f), 1});
    expected.push_back({FAR_PINS[0], bits(11.0f), 1});
    EXPECT_EQ(expected, reports(instance->host(), REPORT_HANDLER));
    // One batch per far pin, plus the unknown-index batch, plus the shared batch.
    EXPECT_EQ(std::size(FAR_PINS) + 2, reports(instance->host(), REPORT_PINS_UPDATED).size())
        << "every batch of values calls pinsUpdated, known pins or not";

    float buffer[8];
    EXPECT_EQ(0, instance->plugin2()->bindBuffer(PIN_FAR_AUDIO, buffer));
    EXPECT_EQ(0, instance->plugin2()->bindBuffer(FAR_PINS[0], buffer)) << "a control pin accepts and ignores it";
    for (const int32_t none : {15, 1022, 4097, -8})
        EXPECT_EQ(-1, instance->plugin2()->bindBuffer(none, buffer)) << none;
}

TEST(MidiRouting, MidiBytesReachWhicheverOperationTheModuleOverrides) {
    const uint8_t noteOn[3] = {0x90, 60, 100};
    const uint8_t sysex[12] = {0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xF7};
    for (const char16_t* id : {u"Probe2", u"ProbeLegacyMessages"}) {
        auto instance = create(id);
        Events e;
        // The 12-byte SysEx goes by pointer; each MIDI report records the pin, byte count and
        // first byte.
        e.add(0, mp::EVENT_MIDI, PIN_MIDI_IN, noteOn, 3)
            .add(1, mp::EVENT_MIDI, PIN_MIDI_IN, sysex, 12, true)
            .add(2, mp::EVENT_MIDI, PIN_LEVEL, noteOn, 3);  // not a MIDI pin: no handler
        instance->processRaw(8, e.list());
        EXPECT_EQ((std::vector<ProbeRecord>{{PIN_MIDI_IN, 3, 0x90}, {PIN_MIDI_IN, 12, 0xF0}}),
                  reports(instance->host(), REPORT_MIDI));
    }
}

TEST(EditorMessages, EitherOperationReachesTheOverrideAndNeitherLoops) {
    struct Case {
        const char16_t* id;
        int32_t result;
        int32_t receiver;  // 1 current, 2 older, 0 none
    };
    const Case cases[] = {{u"ProbeMessages", 7, 1}, {u"ProbeLegacyMessages", 9, 2}, {u"Probe2", 0, 0}};
    for (const Case& c : cases) {
        auto instance = create(c.id);
        const int32_t payload = 42;
        // Both entry points are called on each module, and each must produce exactly one report; a
        // call forwarded back and forth between the two would break that.
        EXPECT_EQ(c.result, instance->plugin2()->receiveEditorMessage(3, 4, &payload));
        EXPECT_EQ(c.result, instance->plugin()->receiveEditorMessageLegacy(4, 4, &payload));
        const auto r = reports(instance->host(), REPORT_EDITOR_MESSAGE);
        if (c.receiver == 0) {
            EXPECT_TRUE(r.empty());
        } else {
            // Records are {message id, size, receiver}, where the receiver tells whether the
            // current or the older override ran.
            EXPECT_EQ((std::vector<ProbeRecord>{{3, 4, c.receiver}, {4, 4, c.receiver}}), r);
        }
    }
}

}  // namespace
