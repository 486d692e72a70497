// Audio inputs pulled from an AudioSource block by block, and the bounded
// record of host calls a long render keeps.
#include <gtest/gtest.h>

#include <algorithm>

#include "FakeModule.h"
#include "host/ProcessorInstance.h"

using namespace kvhost;

namespace {

// Compares an input pulled from an AudioSource with the same samples given whole, and checks the
// bounded record of host calls. Rig builds a ProcessorInstance from the kPins description through
// a fake factory and keeps the fake module it makes, so a test can read what the module saw in
// each block. PieceSource returns short reads and can run out early, to test how the instance
// fills its blocks. The Pin values index pins in the order kPins lists them: Mod 0, Out 1, Value
// 2.
constexpr const char* kPins = R"(<PluginList><Plugin id="Fake"><Audio>
  <Pin name="Mod" direction="in" datatype="float" rate="audio"/>
  <Pin name="Out" direction="out" datatype="float" rate="audio"/>
  <Pin name="Value" direction="out" datatype="float"/>
</Audio></Plugin></PluginList>)";
enum Pin { Mod, Out, Value };

struct Rig {
    fake::FakeFactory factory;
    fake::FakeModule* module = nullptr;
    std::unique_ptr<ProcessorInstance> instance;
    explicit Rig(InstanceOptions options) {
        // The creator sets module only when the factory runs it. The lambda captures this, so a
        // Rig must stay at the address where it was built.
        factory.creators[u"Fake"] = [this] {
            module = new fake::FakeModule({Mod, Out, Value});
            return static_cast<mp::IMpPlugin*>(module);
        };
        instance = std::make_unique<ProcessorInstance>(&factory, parseDescriptions(kPins)[0], options);
    }
};

// Hands out its samples in pieces of at most `piece`, and holds back the
// last `shortBy` of the length it claims.
class PieceSource final : public AudioSource {
public:
    PieceSource(std::vector<float> samples, size_t piece, size_t shortBy)
        : samples_(std::move(samples)), piece_(piece), shortBy_(shortBy) {}
    int64_t length() const override { return static_cast<int64_t>(samples_.size()); }
    size_t read(float* out, size_t count) override {
        // The unsigned subtraction needs shortBy to be no larger than the sample count. With 20
        // samples, piece 3 and shortBy 6, reads return 3, 3, 3, 3, 2 and then 0, which is 14 in
        // all, while length() still reports 20.
        const size_t n = std::min({count, piece_, samples_.size() - shortBy_ - next_});
        std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(next_), n, out);
        next_ += n;
        return n;
    }

private:
    std::vector<float> samples_;
    size_t piece_, shortBy_, next_ = 0;
};

}  // namespace

TEST(PulledInput, GivesTheSamplesAndStreamEventsOfAWholeSignal) {
    InstanceOptions options;
    options.blockSize = 16;
    std::vector<float> ramp(45);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i + 1);
    // Piece 1 forces many reads per block, 7 makes reads straddle the 16-sample block edges, and
    // 100 is larger than any request.
    for (size_t piece : {size_t(1), size_t(7), size_t(100)}) {
        Rig whole(options), pulled(options);
        PieceSource source(ramp, piece, 0);
        whole.instance->setAudioSignal(Mod, ramp, 5);
        pulled.instance->setAudioSource(Mod, source, 5);
        // Five blocks of 16 give 80 samples, so the start and the end of the 45-sample signal both
        // fall in the blocks that are compared.
        for (int block = 0; block < 5; ++block) {
            whole.instance->renderBlock();
            pulled.instance->renderBlock();
            const auto a = whole.instance->buffer(Mod), b = pulled.instance->buffer(Mod);
            EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin())) << "block " << block << ", piece " << piece;
            const auto& ea = whole.module->blocks.at(static_cast<size_t>(block)).events;
            const auto& eb = pulled.module->blocks.at(static_cast<size_t>(block)).events;
            ASSERT_EQ(ea.size(), eb.size()) << "block " << block;
            for (size_t i = 0; i < ea.size(); ++i) {
                EXPECT_EQ(ea[i].kind, eb[i].kind);
                EXPECT_EQ(ea[i].time, eb[i].time);
            }
        }
    }
}

TEST(PulledInput, ASourceThatRunsOutEarlyGivesZeros) {
    InstanceOptions options;
    options.blockSize = 16;
    Rig rig(options);
    PieceSource source(std::vector<float>(20, 2.0f), 3, 6);  // claims 20, delivers 14
    rig.instance->setAudioSource(Mod, source);
    rig.instance->renderBlock();
    rig.instance->renderBlock();
    const auto mod = rig.instance->buffer(Mod);
    EXPECT_EQ(mod[0], 0.0f);  // sample 16: past the 14 delivered
    ASSERT_FALSE(rig.module->blocks.at(0).events.empty());
    EXPECT_EQ(rig.module->blocks.at(0).events.back().kind, mp::EVENT_STREAM_START);
    const auto& second = rig.module->blocks.at(1).events;
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].kind, mp::EVENT_STREAM_STOP);  // at the length it claimed
    // The 20 samples claimed minus the 16 of block 0 put the stop at 4 in block 1, even though
    // only 14 samples were delivered.
    EXPECT_EQ(second[0].time, 4);
}

TEST(PulledInput, TheRecordKeepsTheFirstCallsOfEachKindAndCountsTheRest) {
    InstanceOptions options;
    options.blockSize = 8;
    options.recordLimit = 10;
    Rig rig(options);
    rig.module->onProcess = [](fake::FakeModule& m, int32_t count, const mp::MpTimedEvent*) {
        for (int i = 0; i < count; ++i) {
            const float v = static_cast<float>(i);
            // The 4 is the byte size of the float v.
            m.host->pushPinValue(i, Value, 4, &v);
            m.buffers.at(Out)[i] = 0.0f;
        }
        m.host->pushPinStreaming(0, Out, false);
    };
    // 8000 frames in blocks of 8 make 1000 blocks. That is 8000 value pushes and 1000 streaming
    // pushes, and only the first 10 of each kind are kept.
    rig.instance->render(8000);
    const auto& host = rig.instance->host();
    EXPECT_EQ(host.callsOf(CallKind::PinValue).size(), 10u);
    EXPECT_EQ(host.notRecorded(CallKind::PinValue), 7990u);
    EXPECT_EQ(host.callsOf(CallKind::PinStreaming).size(), 10u);
    EXPECT_EQ(host.notRecorded(CallKind::PinStreaming), 990u);
    // The ten kept calls are the 8 of block 0 and the first two of block 1, so the tenth has
    // position 1.
    EXPECT_EQ(host.callsOf(CallKind::PinValue)[9].position, 1);  // the first ten, in order
    EXPECT_LE(host.calls().capacity(), 4096u);                   // the record did not grow
}
