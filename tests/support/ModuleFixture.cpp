/*
 * Creates test instances of a deliverable's modules and reads back what the host recorded. Modules
 * and pins are looked up in the deliverable's descriptions by ID and name, and each miss throws
 * HostError. instanceOf raises each instance's reserved call records before building it from the
 * module file's factory. streamingReports turns recorded PinStreaming calls into absolute sample
 * positions, and lastReport builds on it; the remaining functions build plain input vectors and
 * blobs.
 */
#include "tests/support/ModuleFixture.h"

#include <algorithm>

#include "host/HostError.h"

namespace kvtest {

// Linear scan on the UTF-8 ID; the first matching description wins.
const kvhost::ModuleDescription& ModuleSet::description(std::string_view moduleId) const {
    for (const auto& d : descriptions())
        if (d.idUtf8 == moduleId) return d;
    throw kvhost::HostError("no description for " + std::string(moduleId) + " in " + deliverable_);
}

// The UTF-16 lookup goes through findModule, and its error names only the deliverable, not the ID.
const kvhost::ModuleDescription& ModuleSet::description(std::u16string_view moduleId) const {
    if (const auto* d = kvhost::findModule(descriptions(), moduleId)) return *d;
    throw kvhost::HostError("no description for a module ID in " + deliverable_);
}

// A ModuleSet is built on each call; the first pin with the matching name wins.
int32_t describedPin(std::string_view deliverable, std::string_view moduleId, std::string_view name) {
    for (const auto& pin : ModuleSet(std::string(deliverable)).description(moduleId).pins)
        if (pin.name == name) return pin.id;
    throw kvhost::HostError("module " + std::string(moduleId) + " has no pin named " + std::string(name));
}

namespace {
std::unique_ptr<kvhost::ProcessorInstance> instanceOf(kvhost::ModuleFile& file,
                                                      const kvhost::ModuleDescription& description,
                                                      kvhost::InstanceOptions options) {
    // A caller's larger reservedCalls is kept; anything smaller, including the default, becomes
    // 65536.
    options.reservedCalls = std::max(options.reservedCalls, size_t{1} << 16);
    return std::make_unique<kvhost::ProcessorInstance>(file.factory(), description, std::move(options));
}
}  // namespace

std::unique_ptr<kvhost::ProcessorInstance> ModuleSet::create(std::string_view moduleId,
                                                             kvhost::InstanceOptions options) const {
    return instanceOf(file(), description(moduleId), std::move(options));
}

std::unique_ptr<kvhost::ProcessorInstance> ModuleSet::create(std::u16string_view moduleId,
                                                             kvhost::InstanceOptions options) const {
    return instanceOf(file(), description(moduleId), std::move(options));
}

std::vector<StreamingReport> streamingReports(kvhost::ProcessorInstance& instance, int32_t pin, int64_t blockSize,
                                              Calls calls) {
    // A negative blockSize means the host's own block size.
    if (blockSize < 0) blockSize = instance.host().blockSize();
    std::vector<StreamingReport> out;
    for (const auto& call : instance.host().callsOf(kvhost::CallKind::PinStreaming)) {
        // Calls for other pins are skipped, and so are refused ones unless Calls::All is passed.
        if (call.pin != pin || (calls == Calls::Accepted && !call.accepted)) continue;
        // With 64-sample blocks, a call in block 1 at position 36 becomes 1 * 64 + 36 = 100.
        out.push_back({call.block * blockSize + call.position, call.value != 0});
    }
    return out;
}

StreamingReport lastReport(kvhost::ProcessorInstance& instance, int32_t pin, int64_t blockSize) {
    const auto all = streamingReports(instance, pin, blockSize);
    // An empty history gives {-1, streaming}, a position before the first sample.
    return all.empty() ? StreamingReport{-1, true} : all.back();
}

std::vector<float> repeat(std::initializer_list<float> pattern, size_t n) {
    std::vector<float> out;
    out.reserve(n);
    // Cycles through the pattern and stops mid-cycle at n: {1, 2, 3} with n = 7 gives 1, 2, 3, 1,
    // 2, 3, 1.
    while (out.size() < n)
        for (float v : pattern)
            if (out.size() < n) out.push_back(v);
    return out;
}

std::vector<float> slice(const std::vector<float>& v, size_t from, size_t count) {
    // Requires from + count <= v.size().
    return std::vector<float>(v.begin() + static_cast<std::ptrdiff_t>(from),
                              v.begin() + static_cast<std::ptrdiff_t>(from + count));
}

std::vector<float> ramp(int32_t n) {
    std::vector<float> v(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) v[static_cast<size_t>(k)] = static_cast<float>(k);
    return v;
}

std::vector<float> gateSignal(int64_t length, std::vector<std::pair<int64_t, int64_t>> notes) {
    std::vector<float> g(static_cast<size_t>(length), 0.0f);
    // Each [on, off) is clipped at length, and overlapping notes simply stay 1.0: length 6 with
    // notes {{2, 4}} gives 0, 0, 1, 1, 0, 0.
    for (auto [on, off] : notes)
        for (int64_t i = on; i < off && i < length; ++i) g[static_cast<size_t>(i)] = 1.0f;
    return g;
}

std::vector<uint8_t> blobOf(const std::vector<float>& samples) {
    std::vector<uint8_t> bytes(samples.size() * sizeof(float));
    // The size check keeps memcpy away from the data() pointer of an empty vector.
    if (!bytes.empty()) std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

}  // namespace kvtest
