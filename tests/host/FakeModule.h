// A processor module written directly against the binary interfaces, with
// scriptable behaviour, and a factory for it: drives the host layer in tests
// without the framework.
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "framework/processor/MpInterfaces.h"

namespace fake {

// One event copied out of the list a block was given; viaPointer is true when the bytes came from
// data rather than inlineData.
struct SeenEvent {
    int32_t time, kind, pin, size;
    bool viaPointer;
    std::vector<uint8_t> bytes;
};

// One call of processBlock (legacy false) or processBlockLegacy (legacy true), with its count and
// events in list order.
struct SeenBlock {
    int32_t count;
    bool legacy;
    std::vector<SeenEvent> events;
};

class FakeModule final : public mp::IMpPlugin, public mp::IMpPlugin2, public mp::IMpLegacyInitialization {
public:
    using ProcessFn = std::function<void(FakeModule&, int32_t count, const mp::MpTimedEvent* events)>;

    // The reference count starts at 1, the creator's reference; only pins in this set can be
    // bound.
    explicit FakeModule(std::set<int32_t> pins) : pins_(std::move(pins)) {}

    // IID_MP_UNKNOWN yields the IMpPlugin pointer. Each successful query adds a reference, which
    // the caller must Release; on failure *out stays null.
    int32_t QueryInterface(const mp::InterfaceId* iid, void** out) override {
        *out = nullptr;
        if (*iid == mp::IID_MP_PLUGIN2)
            *out = static_cast<mp::IMpPlugin2*>(this);
        else if (*iid == mp::IID_MP_PLUGIN || *iid == mp::IID_MP_UNKNOWN)
            *out = static_cast<mp::IMpPlugin*>(this);
        else if (*iid == mp::IID_MP_LEGACY_INITIALIZATION)
            *out = static_cast<mp::IMpLegacyInitialization*>(this);
        else
            return mp::MP_NOSUPPORT;
        AddRef();
        return mp::MP_OK;
    }
    int32_t AddRef() override { return ++refs; }
    int32_t Release() override {
        const int32_t left = --refs;
        if (left == 0) delete this;
        return left;
    }
    // The result of the extra-interface query is ignored, so extra may stay null; the returned
    // code is that of the IMpProcessorHost query. The destructor releases both pointers it got.
    int32_t attachHost(mp::IMpUnknown* h) override {
        ++attachCalls;
        void* p = nullptr;
        h->QueryInterface(&mp::IID_MP_PROCESSOR_HOST_EXTRA, &p);
        extra = static_cast<mp::IMpProcessorHostExtra*>(p);
        p = nullptr;
        const int32_t r = h->QueryInterface(&mp::IID_MP_PROCESSOR_HOST, &p);
        host = static_cast<mp::IMpProcessorHost*>(p);
        return r;
    }
    int32_t prepare() override {
        ++prepareCalls;
        if (onPrepare) onPrepare(*this);
        return 0;
    }
    // A pin outside the constructor's set gives -1 and nothing is stored; binding a pin again
    // replaces its buffer.
    int32_t bindBuffer(int32_t pin, float* buffer) override {
        if (!pins_.count(pin)) return -1;
        buffers[pin] = buffer;
        return 0;
    }
    void processBlock(int32_t count, const mp::MpTimedEvent* events) override { run(count, events, false); }
    void processBlockLegacy(int32_t count, const mp::MpTimedEvent* events) override { run(count, events, true); }
    int32_t receiveEditorMessage(int32_t, int32_t, const void*) override { return 0; }
    int32_t receiveEditorMessageLegacy(int32_t, int32_t, const void*) override { return 0; }

    int32_t refs = 1;
    int attachCalls = 0;
    int prepareCalls = 0;
    mp::IMpProcessorHost* host = nullptr;
    mp::IMpProcessorHostExtra* extra = nullptr;
    std::map<int32_t, float*> buffers;
    std::vector<SeenBlock> blocks;
    ProcessFn onProcess;
    std::function<void(FakeModule&)> onPrepare;
    // When set, the destructor sets it to true, so a test can see that the last Release deleted
    // the module.
    bool* destroyed = nullptr;

    ~FakeModule() {
        if (host) host->Release();
        if (extra) extra->Release();
        if (destroyed) *destroyed = true;
    }

private:
    // Builds the record before calling onProcess, so the script finds its own block already last
    // in blocks. The list is followed through next until null; bytes are copied only when size is
    // above zero, from data if it is set, else from inlineData.
    void run(int32_t count, const mp::MpTimedEvent* events, bool legacy) {
        SeenBlock block{count, legacy, {}};
        for (const auto* e = events; e; e = e->next) {
            SeenEvent seen{e->time, e->kind, e->pinIndex, e->size, e->data != nullptr, {}};
            const auto* bytes = static_cast<const uint8_t*>(e->data ? e->data : e->inlineData);
            if (e->size > 0) seen.bytes.assign(bytes, bytes + e->size);
            block.events.push_back(std::move(seen));
        }
        blocks.push_back(std::move(block));
        if (onProcess) onProcess(*this, count, events);
    }
    std::set<int32_t> pins_;
};

// A factory over creation functions, with the legacy attachment of createModule.
class FakeFactory final : public mp::IMpFactory2 {
public:
    // Keyed by module id; each call of a creator makes a new module.
    std::map<std::u16string, std::function<mp::IMpUnknown*()>> creators;

    int32_t QueryInterface(const mp::InterfaceId* iid, void** out) override {
        *out = nullptr;
        if (!(*iid == mp::IID_MP_UNKNOWN || *iid == mp::IID_MP_FACTORY || *iid == mp::IID_MP_FACTORY2))
            return mp::MP_NOSUPPORT;
        *out = static_cast<mp::IMpFactory2*>(this);
        return mp::MP_OK;
    }
    // Counting is not done: the factory's lifetime belongs to the test, and both calls return 1.
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    // Creates through createModule2, then attaches the host through legacy initialization when the
    // module offers it, releasing the reference that query added. The attach result is ignored;
    // the code returned is createModule2's.
    int32_t createModule(const char16_t* id, int32_t part, mp::IMpUnknown* host, void** out) override {
        const int32_t r = createModule2(id, part, out);
        if (r == 0 && *out) {
            void* legacy = nullptr;
            auto* unknown = static_cast<mp::IMpUnknown*>(*out);
            if (unknown->QueryInterface(&mp::IID_MP_LEGACY_INITIALIZATION, &legacy) == 0) {
                static_cast<mp::IMpLegacyInitialization*>(legacy)->attachHost(host);
                static_cast<mp::IMpLegacyInitialization*>(legacy)->Release();
            }
        }
        return r;
    }
    int32_t getBuildInfo(int32_t* version, int32_t, char16_t* text) override {
        *version = 1;
        // Writes only an empty string, so text needs room for one character.
        text[0] = 0;
        return 0;
    }
    int32_t createModule2(const char16_t* id, int32_t part, void** out) override {
        *out = nullptr;
        auto it = creators.find(id);
        // An unknown id or any part other than the processor gives MP_NOSUPPORT with *out null.
        if (part != mp::PART_PROCESSOR || it == creators.end()) return mp::MP_NOSUPPORT;
        *out = it->second();
        return 0;
    }
};

}  // namespace fake
