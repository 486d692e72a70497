// What a scope or plotter processor part sends while it renders, collected
// block by block from the host layer's record: frames (blob values on the
// frame output, at absolute sample times), spans (editor messages, with the
// block that posted them) and sleep requests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "host/ProcessorInstance.h"
#include "modules/scope/ScopeTypes.h"

namespace scopetest {

struct SentFrame {
    int64_t time;
    std::vector<uint8_t> bytes;
    bool operator==(const SentFrame&) const = default;

    size_t pointCount() const { return bytes.size() / sizeof(scope::ScopePoint); }
    scope::ScopePoint point(size_t i) const {
        scope::ScopePoint p;
        std::memcpy(&p, bytes.data() + i * sizeof p, sizeof p);
        return p;
    }
};

struct SentSpan {
    int64_t blockStart;  // the span was posted in the block [blockStart, blockEnd)
    int64_t blockEnd;
    scope::PlotterSpan span;
};

struct Recording {
    std::vector<SentFrame> frames;  // every value sent on the frame pin, empty ones included
    std::vector<SentSpan> spans;
    int64_t sleepRequests = 0;

    std::vector<SentFrame> nonEmptyFrames() const {
        std::vector<SentFrame> out;
        for (const auto& f : frames)
            if (!f.bytes.empty()) out.push_back(f);
        return out;
    }
    std::vector<int64_t> emptyFrameTimes() const {
        std::vector<int64_t> out;
        for (const auto& f : frames)
            if (f.bytes.empty()) out.push_back(f.time);
        return out;
    }
};

// Instance options for a rate and a block size.
inline kvhost::InstanceOptions options(float rate, int32_t blockSize) {
    kvhost::InstanceOptions o;
    o.sampleRate = rate;
    o.blockSize = blockSize;
    return o;
}

// Renders `samples` more samples in blocks of the instance's block size (the
// last one may be shorter) and appends what the module sent; framePin -1 for
// the plotter. The host's record is emptied after each block, so that large
// frames never overflow the bytes it reserves inside a block.
inline void record(kvhost::ProcessorInstance& instance, int64_t samples, int32_t framePin, Recording& out) {
    auto& host = instance.host();
    const int32_t block = host.blockSize();
    for (int64_t done = 0; done < samples;) {
        const int64_t start = instance.samplePosition();
        const auto count = static_cast<int32_t>(std::min<int64_t>(block, samples - done));
        instance.renderBlock(count);
        EXPECT_EQ(0u, host.droppedCalls()) << "host record overflowed in the block at " << start;
        for (const auto& call : host.calls()) {
            if (call.kind == kvhost::CallKind::PinValue && call.pin == framePin) {
                EXPECT_TRUE(call.accepted) << "frame sent at position " << call.position << " of a block of " << count;
                const auto bytes = host.bytesOf(call);
                EXPECT_EQ(static_cast<size_t>(call.size), bytes.size());
                out.frames.push_back({start + call.position, {bytes.begin(), bytes.end()}});
            } else if (call.kind == kvhost::CallKind::EditorMessage) {
                EXPECT_EQ(scope::PLOTTER_SPAN_MESSAGE, call.value);
                EXPECT_EQ(8, call.size);
                const auto bytes = host.bytesOf(call);
                scope::PlotterSpan span{};
                if (bytes.size() >= sizeof span) std::memcpy(&span, bytes.data(), sizeof span);
                out.spans.push_back({start, start + count, span});
            } else if (call.kind == kvhost::CallKind::Sleep) {
                ++out.sleepRequests;
            }
        }
        host.clearCalls();
        done += count;
    }
}

inline Recording record(kvhost::ProcessorInstance& instance, int64_t samples, int32_t framePin) {
    Recording out;
    record(instance, samples, framePin, out);
    return out;
}

}  // namespace scopetest
