// A used kernel after reset() gives exactly what a fresh one gives: no state
// survives the reset (the DC blocker keeps only its coefficient setting).
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "modules/signal/dsp/CrossingCounter.h"
#include "modules/signal/dsp/DcBlocker.h"
#include "modules/signal/dsp/GlideKernel.h"
#include "modules/signal/dsp/LeakyIntegrator.h"
#include "modules/signal/dsp/RunningExtremes.h"
#include "modules/signal/dsp/RunningMean.h"
#include "modules/signal/dsp/SetResetLatch.h"
#include "modules/signal/dsp/ZeroCrossDetector.h"

namespace {

using namespace signal_tool;

// Crosses zero both ways, rests on 0 and swings past +-1.
const std::vector<float> INPUT = {0.3f, -0.7f, 0.0f, 0.9f, 1.6f, -1.2f, 0.0f, -0.1f, 0.55f, 0.45f, -0.6f, 0.2f};

// Feeds the shared INPUT through one kernel and collects what step returns for each sample. A step
// returns a float so that counts and flags can be compared too.
template <typename Kernel, typename Step>
std::vector<float> run(Kernel& k, Step step) {
    std::vector<float> out;
    for (float x : INPUT) out.push_back(step(k, x));
    return out;
}

// Both copies start from the same configuration. Only the used one is run and then reset, and then
// both must give the same twelve outputs. Any state that survives the reset shows up as a
// difference.
template <typename Kernel, typename Step>
void expectResetEqualsFresh(const Kernel& configured, Step step) {
    Kernel fresh = configured;
    Kernel used = configured;
    run(used, step);
    used.reset();
    EXPECT_EQ(run(fresh, step), run(used, step));
}

TEST(KernelReset, EveryKernelStartsAfreshAfterReset) {
    DcBlocker blocker;
    blocker.setCoefficient(0.9f);
    // The coefficient is set before the copies are made, so a match also shows that reset() keeps
    // it.
    expectResetEqualsFresh(blocker, [](DcBlocker& k, float x) { return k.step<false>(x); });
    expectResetEqualsFresh(LeakyIntegrator{}, [](LeakyIntegrator& k, float x) { return k.step(x, 0.5f); });
    expectResetEqualsFresh(GlideKernel{}, [](GlideKernel& k, float x) {
        k.advance(x, false, 0.001f, 0.002f, 8000.0, true);
        return static_cast<float>(k.current);
    });
    expectResetEqualsFresh(CrossingCounter{}, [](CrossingCounter& k, float x) {
        k.step<CountEdge::RISING, CountMode::PING_PONG>(x, false, 1);
        // Only the count is returned. The counting direction shows only through how later counts
        // move.
        return static_cast<float>(k.count);
    });
    expectResetEqualsFresh(RunningMean{}, [](RunningMean& k, float x) { return k.step(x); });
    expectResetEqualsFresh(RunningExtremes{}, [](RunningExtremes& k, float x) {
        k.step(x);
        // Folds the lowest and highest value so far into one compared number.
        return k.lowest * 2.0f + k.highest;
    });
    expectResetEqualsFresh(ZeroCrossDetector{},
                           [](ZeroCrossDetector& k, float x) { return k.step<true, true>(x) ? 1.0f : 0.0f; });
    expectResetEqualsFresh(SetResetLatch{}, [](SetResetLatch& k, float x) {
        // The two inputs are always opposite in sign. The selectB flag is returned as 1 or 0.
        k.update<true>(x, -x);
        return k.selectB ? 1.0f : 0.0f;
    });
}

}  // namespace
