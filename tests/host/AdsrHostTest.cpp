// ADSR.kvx through the host layer: loading, a whole envelope, sleep while
// holding, and allocation-free block processing.
#include <gtest/gtest.h>

#include "host/ModuleFile.h"
#include "host/ProcessorInstance.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TestPaths.h"

using namespace kvhost;

namespace {

// Members are initialized in declaration order, so file and descriptions exist before the
// constructor creates instance. On destruction, instance goes first, before the file whose factory
// it used.
struct Adsr {
    ModuleFile file{kvtest::kvxFile("ADSR")};
    std::vector<ModuleDescription> descriptions = loadDescriptions(kvtest::descriptionFile("ADSR"));
    std::unique_ptr<ProcessorInstance> instance;

    explicit Adsr(int32_t blockSize = 64) {
        InstanceOptions options;
        options.blockSize = blockSize;
        instance = std::make_unique<ProcessorInstance>(file.factory(), *findModule(descriptions, u"KV ADSR4"), options);
    }
    int32_t pin(const char* name) const { return instance->pinIndex(name); }
};

}  // namespace

TEST(AdsrModuleFile, ReportsItsBuild) {
    ModuleFile file(kvtest::kvxFile("ADSR"));
    const auto info = file.buildInfo();
    EXPECT_EQ(info.sdkVersion, 30800);
    ASSERT_GE(info.text.size(), 10u);
    // The build text must end with " (Release)". The size check before it keeps substr from
    // starting before position 0.
    EXPECT_EQ(info.text.substr(info.text.size() - 10), u" (Release)");
}

TEST(AdsrModuleFile, RunsAWholeEnvelopeAndSleepsWhileHolding) {
    Adsr adsr;
    auto& in = *adsr.instance;
    in.setAudioConstant(adsr.pin("AttackTime"), 0.0f);
    in.setAudioConstant(adsr.pin("AttackCurve"), 0.5f);
    in.setBool(adsr.pin("Gate"), true);
    in.setBool(adsr.pin("Trigger"), true);
    // The gate-off event is scheduled at sample 48000, one second in. Rendering 96000 samples then
    // covers one second of gate and one second after release.
    in.setBool(adsr.pin("Gate"), false, 48000);
    in.render(96000);

    const auto& out = in.output(adsr.pin("EnvelopeOut"));
    ASSERT_EQ(out.size(), 96000u);
    // A 1 ms attack at 48 kHz: rising, 1.0 at the 49th sample, then the decay.
    for (int i = 1; i < 48; ++i) ASSERT_GT(out[i], out[i - 1]) << i;
    EXPECT_LT(out[40], 1.0f);
    EXPECT_EQ(out[48], 1.0f);
    EXPECT_LT(out[49], 1.0f);
    EXPECT_EQ(out[47999], 0.5f);  // sustain
    EXPECT_EQ(out[95999], 0.0f);  // released
    float peak = 0.0f;
    for (float v : out) peak = std::max(peak, v);
    EXPECT_EQ(peak, 1.0f);

    // Holding sustain and idle, the module asked to sleep and was not called.
    EXPECT_LT(in.processCalls(), in.blocksRendered() / 2);
    EXPECT_TRUE(in.asleep());
    EXPECT_EQ(in.unwrittenSamples(), 0);
    EXPECT_TRUE(in.host().unexpectedCalls().empty());
    // Each recorded host call must have been accepted; the call kind is printed when one was not.
    for (const auto& call : in.host().calls()) EXPECT_TRUE(call.accepted) << static_cast<int>(call.kind);
    EXPECT_FALSE(in.host().callsOf(CallKind::Sleep).empty());
}

TEST(AdsrModuleFile, ProcessBlockAllocatesNothing) {
    Adsr adsr;
    auto& in = *adsr.instance;
    in.setBool(adsr.pin("Gate"), true);
    in.setBool(adsr.pin("Trigger"), true);
    // The events land at samples 394, 448 and 513: in the middle of a block, exactly on a block
    // edge, and one past an edge (with 64-sample blocks).
    in.setBool(adsr.pin("Gate"), false, 64 * 6 + 10);
    in.setBool(adsr.pin("Trigger"), false, 64 * 7);
    in.setBool(adsr.pin("Gate"), true, 64 * 8 + 1);
    in.setBool(adsr.pin("Trigger"), true, 64 * 8 + 1);
    EXPECT_EQ(kvtest::processBlockAllocations(in, 16), 0);
    // At least 10 process calls prove that the module really ran while the allocations were
    // counted, rather than sleeping through them.
    EXPECT_GE(in.processCalls(), 10);
}
