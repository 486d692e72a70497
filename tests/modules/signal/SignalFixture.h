// Shared test support for the signal tools: the DspToolModules file loaded once,
// instances created by module ID through the host layer, and readers of what
// the host recorded (streaming reports at absolute sample positions).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "host/ModuleDescription.h"
#include "host/ModuleFile.h"
#include "host/ProcessorInstance.h"

namespace sigtest {

kvhost::ModuleFile& dspTools();
const std::vector<kvhost::ModuleDescription>& descriptions();
const kvhost::ModuleDescription& description(std::string_view moduleId);

// The 26 module IDs of DspToolModules' processor-only modules.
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
};
// Every accepted pushPinStreaming for pin, in call order; positions assume
// blocks of the instance's block size (as render() makes them).
std::vector<StreamingReport> streamingReports(kvhost::ProcessorInstance& instance, int32_t pin, int32_t blockSize);
// The last report for pin, or streaming true at -1 when there is none.
StreamingReport lastReport(kvhost::ProcessorInstance& instance, int32_t pin, int32_t blockSize);

// n samples of a repeating pattern.
std::vector<float> repeat(std::initializer_list<float> pattern, size_t n);
// Samples [from, from + count) of a collected output.
std::vector<float> slice(const std::vector<float>& v, size_t from, size_t count);

}  // namespace sigtest
