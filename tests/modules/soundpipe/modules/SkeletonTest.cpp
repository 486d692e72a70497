// What all eleven modules share: creation by ID, release without prepare,
// the routine before the first update, streaming reports on every update,
// a sample rate of 0, and block processing without heap allocations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "framework/processor/MpInterfaces.h"
#include "host/ProcessorHost.h"
#include "tests/modules/soundpipe/modules/PipeFxReference.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TestNoise.h"

using namespace kvtest;
using namespace pfxtest;

namespace {

// Every audio input streams noise for n samples.
void streamAll(kvhost::ProcessorInstance& m, size_t n) {
    uint32_t seed = 1;
    for (const auto& p : m.pins())
        if (p.datatype == mp::DATATYPE_AUDIO && p.direction == mp::DIRECTION_IN)
            m.setAudioSignal(p.id, lcgNoise(n, seed++));
}

std::vector<int32_t> outputsOf(kvhost::ProcessorInstance& m) {
    std::vector<int32_t> out;
    for (const auto& p : m.pins())
        if (p.datatype == mp::DATATYPE_AUDIO && p.direction == mp::DIRECTION_OUT) out.push_back(p.id);
    return out;
}

int32_t firstFloatPin(kvhost::ProcessorInstance& m) {
    for (const auto& p : m.pins())
        if (p.datatype == mp::DATATYPE_FLOAT && p.direction == mp::DIRECTION_IN) return p.id;
    return -1;
}

}  // namespace

TEST(PipeFxModuleSet, EveryModuleIsCreatedByItsIdAndWritesEverySample) {
    for (const auto& id : moduleIds()) {
        SCOPED_TRACE(id);
        auto m = pipeFx().create(id);
        streamAll(*m, 3000);
        m->render(3000);
        EXPECT_EQ(0, m->unwrittenSamples());
        EXPECT_TRUE(m->host().unexpectedCalls().empty());
        for (int32_t out : outputsOf(*m)) {
            ASSERT_EQ(3000u, m->output(out).size());
            bool moving = false;
            for (float v : m->output(out)) moving = moving || v != m->output(out)[0];
            // The delay's 2 s line still holds only zeros.
            EXPECT_EQ(id != "Soundpipe Delay", moving) << "pin " << out;
        }
    }
}

TEST(PipeFxModuleSet, ReleaseWithoutPrepareCreatesAndFreesNothing) {
    for (const auto& id : moduleIds()) {
        SCOPED_TRACE(id);
        kvhost::ProcessorHost host(std::make_shared<kvhost::HostWorld>(), 48000.0f, 64, {});
        void* object = nullptr;
        const std::u16string wide(id.begin(), id.end());
        ASSERT_EQ(0,
                  pipeFx().file().factory()->createModule(wide.c_str(), mp::PART_PROCESSOR, host.asUnknown(), &object));
        ASSERT_NE(nullptr, object);
        EXPECT_EQ(0, static_cast<mp::IMpUnknown*>(object)->Release());
        EXPECT_TRUE(host.callsOf(kvhost::CallKind::SampleRateQuery).empty()) << "prepare never ran";
        EXPECT_EQ(0, host.refCount());
    }
}

TEST(PipeFxModuleSet, ModulesWithoutARoutineInPrepareWriteNothingBeforeTheirFirstUpdate) {
    for (const char* id : {"Soundpipe Delay", "REVERBZITA", "sPshift"}) {
        SCOPED_TRACE(id);
        auto m = pipeFx().create(id);
        m->processRaw(64, nullptr);
        for (int32_t out : outputsOf(*m))
            for (float v : m->buffer(out)) ASSERT_TRUE(kvhost::ProcessorInstance::isSentinel(v));
    }
}

TEST(PipeFxModuleSet, EveryUpdateReportsEachOutputAtItsPosition) {
    // With every input streaming; the Zitarev's StreamingAndSleep pin is false by default,
    // which reports its outputs static.
    for (const auto& id : moduleIds()) {
        SCOPED_TRACE(id);
        auto m = pipeFx().create(id);
        streamAll(*m, 400);
        const int32_t pin = firstFloatPin(*m);
        const float value = m->pin(pin).defaultValue ? std::stof(*m->pin(pin).defaultValue) : 0.0f;
        m->setFloat(pin, value, 100);  // unchanged values still make an update
        m->setFloat(pin, value, 200);
        m->render(300);
        const bool expected = id != "Soundpipe Zitarev";
        for (int32_t out : outputsOf(*m)) {
            const auto reports = streamingReports(*m, out);
            for (int64_t at : {0, 100, 200})
                EXPECT_NE(reports.end(), std::find(reports.begin(), reports.end(), StreamingReport{at, expected}))
                    << "pin " << out << " at " << at;
        }
    }
}

TEST(PipeFxModuleSet, SampleRateZeroNeitherCrashesNorReadsALine) {
    // The host layer refuses a rate of 0; 0.5 Hz gives the library context the
    // same integer rate, 0.
    for (const auto& id : moduleIds()) {
        SCOPED_TRACE(id);
        auto m = pipeFx().create(id, {0.5f, 64});
        streamAll(*m, 2000);
        m->render(3000);
        EXPECT_EQ(0, m->unwrittenSamples());
        if (id == "Soundpipe Delay") {
            for (float v : m->output(m->pinIndex("Out"))) ASSERT_EQ(0.0f, v) << "no line: silence";
        }
    }
    // The line length is the only thing the rate decides that could crash:
    // one sample per second still makes a line of two samples.
    auto m = pipeFx().create("Soundpipe Delay", {1.0f, 4});
    m->setAudioSignal(m->pinIndex("In"), {1.0f, 2.0f, 3.0f});
    m->render(8);
    EXPECT_EQ((std::vector<float>{0, 0, 1, 2, 3, 0, 0, 0}), m->output(m->pinIndex("Out")));
}

TEST(PipeFxModuleSet, ProcessBlockAllocatesNothing) {
    for (const auto& id : moduleIds()) {
        for (bool streaming : {true, false}) {
            SCOPED_TRACE(id + (streaming ? " streaming" : " static"));
            auto m = pipeFx().create(id, {1000.0f, 64});  // short delay line, so its settle test runs too
            if (streaming)
                streamAll(*m, 64 * 80);
            else
                for (const auto& p : m->pins())
                    if (p.datatype == mp::DATATYPE_AUDIO && p.direction == mp::DIRECTION_IN)
                        m->setAudioConstant(p.id, 0.25f);
            const int32_t pin = firstFloatPin(*m);
            for (int64_t at : {100, 700, 1300}) m->setFloat(pin, 0.5f, at);
            EXPECT_EQ(0, kvtest::processBlockAllocations(*m, 72));
        }
    }
}

TEST(PipeFxModuleSet, OutputsFollowInputZeroExceptWhereAModuleSaysOtherwise) {
    struct Case {
        const char* id;
        std::vector<int32_t> streamingInputs;  // the other inputs are static at 0.3
        int32_t output;
        bool expected;
    };
    const Case cases[] = {
        {"Soundpipe Bitcrush", {0}, 3, true},
        {"Soundpipe Bitcrush", {}, 3, false},
        {"Soundpipe Crossfade", {0}, 3, true},
        {"Soundpipe Crossfade", {1}, 3, false},  // input b plays no part
        {"sPshift", {}, 1, true},                // always streaming
        {"Soundpipe Delay", {}, 3, true},        // always streaming
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " " << c.streamingInputs.size());
        auto m = pipeFx().create(c.id);
        for (const auto& p : m->pins()) {
            if (p.datatype != mp::DATATYPE_AUDIO || p.direction != mp::DIRECTION_IN) continue;
            if (std::find(c.streamingInputs.begin(), c.streamingInputs.end(), p.id) != c.streamingInputs.end())
                m->setAudioSignal(p.id, lcgNoise(64 * 8, 1));
            else
                m->setAudioConstant(p.id, 0.3f);
        }
        m->render(64 * 6);
        EXPECT_EQ((std::vector<StreamingReport>{{0, true}, {0, c.expected}}), streamingReports(*m, c.output));
        // Asleep once nothing streams; a streaming input b keeps the crossfade
        // computing although its output is reported static.
        EXPECT_EQ(!c.expected && c.streamingInputs.empty(), m->asleep());
    }
}
