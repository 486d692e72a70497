// The module-test fixture: a deliverable's modules created by module ID
// through the host layer (kvhost::ModuleFile + its descriptions +
// kvhost::ProcessorInstance), readers of what the host recorded at absolute
// sample times, and small input signals. The instance itself sets pins by
// name or index, schedules values, renders blocks of any size and collects
// the outputs; AllocationCounter.h counts allocations.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/ModuleDescription.h"
#include "host/ModuleFile.h"
#include "host/ProcessorInstance.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TestPaths.h"

namespace kvtest {

// The modules of one deliverable: its module file, loaded once per process,
// and its descriptions.
class ModuleSet {
public:
    explicit ModuleSet(std::string deliverable) : deliverable_(std::move(deliverable)) {}

    kvhost::ModuleFile& file() const { return moduleFile(deliverable_); }
    const std::vector<kvhost::ModuleDescription>& descriptions() const { return kvtest::descriptions(deliverable_); }
    // Throws HostError for an ID the descriptions do not list.
    const kvhost::ModuleDescription& description(std::string_view moduleId) const;
    const kvhost::ModuleDescription& description(std::u16string_view moduleId) const;

    // A prepared instance with its audio buffers bound. Every instance gets
    // room for at least 2^16 host call records, so that no test block drops one.
    std::unique_ptr<kvhost::ProcessorInstance> create(std::string_view moduleId,
                                                      kvhost::InstanceOptions options = {}) const;
    std::unique_ptr<kvhost::ProcessorInstance> create(std::u16string_view moduleId,
                                                      kvhost::InstanceOptions options = {}) const;

private:
    std::string deliverable_;
};

// A pin's index by its name in the module's description (for tests that keep
// named pin constants); throws HostError naming the pin when there is none.
int32_t describedPin(std::string_view deliverable, std::string_view moduleId, std::string_view name);

// A streaming report of one output pin at an absolute sample position.
struct StreamingReport {
    int64_t position;
    bool streaming;
    friend bool operator==(const StreamingReport&, const StreamingReport&) = default;
    friend void PrintTo(const StreamingReport& r, std::ostream* os) {
        *os << "{" << r.position << ", " << (r.streaming ? "streaming" : "static") << "}";
    }
};

// Which host calls a reader returns: the ones the host accepted, or all.
enum class Calls { Accepted, All };

// Every pushPinStreaming for pin, in call order. Positions assume blocks of
// blockSize (-1: the instance's block size), as render() makes them.
std::vector<StreamingReport> streamingReports(kvhost::ProcessorInstance& instance, int32_t pin, int64_t blockSize = -1,
                                              Calls calls = Calls::Accepted);
// The last accepted report for pin, or streaming at -1 when there is none.
StreamingReport lastReport(kvhost::ProcessorInstance& instance, int32_t pin, int64_t blockSize = -1);

// A value of type T sent on an output pin at an absolute sample time.
template <typename T>
struct Timed {
    int64_t time;
    T value;
    bool operator==(const Timed&) const = default;
};

// Every pushPinValue for pin read as T, in call order (blocks of the
// instance's block size).
template <typename T>
std::vector<Timed<T>> valuesSent(kvhost::ProcessorInstance& instance, int32_t pin) {
    std::vector<Timed<T>> out;
    const int64_t blockSize = instance.host().blockSize();
    for (const auto& call : instance.host().callsOf(kvhost::CallKind::PinValue)) {
        if (call.pin != pin) continue;
        const auto bytes = instance.host().bytesOf(call);
        T v{};
        if (bytes.size() >= sizeof v) std::memcpy(&v, bytes.data(), sizeof v);
        out.push_back({call.block * blockSize + call.position, v});
    }
    return out;
}

// n samples of a repeating pattern.
std::vector<float> repeat(std::initializer_list<float> pattern, size_t n);
// Samples [from, from + count) of a collected output.
std::vector<float> slice(const std::vector<float>& v, size_t from, size_t count);
// samples[k] = k.
std::vector<float> ramp(int32_t n);
// A gate as an audio signal: 1.0 in each [on, off), 0.0 elsewhere, length samples.
std::vector<float> gateSignal(int64_t length, std::vector<std::pair<int64_t, int64_t>> notes);
// The bytes of a sample blob: raw 32-bit floats.
std::vector<uint8_t> blobOf(const std::vector<float>& samples);

}  // namespace kvtest
