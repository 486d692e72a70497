// The reference of the PipeFxModules tests: the Soundpipe library driven
// directly with the same inputs and parameter timeline as a module (which
// the tests create through kvtest::ModuleSet).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/ModuleDescription.h"
#include "host/ProcessorInstance.h"
#include "soundpipe.h"
#include "tests/support/ModuleFixture.h"

namespace pfxtest {

// The module file and its descriptions; instances by module ID.
const kvtest::ModuleSet& pipeFx();

// The module IDs of the file's description.
const std::vector<std::string>& moduleIds();

// A parameter change: the pin of this described name gets value from sample `at` on.
struct PinChange {
    std::string pin;
    float value;
    int64_t at;
};

// One library effect driven the way a module drives it: `set` writes the
// parameter a float pin (by its described name) feeds, `compute` turns one frame of inputs (in pin
// order) into one frame of outputs (in pin order).
struct Reference {
    std::function<void(std::string_view pin, float value)> set;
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
                   const std::vector<PinChange>& changes, int64_t n, kvhost::InstanceOptions options = {});

// Audio output and input pins of a module, in pin order.
std::vector<int32_t> audioPins(const kvhost::ModuleDescription& d, int32_t direction);

}  // namespace pfxtest
