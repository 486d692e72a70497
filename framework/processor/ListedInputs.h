// Audio inputs created from the host's pin list, for the modules that take any
// number of inputs (MinMaxIndex, Morph1D, Morph2D). Their descriptions declare
// a repeatable audio input; in prepare the module walks the host's list of its
// pins and creates one AudioInPin for every listed audio input beyond its own
// fixed inputs.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/processor/MpPluginBase.h"

namespace kit {

// What can be read of the pin the iterator stands on.
class IPinProperties {
public:
    virtual int32_t firstProperty() = 0;  // an integer property nothing interprets
    virtual int32_t pinDirection() = 0;   // mp::DIRECTION_*
    virtual int32_t pinDatatype() = 0;    // mp::DATATYPE_*

protected:
    ~IPinProperties() = default;
};

// Walks the host's pin list; a stack value that holds the one reference the
// host hands out and releases it when it goes out of scope. Without a host, or
// when the host gives no iterator, the list is empty.
class PinIterator final : public IPinProperties {
public:
    explicit PinIterator(MpPluginBase& module) {
        if (module.host) module.host->openPinIterator(&hostIterator);
    }
    ~PinIterator() {
        if (hostIterator) hostIterator->Release();
    }
    PinIterator(const PinIterator&) = delete;
    PinIterator& operator=(const PinIterator&) = delete;

    // true when the iterator now stands on a listed pin.
    bool moveFirst() {
        atEnd = hostIterator == nullptr || hostIterator->moveFirst() != 0;
        return !atEnd;
    }
    bool moveNext() {
        atEnd = hostIterator == nullptr || hostIterator->moveNext() != 0;
        return !atEnd;
    }

    int32_t firstProperty() override { return read(&mp::IHostPinIterator::readFirstProperty); }
    int32_t pinDirection() override { return read(&mp::IHostPinIterator::readDirection); }
    int32_t pinDatatype() override { return read(&mp::IHostPinIterator::readDatatype); }

    mp::IHostPinIterator* hostIterator = nullptr;
    bool atEnd = true;

private:
    // The host's result is not checked; a read it leaves unwritten gives -1.
    int32_t read(int32_t (mp::IHostPinIterator::*op)(int32_t*)) {
        int32_t value = -1;
        if (hostIterator) (hostIterator->*op)(&value);
        return value;
    }
};

// How a module numbers the inputs it creates.
struct ListedInputRule {
    // Listed audio inputs that are the module's own fixed inputs (they come
    // first in the list) and are passed over.
    int32_t fixedAudioInputs = 0;
    // true: an input takes its place in the host's list (counted over every
    // listed pin) as id; false: firstId, firstId + 1, ... in creation order.
    bool idFromListPosition = false;
    int32_t firstId = 0;
    // The name of every created input: the repeatable pin's name in the
    // module's description.
    const char* name = nullptr;
};

// Creates and registers one AudioInPin per listed audio input beyond the fixed
// ones, appending each to `created`. An id already taken by another pin is
// left out: the module would otherwise hold a pin the host cannot reach.
inline void createListedInputs(MpPluginBase& module, const ListedInputRule& rule,
                               std::vector<std::unique_ptr<AudioInPin>>& created) {
    PinIterator it(module);
    if (!it.moveFirst()) return;
    int32_t position = 0;
    int32_t toPassOver = rule.fixedAudioInputs;
    int32_t nextId = rule.firstId;
    do {
        if (it.pinDirection() == mp::DIRECTION_IN && it.pinDatatype() == mp::DATATYPE_AUDIO) {
            if (toPassOver > 0) {
                --toPassOver;
            } else {
                const int32_t id = rule.idFromListPosition ? position : nextId++;
                if (module.pins.count(id) == 0) {
                    created.push_back(std::make_unique<AudioInPin>());
                    module.registerPin(id, rule.name, created.back().get());
                }
            }
        }
        ++position;
    } while (it.moveNext());
}

// Fetches each created input's buffer at the block position into cursors.
inline void loadCursors(const std::vector<std::unique_ptr<AudioInPin>>& inputs, std::vector<const float*>& cursors,
                        int32_t blockPosition) {
    const size_t n = inputs.size();
    for (size_t k = 0; k < n; ++k) cursors[k] = inputs[k]->buffer + blockPosition;
}

// True when one of the created inputs streams.
inline bool anyStreams(const std::vector<std::unique_ptr<AudioInPin>>& inputs) {
    for (const auto& pin : inputs)
        if (pin->streaming) return true;
    return false;
}

// Deletes the created inputs one by one in creation order.
inline void deleteListedInputs(std::vector<std::unique_ptr<AudioInPin>>& inputs) {
    for (auto& pin : inputs) pin.reset();
    inputs.clear();
}

}  // namespace kit
