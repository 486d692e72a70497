// Shared helpers of the playback tests: the module file, instances of its
// modules, sample blobs, and the output pin values and streaming reports the
// host recorded, at absolute sample times.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "host/ModuleDescription.h"
#include "host/ModuleFile.h"
#include "host/ProcessorInstance.h"
#include "tests/support/TestPaths.h"

namespace playbacktest {

inline kvhost::ModuleFile& samplerFile() { return kvtest::moduleFile("SamplerModules"); }

inline const kvhost::ModuleDescription& description(std::u16string_view id) {
    const auto* found = kvhost::findModule(kvtest::descriptions("SamplerModules"), id);
    if (!found) throw std::runtime_error("module missing from SamplerModules.xml");
    return *found;
}

inline std::unique_ptr<kvhost::ProcessorInstance> makeModule(std::u16string_view id, float sampleRate = 48000.0f,
                                                             int32_t blockSize = 64) {
    kvhost::InstanceOptions options;
    options.sampleRate = sampleRate;
    options.blockSize = blockSize;
    return std::make_unique<kvhost::ProcessorInstance>(samplerFile().factory(), description(id), options);
}

// The bytes of a sample blob: raw 32-bit floats.
inline std::vector<uint8_t> blobOf(const std::vector<float>& samples) {
    std::vector<uint8_t> bytes(samples.size() * sizeof(float));
    if (!bytes.empty()) std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

// samples[k] = k: Catmull-Rom on a straight line gives the line, so away from
// the edges the output is the read position itself.
inline std::vector<float> ramp(int32_t n) {
    std::vector<float> v(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) v[static_cast<size_t>(k)] = static_cast<float>(k);
    return v;
}

// A gate as an audio signal: high (1.0) in [on, off), low elsewhere, length samples.
inline std::vector<float> gateSignal(int64_t length, std::vector<std::pair<int64_t, int64_t>> notes) {
    std::vector<float> g(static_cast<size_t>(length), 0.0f);
    for (auto [on, off] : notes)
        for (int64_t i = on; i < off && i < length; ++i) g[static_cast<size_t>(i)] = 1.0f;
    return g;
}

template <typename T>
struct Timed {
    int64_t time;  // absolute sample time
    T value;
    bool operator==(const Timed&) const = default;
};

// Int values sent on an output pin (full-size blocks assumed).
inline std::vector<Timed<int32_t>> intValuesSent(kvhost::ProcessorInstance& m, int32_t pin) {
    std::vector<Timed<int32_t>> out;
    const int64_t blockSize = m.host().blockSize();
    for (const auto& call : m.host().callsOf(kvhost::CallKind::PinValue)) {
        if (call.pin != pin) continue;
        const auto bytes = m.host().bytesOf(call);
        int32_t v = 0;
        if (bytes.size() >= sizeof v) std::memcpy(&v, bytes.data(), sizeof v);
        out.push_back({call.block * blockSize + call.position, v});
    }
    return out;
}

// Streaming reports of an output pin.
inline std::vector<Timed<bool>> streamingReports(kvhost::ProcessorInstance& m, int32_t pin) {
    std::vector<Timed<bool>> out;
    const int64_t blockSize = m.host().blockSize();
    for (const auto& call : m.host().callsOf(kvhost::CallKind::PinStreaming))
        if (call.pin == pin) out.push_back({call.block * blockSize + call.position, call.value != 0});
    return out;
}

}  // namespace playbacktest
