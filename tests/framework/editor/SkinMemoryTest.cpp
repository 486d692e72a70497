// What parsing a hostile style sheet costs in memory: the bytes allocated
// while a 16 MiB line of commas is parsed stay near the text's own size. This
// executable replaces the allocation functions with counting forwarders to
// malloc and free (under AddressSanitizer too: it still sees every block).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "framework/editor/SkinParsers.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<uint64_t> allocatedBytes{0};

void* allocate(size_t size) noexcept {
    if (counting.load(std::memory_order_relaxed)) allocatedBytes.fetch_add(size, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}

// The bytes allocated while f runs.
template <typename F>
uint64_t bytesAllocatedBy(F f) {
    allocatedBytes = 0;
    counting = true;
    f();
    counting = false;
    return allocatedBytes.load();
}

}  // namespace

void* operator new(size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

// A stream over a text that the test keeps.
class TextStream final : public mp::IResourceStream {
public:
    explicit TextStream(const std::string& text) : text_(text) {}
    int32_t QueryInterface(const mp::InterfaceId*, void** out) override {
        *out = nullptr;
        return -2;
    }
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    int32_t read(void* buffer, int64_t byteCount, int32_t) override {
        if (byteCount != static_cast<int64_t>(text_.size())) return -1;
        std::memcpy(buffer, text_.data(), text_.size());
        return 0;
    }
    int32_t byteSize(int64_t* out) override {
        *out = static_cast<int64_t>(text_.size());
        return 0;
    }

private:
    const std::string& text_;
};

constexpr uint64_t MiB = 1u << 20;

TEST(SkinMemory, ALineOfCommasIsRefusedWithinABoundedAllocation) {
    const std::string commas(static_cast<size_t>(mp_gui::MAX_SKIN_TEXT_BYTES), ',');
    std::string problem;
    size_t categories = 1;
    const uint64_t parsed = bytesAllocatedBy([&] { categories = mp_gui::parseFontStyles(commas, &problem).size(); });
    EXPECT_EQ(categories, 0u);
    EXPECT_NE(problem, "");
    // The tokens up to the bound (32-byte strings in a growing array) and
    // the reason's text; unbounded, the 8 Mi tokens took over 500 MiB.
    EXPECT_LT(parsed, 8 * MiB);

    // Through a stream the text itself is read into memory once more.
    TextStream stream(commas);
    const uint64_t streamed = bytesAllocatedBy([&] { categories = mp_gui::parseFontStyles(&stream).size(); });
    EXPECT_EQ(categories, 0u);
    EXPECT_LT(streamed, commas.size() + 8 * MiB);
}

// The same bound holds for a sheet that keeps what it parses: families.
TEST(SkinMemory, ManyFamiliesAreRefusedWithinABoundedAllocation) {
    std::string sheet = "FONT_CATEGORY x\nfont-family";
    while (sheet.size() < static_cast<size_t>(mp_gui::MAX_SKIN_TEXT_BYTES) - 2) sheet += " a";
    std::string problem;
    const uint64_t parsed = bytesAllocatedBy([&] { EXPECT_TRUE(mp_gui::parseFontStyles(sheet, &problem).empty()); });
    EXPECT_NE(problem, "");
    EXPECT_LT(parsed, 16 * MiB);
}

}  // namespace
