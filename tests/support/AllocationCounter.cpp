// Counts the process's heap allocations, module files included.
//
// Plain builds replace the allocation functions with counting forwarders to
// glibc's allocator. The executable exports them (see allocation-exports.list),
// so module files loaded with dlopen bind to these too.
//
// Under AddressSanitizer the replacements would take every allocation away from
// ASan (and run before ASan has started), so there the counter uses ASan's
// allocator hooks instead: ASan calls the malloc hook for every allocation made
// through its allocator, which serves the module files as well.
#include "tests/support/AllocationCounter.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

#include "host/ProcessorInstance.h"
#include "tests/sanitizer/Sanitizers.h"

#if KVTEST_ASAN
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
// GCC 12 ships libasan without this header.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#endif
#else
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);
}
#endif

namespace {

constinit std::atomic<int> activeScopes{0};
constinit std::atomic<int64_t> counted{0};

inline void note() {
    if (activeScopes.load(std::memory_order_relaxed) > 0) counted.fetch_add(1, std::memory_order_relaxed);
}

#if KVTEST_ASAN

void countMalloc(const volatile void*, size_t) { note(); }
void ignoreFree(const volatile void*) {}

// Installs the hooks once, before the first scope counts.
void startCounting() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(countMalloc, ignoreFree) != 0;
    if (!installed) std::abort();
}

}  // namespace

#else

void startCounting() {}

void* allocate(size_t size) {
    note();
    void* p = __libc_malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

void* allocateAligned(size_t size, std::align_val_t alignment) {
    note();
    void* p = __libc_memalign(static_cast<size_t>(alignment), size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

extern "C" {
void* malloc(size_t size) noexcept {
    note();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) noexcept {
    note();
    return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) noexcept {
    note();
    return __libc_realloc(p, size);
}
void free(void* p) noexcept { __libc_free(p); }
void* aligned_alloc(size_t alignment, size_t size) noexcept {
    note();
    return __libc_memalign(alignment, size);
}
void* memalign(size_t alignment, size_t size) noexcept {
    note();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
    note();
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = __libc_memalign(alignment, size);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
}

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    note();
    return __libc_malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    note();
    return __libc_malloc(size ? size : 1);
}
void* operator new(size_t size, std::align_val_t a) { return allocateAligned(size, a); }
void* operator new[](size_t size, std::align_val_t a) { return allocateAligned(size, a); }
void* operator new(size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    note();
    return __libc_memalign(static_cast<size_t>(a), size ? size : 1);
}
void* operator new[](size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    note();
    return __libc_memalign(static_cast<size_t>(a), size ? size : 1);
}
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, size_t) noexcept { __libc_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { __libc_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { __libc_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { __libc_free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { __libc_free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { __libc_free(p); }

#endif  // KVTEST_ASAN

namespace kvtest {

AllocationScope::AllocationScope() : start_((startCounting(), counted.load())) { activeScopes.fetch_add(1); }
AllocationScope::~AllocationScope() { activeScopes.fetch_sub(1); }
int64_t AllocationScope::count() const { return counted.load() - start_; }

int64_t allocationsAfterWarmUp(const std::function<void()>& step, int runs) {
    step();
    AllocationScope scope;
    for (int i = 0; i < runs; ++i) step();
    return scope.count();
}

namespace {
struct HookState {
    int64_t total = 0;
    int64_t start = 0;
};
void hookBefore(void* context) {
    auto* state = static_cast<HookState*>(context);
    activeScopes.fetch_add(1);
    state->start = counted.load();
}
void hookAfter(void* context) {
    auto* state = static_cast<HookState*>(context);
    state->total += counted.load() - state->start;
    activeScopes.fetch_sub(1);
}
}  // namespace

int64_t processBlockAllocations(kvhost::ProcessorInstance& instance, int blocks) {
    startCounting();
    instance.renderBlock();
    HookState state;
    instance.setProcessHooks({hookBefore, hookAfter, &state});
    for (int i = 0; i < blocks; ++i) instance.renderBlock();
    instance.setProcessHooks({});
    return state.total;
}

}  // namespace kvtest
