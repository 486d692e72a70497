// A minimal module file written against the binary interfaces alone. Built
// twice under different module IDs to check that two loaded files stay apart,
// and used to check that allocations inside a module file are counted.
//   pin 0: bool input "Allocate" - when true, every processBlock allocates once
//   pin 1: audio output "Out"    - In + the number of instances this file created
//   pin 2: audio input "In"
// Built with FAKE_SLOW_START, its start-up code writes the process id to the
// file KV_SLOW_START_PID_FILE names, when it is set, then sleeps for 0.5 s.
// Built with FAKE_USES_DEPENDENCY, it calls a function of libkvdep.so, found
// beside it through $ORIGIN, and its build text names the file dladdr gives
// for it and that function's value.
#include <cstring>
#include <string>

#if defined(FAKE_SLOW_START)
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#elif defined(FAKE_USES_DEPENDENCY)
#include <dlfcn.h>

extern "C" int kvDepValue();
#endif

#include "framework/processor/MpInterfaces.h"

namespace {

int instancesCreated = 0;  // one per loaded file
void* volatile sink = nullptr;

#if defined(FAKE_SLOW_START)
struct SlowStart {
    SlowStart() {
        const char* file = std::getenv("KV_SLOW_START_PID_FILE");
        if (!file) return;
        std::ofstream(file) << ::getpid() << "\n";
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
} slowStart;
#endif

std::u16string buildText() {
    std::u16string text = u"Fake build " FAKE_MODULE_ID;
#if defined(FAKE_USES_DEPENDENCY)
    Dl_info info{};
    const char* file = ::dladdr(reinterpret_cast<void*>(&buildText), &info) && info.dli_fname ? info.dli_fname : "?";
    text += u" from ";
    for (const char* c = file; *c; ++c) text += static_cast<char16_t>(static_cast<unsigned char>(*c));
    text += u" with " + std::u16string(1, static_cast<char16_t>(u'0' + kvDepValue() % 10));
#endif
    return text;
}

class Module final : public mp::IMpPlugin2, public mp::IMpLegacyInitialization {
public:
    int32_t QueryInterface(const mp::InterfaceId* iid, void** out) override {
        *out = nullptr;
        if (*iid == mp::IID_MP_PLUGIN2 || *iid == mp::IID_MP_UNKNOWN)
            *out = static_cast<mp::IMpPlugin2*>(this);
        else if (*iid == mp::IID_MP_LEGACY_INITIALIZATION)
            *out = static_cast<mp::IMpLegacyInitialization*>(this);
        else
            return mp::MP_NOSUPPORT;
        ++refs_;
        return mp::MP_OK;
    }
    int32_t AddRef() override { return ++refs_; }
    int32_t Release() override {
        const int32_t left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    int32_t attachHost(mp::IMpUnknown* host) override {
        void* p = nullptr;
        const int32_t r = host->QueryInterface(&mp::IID_MP_PROCESSOR_HOST, &p);
        host_ = static_cast<mp::IMpProcessorHost*>(p);
        return r;
    }
    int32_t prepare() override { return 0; }
    int32_t bindBuffer(int32_t pin, float* buffer) override {
        if (pin == 1)
            out_ = buffer;
        else if (pin == 2)
            in_ = buffer;
        else
            return -1;
        return 0;
    }
    void processBlock(int32_t count, const mp::MpTimedEvent* events) override {
        for (const auto* e = events; e; e = e->next)
            if (e->kind == mp::EVENT_PIN_VALUE && e->pinIndex == 0 && e->size >= 1)
                allocate_ = static_cast<const char*>(e->data ? e->data : e->inlineData)[0] != 0;
        if (allocate_) {
            sink = new char[64];  // stored through a volatile: the pair cannot be elided
            delete[] static_cast<char*>(sink);
        }
        for (int32_t i = 0; i < count; ++i) out_[i] = in_[i] + static_cast<float>(instancesCreated);
    }
    int32_t receiveEditorMessage(int32_t, int32_t, const void*) override { return 0; }
    ~Module() {
        if (host_) host_->Release();
    }

private:
    int32_t refs_ = 1;
    mp::IMpProcessorHost* host_ = nullptr;
    float* in_ = nullptr;
    float* out_ = nullptr;
    bool allocate_ = false;
};

class Factory final : public mp::IMpFactory2 {
public:
    int32_t QueryInterface(const mp::InterfaceId* iid, void** out) override {
        *out = nullptr;
        if (!(*iid == mp::IID_MP_UNKNOWN || *iid == mp::IID_MP_FACTORY || *iid == mp::IID_MP_FACTORY2))
            return mp::MP_NOSUPPORT;
        *out = static_cast<mp::IMpFactory2*>(this);
        return mp::MP_OK;
    }
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    int32_t createModule(const char16_t* id, int32_t part, mp::IMpUnknown* host, void** out) override {
        const int32_t r = createModule2(id, part, out);
        if (r == 0) static_cast<Module*>(static_cast<mp::IMpPlugin2*>(*out))->attachHost(host);
        return r;
    }
    int32_t getBuildInfo(int32_t* version, int32_t maxChars, char16_t* text) override {
        *version = 7;
        const std::u16string build = buildText();
        const size_t n = std::min<size_t>(build.size(), static_cast<size_t>(maxChars - 1));
        std::memcpy(text, build.data(), n * sizeof(char16_t));
        text[n] = 0;
        return 0;
    }
    int32_t createModule2(const char16_t* id, int32_t part, void** out) override {
        *out = nullptr;
        if (part != mp::PART_PROCESSOR || std::u16string(id) != FAKE_MODULE_ID) return mp::MP_NOSUPPORT;
        ++instancesCreated;
        *out = static_cast<mp::IMpPlugin2*>(new Module);
        return 0;
    }
};

Factory factory;

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t MP_GetFactory(void** out) {
    return factory.QueryInterface(&mp::IID_MP_UNKNOWN, out);
}
