// What the blob-tool tests share: both parts of a module instance linked
// through the host layer, and a tap that keeps every blob or int value the
// processor part sends at its absolute sample time (the host's own record
// keeps only a bounded number of bytes inside a block).
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/ProcessorHost.h"
#include "host/ProcessorInstance.h"
#include "host/editor/EditorInstance.h"
#include "host/editor/ProcessorLink.h"
#include "modules/sampling/blob/BlobMessage.h"
#include "tests/support/ModuleFixture.h"
#include "tests/support/TestPaths.h"

namespace blobtest {

struct SentValue {
    int32_t pin;
    int64_t time;
    std::vector<uint8_t> bytes;
    bool operator==(const SentValue&) const = default;
};

class ValueTap final : public kvhost::SentValueTap {
public:
    explicit ValueTap(kvhost::ProcessorInstance& instance) : instance_(instance) { instance_.host().addTap(this); }
    ~ValueTap() override { instance_.host().removeTap(this); }
    void valueSent(int32_t pin, int32_t position, std::span<const uint8_t> bytes) override {
        const int64_t time = instance_.samplePosition() + (position >= 0 ? position : 0);
        values.push_back({pin, time, std::vector<uint8_t>(bytes.begin(), bytes.end())});
    }
    std::vector<SentValue> of(int32_t pin) const {
        std::vector<SentValue> out;
        for (const auto& v : values)
            if (v.pin == pin) out.push_back(v);
        return out;
    }
    std::vector<SentValue> values;

private:
    kvhost::ProcessorInstance& instance_;
};

// Processor part, editor part and the link between them, for one module ID.
struct LinkedModule {
    LinkedModule(const char* id, const char16_t* wideId, kvhost::InstanceOptions options = {})
        : processor(kvtest::ModuleSet("SamplerModules").create(id, options)),
          editor(std::make_unique<kvhost::EditorInstance>(kvtest::moduleFile("SamplerModules").factory(), wideId,
                                                          editorPins().at(id))),
          link(std::make_unique<kvhost::ProcessorInstanceLink>(*processor, *editor)),
          tap(std::make_unique<ValueTap>(*processor)) {}

    static const std::map<std::string, std::vector<kvhost::EditorPinDescription>>& editorPins() {
        static const auto pins = kvhost::loadEditorPins(kvtest::descriptionFile("SamplerModules"));
        return pins;
    }
    // Editor pin values the module sent to its host, for one pin.
    std::vector<std::vector<uint8_t>> editorSent(int32_t pin) const {
        std::vector<std::vector<uint8_t>> out;
        for (const auto& v : editor->host().pinValues())
            if (v.pin == pin) out.push_back(v.bytes);
        return out;
    }
    // Records the processor part posted, in order.
    std::vector<sampling::BlobMessage> messagesPosted() {
        std::vector<sampling::BlobMessage> out;
        for (const auto& call : processor->host().callsOf(kvhost::CallKind::EditorMessage)) {
            const auto bytes = processor->host().bytesOf(call);
            sampling::BlobMessage record;
            if (bytes.size() == sizeof record) std::memcpy(&record, bytes.data(), sizeof record);
            out.push_back(record);
        }
        return out;
    }

    std::unique_ptr<kvhost::ProcessorInstance> processor;
    std::unique_ptr<kvhost::EditorInstance> editor;
    std::unique_ptr<kvhost::ProcessorInstanceLink> link;
    std::unique_ptr<ValueTap> tap;
};

inline std::vector<uint8_t> bytesOf(const std::vector<float>& v) { return kvtest::blobOf(v); }

inline std::vector<float> floatsOf(const std::vector<uint8_t>& b) {
    std::vector<float> v(b.size() / 4);
    if (!v.empty()) std::memcpy(v.data(), b.data(), v.size() * 4);
    return v;
}

inline int32_t intOf(const std::vector<uint8_t>& b) {
    int32_t v = 0;
    if (b.size() >= 4) std::memcpy(&v, b.data(), 4);
    return v;
}

}  // namespace blobtest
