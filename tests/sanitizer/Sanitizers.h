// Which sanitizers this test program was built with.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define KVTEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KVTEST_ASAN 1
#endif
#endif
#ifndef KVTEST_ASAN
#define KVTEST_ASAN 0
#endif

namespace kvtest {

// AddressSanitizer reserves terabytes of address space for its shadow memory,
// so a test that limits address space (RLIMIT_AS) cannot run under it.
inline constexpr bool underAddressSanitizer = KVTEST_ASAN;

}  // namespace kvtest
