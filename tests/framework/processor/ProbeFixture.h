// Shared fixture for framework tests: loads the probe module files through the
// host layer and reads the probes' reports out of the host's call record.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/ModuleDescription.h"
#include "host/ModuleFile.h"
#include "host/ProcessorInstance.h"
#include "tests/framework/processor/probe/ProbeModules.h"

// Found by argument-dependent lookup, so beside ProbeRecord.
inline bool operator==(const ProbeRecord& x, const ProbeRecord& y) { return x.a == y.a && x.b == y.b && x.c == y.c; }
inline std::ostream& operator<<(std::ostream& os, const ProbeRecord& r) {
    return os << "{" << r.a << ", " << r.b << ", " << r.c << "}";
}

namespace probe {

// Deliverables, and the test-only module files such as the probes.
inline std::filesystem::path kvxDir() { return KVX_DIR; }
inline std::filesystem::path testKvxDir() { return TEST_KVX_DIR; }

inline kvhost::ModuleFile& probeFile() {
    static kvhost::ModuleFile file(testKvxDir() / "FrameworkProbe.kvx");
    return file;
}

inline kvhost::ModuleFile& twinFile() {
    static kvhost::ModuleFile file(testKvxDir() / "FrameworkProbeTwin.kvx");
    return file;
}

inline const std::vector<kvhost::ModuleDescription>& descriptions() {
    static const auto all = kvhost::loadDescriptions(PROBE_DESCRIPTIONS);
    return all;
}

// The description of a probe module: Probe2's pins under another ID, plus the
// handler probes' extra pins.
inline kvhost::ModuleDescription describe(std::u16string id) {
    const kvhost::ModuleDescription* base =
        kvhost::findModule(descriptions(), id == u"ProbeCount" ? u"ProbeCount" : u"Probe2");
    kvhost::ModuleDescription d = *base;
    d.id = id;
    d.idUtf8 = std::string(id.begin(), id.end());  // the IDs are ASCII
    if (id == u"ProbeHandler" || id == u"ProbeDuplicateInPrepare") {
        const auto add = [&d](int32_t index, const std::string& name, int32_t datatype) {
            kvhost::PinDescription pin;
            pin.id = index, pin.name = name, pin.direction = mp::DIRECTION_IN, pin.datatype = datatype;
            d.pins.push_back(pin);
        };
        add(PIN_HANDLED, "Handled", mp::DATATYPE_FLOAT);
        if (id == u"ProbeDuplicateInPrepare") return d;
        add(PIN_AFTER_EXPLICIT, "After", mp::DATATYPE_AUDIO);
        for (const int32_t far : FAR_PINS) add(far, "Far" + std::to_string(far), mp::DATATYPE_FLOAT);
        add(PIN_FAR_AUDIO, "FarAudio", mp::DATATYPE_AUDIO);
    }
    if (id == u"ProbeThrows" || id == u"ProbeThrowsLegacy") {
        kvhost::PinDescription fragile;
        fragile.id = PIN_FRAGILE, fragile.name = "Fragile", fragile.direction = mp::DIRECTION_IN;
        fragile.datatype = mp::DATATYPE_AUDIO;
        d.pins.push_back(fragile);
    }
    return d;
}

inline std::unique_ptr<kvhost::ProcessorInstance> create(std::u16string id, kvhost::InstanceOptions options = {},
                                                         kvhost::ModuleFile& file = probeFile()) {
    return std::make_unique<kvhost::ProcessorInstance>(file.factory(), describe(std::move(id)), options);
}

// Reports of one kind, in the order the module made them.
inline std::vector<ProbeRecord> reports(kvhost::ProcessorHost& host, int32_t kind) {
    std::vector<ProbeRecord> out;
    for (const auto& call : host.callsOf(kvhost::CallKind::EditorMessage)) {
        if (call.value != kind) continue;
        const auto bytes = host.bytesOf(call);
        ProbeRecord r{};
        std::memcpy(&r, bytes.data(), sizeof r < bytes.size() ? sizeof r : bytes.size());
        out.push_back(r);
    }
    return out;
}

// A caller-built event list; values up to 8 bytes go inline, larger ones by pointer.
class Events {
public:
    Events& add(int32_t time, int32_t kind, int32_t pin, const void* bytes = nullptr, int32_t size = 0,
                bool byPointer = false) {
        mp::MpTimedEvent e{};
        e.time = time, e.kind = kind, e.pinIndex = pin, e.size = size;
        if (bytes && size > 0) {
            if (size <= 8 && !byPointer) {
                std::memcpy(e.inlineData, bytes, static_cast<size_t>(size));
            } else {
                payloads_.emplace_back(static_cast<const char*>(bytes), static_cast<const char*>(bytes) + size);
                e.data = payloads_.back().data();
            }
        }
        events_.push_back(e);
        return *this;
    }
    Events& value(int32_t time, int32_t pin, int32_t v) { return add(time, mp::EVENT_PIN_VALUE, pin, &v, 4); }
    Events& value(int32_t time, int32_t pin, float v) { return add(time, mp::EVENT_PIN_VALUE, pin, &v, 4); }
    Events& command(int32_t time, int32_t c) { return value(time, PIN_COMMAND, c); }
    Events& streamStart(int32_t time, int32_t pin) { return add(time, mp::EVENT_STREAM_START, pin); }
    Events& streamStop(int32_t time, int32_t pin) { return add(time, mp::EVENT_STREAM_STOP, pin); }
    Events& raw(const mp::MpTimedEvent& e) {
        events_.push_back(e);
        return *this;
    }

    // Links the events in the order added.
    const mp::MpTimedEvent* list() {
        for (size_t i = 0; i < events_.size(); ++i)
            events_[i].next = i + 1 < events_.size() ? &events_[i + 1] : nullptr;
        return events_.empty() ? nullptr : events_.data();
    }

private:
    std::vector<mp::MpTimedEvent> events_;
    std::deque<std::vector<char>> payloads_;
};

}  // namespace probe
