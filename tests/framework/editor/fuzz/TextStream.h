// What both skin parser fuzzers share: an invariant check that aborts with
// its reason, and a stream over the fuzz input that may claim another size.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/editor/GuiHostInterfaces.h"

namespace skinfuzz {

// Aborts (a libFuzzer finding) when ok is false.
inline void check(bool ok, const char* parser, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "%s invariant failed: %s\n", parser, what);
    std::abort();
}

class TextStream : public mp::IResourceStream {
public:
    TextStream(const std::string& text, int64_t claimed) : text_(text), claimed_(claimed) {}
    int32_t QueryInterface(const mp::InterfaceId*, void** out) override {
        *out = nullptr;
        return -2;
    }
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    int32_t read(void* buffer, int64_t byteCount, int32_t) override {
        if (buffer == nullptr || byteCount < 0) return -1;
        const size_t n = byteCount < static_cast<int64_t>(text_.size()) ? static_cast<size_t>(byteCount) : text_.size();
        std::memcpy(buffer, text_.data(), n);
        return n == static_cast<size_t>(byteCount) ? 0 : -1;
    }
    int32_t byteSize(int64_t* out) override {
        *out = claimed_;
        return 0;
    }

private:
    const std::string& text_;
    int64_t claimed_;
};

}  // namespace skinfuzz
