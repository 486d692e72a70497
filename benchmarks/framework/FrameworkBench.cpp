// Cost of the framework around a module's block routine: processBlock with
// 0, 1, 16 and 64 events per block against calling the routine directly, and
// with four parameters changing on every sample (batches of four); and
// the ADSR through its module file, awake and asleep.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "framework/processor/MpPluginBase.h"
#include "host/ModuleDescription.h"
#include "host/ModuleFile.h"
#include "host/ProcessorHost.h"
#include "host/ProcessorInstance.h"
#include "modules/envelope/Adsr.h"

namespace {

constexpr int32_t BLOCK = 64;

// A gain stage: the smallest routine that still touches every sample.
class Gain : public MpBase2 {
public:
    Gain() {
        registerPin(&Amount);
        registerPin(&In);
        registerPin(&Out);
        Amount.value = 0.5f;
    }
    void pinsUpdated() override { selectBlockRoutine(&Gain::process); }
    void process(int32_t count) {
        const float* in = In.buffer + blockPosition;
        float* out = Out.buffer + blockPosition;
        const float gain = Amount.value;
        for (int32_t i = 0; i < count; ++i) out[i] = in[i] * gain;
    }

    MpControlPin<float, mp::DIRECTION_IN, mp::DATATYPE_FLOAT> Amount;
    AudioInPin In;
    AudioOutPin Out;
};

// A module whose routine does nothing: what is left is the framework.
class Empty : public MpBase2 {
public:
    Empty() { registerPin(&Amount); }
    void pinsUpdated() override { selectBlockRoutine(&Empty::process); }
    void process(int32_t count) { benchmark::DoNotOptimize(count); }
    MpControlPin<float, mp::DIRECTION_IN, mp::DATATYPE_FLOAT> Amount;
};

// Amount events (pin 0) spread evenly over the block.
std::vector<mp::MpTimedEvent> amountEvents(int events) {
    std::vector<mp::MpTimedEvent> list(static_cast<size_t>(events));
    const float amount = 0.5f;
    for (int i = 0; i < events; ++i) {
        mp::MpTimedEvent& e = list[static_cast<size_t>(i)];
        e = {};
        e.time = i * BLOCK / events;
        e.kind = mp::EVENT_PIN_VALUE;
        e.pinIndex = 0;
        e.size = 4;
        std::memcpy(e.inlineData, &amount, 4);
        e.next = i + 1 < events ? &list[static_cast<size_t>(i) + 1] : nullptr;
    }
    return list;
}

void BM_EmptyModuleProcessBlock(benchmark::State& state) {
    kvhost::ProcessorHost host(std::make_shared<kvhost::HostWorld>(), 48000.0f, BLOCK, {});
    host.setRecording(false);
    Empty module;
    module.attachHost(host.asUnknown());
    module.forceSleepMode(false);
    auto list = amountEvents(1);
    module.processBlock(BLOCK, list.data());  // selects the routine
    list = amountEvents(static_cast<int>(state.range(0)));
    const mp::MpTimedEvent* first = list.empty() ? nullptr : list.data();
    for (auto _ : state) module.processBlock(BLOCK, first);
}
BENCHMARK(BM_EmptyModuleProcessBlock)->Arg(0)->Arg(1)->Arg(16)->Arg(64);

struct GainRig {
    GainRig() : host(std::make_shared<kvhost::HostWorld>(), 48000.0f, BLOCK, {}) {
        host.setRecording(false);
        gain.attachHost(host.asUnknown());
        gain.bindBuffer(1, in.data());
        gain.bindBuffer(2, out.data());
        for (int32_t i = 0; i < BLOCK; ++i) in[i] = static_cast<float>(i);
        // Wake the module: the input streams, the routine is chosen.
        mp::MpTimedEvent start{};
        start.kind = mp::EVENT_STREAM_START;
        start.pinIndex = 1;
        gain.processBlock(BLOCK, &start);
    }
    kvhost::ProcessorHost host;
    std::vector<float> in = std::vector<float>(BLOCK), out = std::vector<float>(BLOCK);
    Gain gain;
};

void BM_RoutineDirect(benchmark::State& state) {
    GainRig rig;
    for (auto _ : state) {
        rig.gain.blockPosition = 0;
        rig.gain.process(BLOCK);
        benchmark::DoNotOptimize(rig.out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * BLOCK);
}
BENCHMARK(BM_RoutineDirect);

// Gain amount events spread evenly over the block.
void BM_ProcessBlock(benchmark::State& state) {
    GainRig rig;
    const auto list = amountEvents(static_cast<int>(state.range(0)));
    const mp::MpTimedEvent* first = list.empty() ? nullptr : list.data();
    for (auto _ : state) {
        rig.gain.processBlock(BLOCK, first);
        benchmark::DoNotOptimize(rig.out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * BLOCK);
}
BENCHMARK(BM_ProcessBlock)->Arg(0)->Arg(1)->Arg(16)->Arg(64);

// The pair the performance report reads: the Gain stage reached through
// processBlock as a host reaches it (a virtual call on the plug-in interface),
// against one call of the same routine, out of line as a host calls a
// processing function in a library. Both run the same compiled routine and see
// the block size only at run time.
void BM_GainDirect(benchmark::State& state) {
    GainRig rig;
    void (Gain::*routine)(int32_t) = &Gain::process;
    benchmark::DoNotOptimize(routine);
    for (auto _ : state) {
        rig.gain.blockPosition = 0;
        (rig.gain.*routine)(BLOCK);
        benchmark::DoNotOptimize(rig.out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * BLOCK);
}
BENCHMARK(BM_GainDirect)->Name("Framework/Gain/direct");

// Without events, and with 1, 16 or 64 Amount events a block (a host that
// changes a parameter every sample sends 64).
void BM_GainProcessBlock(benchmark::State& state, int events) {
    GainRig rig;
    const auto list = amountEvents(events);
    const mp::MpTimedEvent* first = list.empty() ? nullptr : list.data();
    mp::IMpPlugin2* plugin = &rig.gain;
    benchmark::DoNotOptimize(plugin);
    for (auto _ : state) {
        plugin->processBlock(BLOCK, first);
        benchmark::DoNotOptimize(rig.out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * BLOCK);
}
BENCHMARK_CAPTURE(BM_GainProcessBlock, noEvents, 0)->Name("Framework/Gain/processBlock");

void BM_GainProcessBlockEvents(benchmark::State& state) {
    BM_GainProcessBlock(state, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_GainProcessBlockEvents)->Name("Framework/Gain/processBlock")->ArgName("events")->Arg(1)->Arg(16)->Arg(64);

// A module with four parameters that a host changes on every sample: 64
// batches of four value events a block, each batch calling pinsUpdated once.
class FourParameters : public MpBase2 {
public:
    FourParameters() {
        for (auto* pin : {&A, &B, &C, &D}) registerPin(pin);
        registerPin(&In);
        registerPin(&Out);
    }
    void pinsUpdated() override { selectBlockRoutine(&FourParameters::process); }
    void process(int32_t count) {
        const float* in = In.buffer + blockPosition;
        float* out = Out.buffer + blockPosition;
        const float gain = A.value * B.value * C.value * D.value;
        for (int32_t i = 0; i < count; ++i) out[i] = in[i] * gain;
    }

    MpControlPin<float, mp::DIRECTION_IN, mp::DATATYPE_FLOAT> A, B, C, D;
    AudioInPin In;
    AudioOutPin Out;
};

void BM_FourParametersEverySample(benchmark::State& state) {
    kvhost::ProcessorHost host(std::make_shared<kvhost::HostWorld>(), 48000.0f, BLOCK, {});
    host.setRecording(false);
    FourParameters module;
    std::vector<float> in(BLOCK, 0.25f), out(BLOCK);
    module.attachHost(host.asUnknown());
    module.bindBuffer(4, in.data());
    module.bindBuffer(5, out.data());
    mp::MpTimedEvent start{};
    start.kind = mp::EVENT_STREAM_START;
    start.pinIndex = 4;
    module.processBlock(BLOCK, &start);
    std::vector<mp::MpTimedEvent> list(static_cast<size_t>(BLOCK) * 4);
    for (size_t i = 0; i < list.size(); ++i) {
        mp::MpTimedEvent& e = list[i];
        e = {};
        e.time = static_cast<int32_t>(i / 4);
        e.kind = mp::EVENT_PIN_VALUE;
        e.pinIndex = static_cast<int32_t>(i % 4);
        e.size = 4;
        const float value = 0.5f + 0.001f * static_cast<float>(i);
        std::memcpy(e.inlineData, &value, 4);
        e.next = i + 1 < list.size() ? &list[i + 1] : nullptr;
    }
    mp::IMpPlugin2* plugin = &module;
    benchmark::DoNotOptimize(plugin);
    for (auto _ : state) {
        plugin->processBlock(BLOCK, list.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * BLOCK);
}
BENCHMARK(BM_FourParametersEverySample)->Name("Framework/FourParameters/processBlock/every sample");

// The ADSR in a long attack, linked in: its routine called directly against
// the same routine reached through processBlock.
struct AdsrDirectRig {
    AdsrDirectRig() : host(std::make_shared<kvhost::HostWorld>(), 48000.0f, BLOCK, {}) {
        host.setRecording(false);
        adsr.attachHost(host.asUnknown());
        for (int32_t pin = 2; pin <= 9; ++pin) {
            buffers[pin].assign(BLOCK, 0.0f);
            adsr.bindBuffer(pin, buffers[pin].data());
        }
        std::fill(buffers[2].begin(), buffers[2].end(), 2.0f);  // 100000 s attack
        std::fill(buffers[6].begin(), buffers[6].end(), 0.3f);
        const bool on = true;
        mp::MpTimedEvent gate{}, trigger{};
        gate.kind = trigger.kind = mp::EVENT_PIN_VALUE;
        gate.pinIndex = 1, trigger.pinIndex = 0;
        gate.size = trigger.size = 1;
        std::memcpy(gate.inlineData, &on, 1);
        std::memcpy(trigger.inlineData, &on, 1);
        gate.next = &trigger;
        adsr.processBlock(BLOCK, &gate);
    }
    kvhost::ProcessorHost host;
    std::vector<float> buffers[10];
    Adsr adsr;
};

void BM_AdsrRoutineDirect(benchmark::State& state) {
    AdsrDirectRig rig;
    for (auto _ : state) {
        rig.adsr.blockPosition = 0;
        rig.adsr.generateEnvelope(BLOCK);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * BLOCK);
}
BENCHMARK(BM_AdsrRoutineDirect);

void BM_AdsrRoutineThroughProcessBlock(benchmark::State& state) {
    AdsrDirectRig rig;
    for (auto _ : state) {
        rig.adsr.processBlock(BLOCK, nullptr);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * BLOCK);
}
BENCHMARK(BM_AdsrRoutineThroughProcessBlock);

// ---------------------------------------------------------------------------
// ADSR through its module file.

struct AdsrRig {
    AdsrRig() : file(KVX_DIR "/ADSR.kvx") {
        descriptions = kvhost::loadDescriptions(DESCRIPTIONS_DIR "/ADSR.xml");
        kvhost::InstanceOptions options;
        options.blockSize = BLOCK;
        options.collectOutputs = false;
        instance = std::make_unique<kvhost::ProcessorInstance>(file.factory(), descriptions.front(), options);
        instance->host().setRecording(false);
    }
    kvhost::ModuleFile file;
    std::vector<kvhost::ModuleDescription> descriptions;
    std::unique_ptr<kvhost::ProcessorInstance> instance;
};

// A 100000-second attack keeps the envelope streaming for the whole run.
void BM_AdsrAwake(benchmark::State& state) {
    AdsrRig rig;
    rig.instance->setAudioConstant(2, 2.0f);
    rig.instance->setBool(1, true);
    rig.instance->setBool(0, true);
    rig.instance->renderBlock();
    for (auto _ : state) rig.instance->renderBlock();
    state.SetItemsProcessed(state.iterations() * BLOCK);
}
BENCHMARK(BM_AdsrAwake);

// The same call while the module sleeps in its sustain hold.
void BM_AdsrAsleep(benchmark::State& state) {
    AdsrRig rig;
    rig.instance->setAudioConstant(2, 0.0f);
    rig.instance->setAudioConstant(3, 0.0f);
    rig.instance->setBool(1, true);
    rig.instance->setBool(0, true);
    rig.instance->render(BLOCK * 8);
    if (!rig.instance->asleep()) state.SkipWithError("the envelope did not fall asleep");
    for (auto _ : state) rig.instance->renderBlock();
    state.SetItemsProcessed(state.iterations() * BLOCK);
}
BENCHMARK(BM_AdsrAsleep);

// The ADSR's own processBlock, called directly on its bound buffers.
void BM_AdsrProcessBlock(benchmark::State& state) {
    AdsrRig rig;
    rig.instance->setAudioConstant(2, 2.0f);
    rig.instance->setBool(1, true);
    rig.instance->setBool(0, true);
    rig.instance->renderBlock();
    mp::IMpPlugin2* plugin = rig.instance->plugin2();
    for (auto _ : state) plugin->processBlock(BLOCK, nullptr);
    state.SetItemsProcessed(state.iterations() * BLOCK);
}
BENCHMARK(BM_AdsrProcessBlock);

}  // namespace
