/*
 * Gives the signal-tool tests one way to reach the DspToolModules file and its descriptions
 * through kvtest, to build a ProcessorInstance by module ID, and to read back what the host
 * recorded. create looks up the description by ID and builds the instance on the file's factory
 * with the requested rate and block size. streamingReports and lastReport turn recorded
 * PinStreaming calls into absolute sample positions. repeat and slice build and cut the sample
 * vectors that expectations compare against.
 */
#include "tests/modules/signal/SignalFixture.h"

#include "host/HostError.h"
#include "tests/support/TestPaths.h"

namespace sigtest {

kvhost::ModuleFile& dspTools() { return kvtest::moduleFile("DspToolModules"); }

const std::vector<kvhost::ModuleDescription>& descriptions() { return kvtest::descriptions("DspToolModules"); }

// Linear search in which the first description with a matching ID wins. An unknown ID throws
// HostError rather than returning a null reference.
const kvhost::ModuleDescription& description(std::string_view moduleId) {
    for (const auto& d : descriptions())
        if (d.idUtf8 == moduleId) return d;
    throw kvhost::HostError("no description for " + std::string(moduleId));
}

const std::vector<std::string>& moduleIds() {
    static const std::vector<std::string> ids = {
        "DC_Blocker",      "Derivator", "Integrator",  "Glider",       "Glider2",       "QX_Crusher", "Freezer",
        "QX_AudioCounter", "Averaging", "OFF Delay",   "Memory/Reset", "Memory/Reset2", "Latency",    "QX_RepLat",
        "MinMax",          "RngClp",    "QX_ZXDet",    "CombFlt",      "FracDelay",     "ShortConv",  "DWG",
        "Dirac",           "NoiseGen",  "MinMaxIndex", "Morph1D",      "Morph2D",
    };
    return ids;
}

std::unique_ptr<kvhost::ProcessorInstance> create(std::string_view moduleId, Options options) {
    kvhost::InstanceOptions o;
    o.sampleRate = options.sampleRate;
    o.blockSize = options.blockSize;
    o.reservedCalls = 1 << 16;
    return std::make_unique<kvhost::ProcessorInstance>(dspTools().factory(), description(moduleId), o);
}

std::vector<StreamingReport> streamingReports(kvhost::ProcessorInstance& instance, int32_t pin, int32_t blockSize) {
    std::vector<StreamingReport> out;
    for (const auto& call : instance.host().callsOf(kvhost::CallKind::PinStreaming)) {
        if (call.pin != pin || !call.accepted) continue;
        // Only accepted calls for this pin are kept, in recorded order. The absolute position is
        // block * blockSize + position; for example, block 2, position 5 and blockSize 64 give
        // 133. A blockSize other than the one used for rendering gives wrong positions.
        out.push_back({call.block * blockSize + call.position, call.value != 0});
    }
    return out;
}

StreamingReport lastReport(kvhost::ProcessorInstance& instance, int32_t pin, int32_t blockSize) {
    const auto all = streamingReports(instance, pin, blockSize);
    // With no reports, the result is the marker {-1, true}, meaning streaming from before the
    // first sample.
    return all.empty() ? StreamingReport{-1, true} : all.back();
}

std::vector<float> repeat(std::initializer_list<float> pattern, size_t n) {
    std::vector<float> out;
    out.reserve(n);
    // The pattern repeats and may stop part-way through. For example, {1, 2, 3} with n = 5 gives
    // 1, 2, 3, 1, 2.
    while (out.size() < n)
        for (float v : pattern)
            if (out.size() < n) out.push_back(v);
    return out;
}

std::vector<float> slice(const std::vector<float>& v, size_t from, size_t count) {
    // The caller must keep from + count within v.size(); the iterators are not checked.
    return std::vector<float>(v.begin() + static_cast<std::ptrdiff_t>(from),
                              v.begin() + static_cast<std::ptrdiff_t>(from + count));
}

}  // namespace sigtest
