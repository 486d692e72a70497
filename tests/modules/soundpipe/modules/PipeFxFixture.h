// Shared support for the PipeFxModules tests: the module file loaded once,
// instances created by module ID through the host layer, readers of the
// host's record, and a reference that drives the Soundpipe library directly
// with the same inputs and parameter timeline as a module.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "host/ModuleDescription.h"
#include "host/ModuleFile.h"
#include "host/ProcessorInstance.h"
#include "soundpipe.h"
#include "tests/support/TestNoise.h"

namespace pfxtest {

kvhost::ModuleFile& pipeFx();
const kvhost::ModuleDescription& description(std::string_view moduleId);

// The eleven module IDs.
const std::vector<std::string>& moduleIds();

struct Options {
    float sampleRate = 48000.0f;
    int32_t blockSize = 64;
};
std::unique_ptr<kvhost::ProcessorInstance> create(std::string_view moduleId, Options options = {});

// A streaming report of one output pin at an absolute sample position.
struct StreamingReport {
    int64_t position;
    bool streaming;
    friend bool operator==(const StreamingReport&, const StreamingReport&) = default;
    friend void PrintTo(const StreamingReport& r, std::ostream* os) {
        *os << "{" << r.position << ", " << (r.streaming ? "streaming" : "static") << "}";
    }
};
// Every accepted pushPinStreaming for pin, in call order (blocks of blockSize);
// the first is the graph start's {0, streaming}.
std::vector<StreamingReport> streamingReports(kvhost::ProcessorInstance& instance, int32_t pin, int32_t blockSize = 64);

// Deterministic noise in [-0.5, 0.5); seed picks the sequence.
using kvtest::lcgNoise;

// A parameter change: pin gets value from sample `at` on.
struct PinChange {
    int32_t pin;
    float value;
    int64_t at;
};

// One library effect driven the way a module drives it: `set` writes the
// parameter a float pin feeds, `compute` turns one frame of inputs (in pin
// order) into one frame of outputs (in pin order).
struct Reference {
    std::function<void(int32_t pin, float value)> set;
    std::function<void(const float* in, float* out)> compute;
    std::shared_ptr<void> owner;  // keeps the context and the effect alive
};
// The reference of a module at a sample rate, created and initialised.
Reference makeReference(std::string_view moduleId, int sampleRate);

// Renders the module for n samples with the given audio inputs (every input
// streams its vector, absent ones are 0.0 static) and pin changes, and the
// reference with the same description defaults and changes; the frames
// returned hold one vector per audio output, in pin order.
struct Outputs {
    std::vector<std::vector<float>> module;
    std::vector<std::vector<float>> reference;
};
Outputs renderBoth(std::string_view moduleId, const std::vector<std::pair<int32_t, std::vector<float>>>& inputs,
                   const std::vector<PinChange>& changes, int64_t n, Options options = {});

// Audio output and input pins of a module, in pin order.
std::vector<int32_t> audioPins(const kvhost::ModuleDescription& d, int32_t direction);

}  // namespace pfxtest
