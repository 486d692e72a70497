// Creation functions and the one-line static registration of a module.
//
//   namespace { const int registered = registerProcessor<Adsr>(u"KV ADSR4"); }
#pragma once

#include <type_traits>

#include "framework/processor/BoundaryGuard.h"
#include "framework/processor/MpFactory.h"
#include "framework/processor/MpPluginBase.h"

// A module whose registered pins do not take each index 0 .. count-1 exactly
// once is a programming fault: it is written to standard error, stops a debug
// build here, and otherwise the module is released and its creation throws,
// which the factory answers with -1, so no host runs it.
void refuseFaultyPins(MpPluginBase* module, int32_t count);

// The object the factory creates for a processor module: the module itself,
// with every operation of its binary interfaces guarded (the module's own
// overrides included), so no exception leaves the module file. A prepare that
// throws, a pin check that finds a mismatch or a block that throws leave the
// module refusing to process (processingState tells a host so); an editor
// message that throws is answered -1.
template <typename Module>
class GuardedProcessor final : public Module, public FactoryAttachment {
public:
    int32_t QueryInterface(const mp::InterfaceId* iid, void** out) override {
        return mp_boundary::guarded([&] { return Module::QueryInterface(iid, out); });
    }
    int32_t attachHost(mp::IMpUnknown* host) override {
        return mp_boundary::guarded([&] { return Module::attachHost(host); });
    }
    int32_t prepare() override {
        return mp_boundary::guarded([&] { return Module::prepare(); },
                                    [&] { this->refuseProcessing(mp::PROCESSING_REFUSED_FAULT); });
    }
    int32_t bindBuffer(int32_t pinIndex, float* buffer) override {
        return mp_boundary::guarded([&] { return Module::bindBuffer(pinIndex, buffer); });
    }
    void processBlock(int32_t count, const mp::MpTimedEvent* events) override {
        mp_boundary::guardedVoid([&] { Module::processBlock(count, events); }, [&] { this->stopAfterFault(count); });
    }
    void processBlockLegacy(int32_t count, const mp::MpTimedEvent* events) override {
        mp_boundary::guardedVoid([&] { Module::processBlockLegacy(count, events); },
                                 [&] { this->stopAfterFault(count); });
    }
    int32_t receiveEditorMessage(int32_t id, int32_t size, const void* data) override {
        return mp_boundary::guarded([&] { return Module::receiveEditorMessage(id, size, data); },
                                    [&] { this->inEditorMessage = false; });
    }
    int32_t receiveEditorMessageLegacy(int32_t id, int32_t size, const void* data) override {
        return mp_boundary::guarded([&] { return Module::receiveEditorMessageLegacy(id, size, data); },
                                    [&] { this->inEditorMessage = false; });
    }
    int32_t checkPins(int32_t* pinIndex) override {
        return mp_boundary::guarded([&] { return Module::checkPins(pinIndex); },
                                    [&] { this->refuseProcessing(mp::PROCESSING_REFUSED_FAULT); });
    }
    int32_t processingState(int32_t* state) override {
        return mp_boundary::guarded([&] { return Module::processingState(state); });
    }
    int32_t readPin(int32_t position, int32_t* index, int32_t* direction, int32_t* datatype,
                    const char** name) override {
        return mp_boundary::guarded([&] { return Module::readPin(position, index, direction, datatype, name); });
    }

    // The factory's attachment, unguarded: it turns an exception into -1 itself.
    int32_t attachFromFactory(mp::IMpUnknown* host) override { return Module::attachHost(host); }
};

// Creation function of a processor module: modules on MpBase2 hand out their
// IMpPlugin2 side, modules on the older MpBase their primary (IMpPlugin) side.
// A module whose pin enum ends in PIN_COUNT has its registration checked.
template <typename Module>
mp::IMpUnknown* createProcessor() {
    static_assert(!std::is_final_v<Module>,
                  "a registered module class cannot be final: the factory creates a class derived from it");
    auto* module = new GuardedProcessor<Module>();
    if constexpr (requires { Module::PIN_COUNT; }) refuseFaultyPins(module, Module::PIN_COUNT);
    if constexpr (std::is_base_of_v<MpBase2, Module>)
        return static_cast<mp::IMpPlugin2*>(module);
    else
        return static_cast<mp::IMpPlugin*>(module);
}

template <typename Module>
int registerProcessor(const char16_t* moduleId) {
    return registerModule(mp::PART_PROCESSOR, moduleId, &createProcessor<Module>);
}
