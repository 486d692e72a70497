// Shared libraries that are well formed and still cannot be loaded: what only
// a trial load in a child process shows. Built three times:
//   TRIAL_ABORTS      its start-up code aborts the process
//   TRIAL_HANGS       its start-up code never returns
//   TRIAL_UNRESOLVED  it calls a function no loaded library defines
#include <unistd.h>

#include <cstdlib>

extern "C" void kvxFunctionNobodyDefines();

namespace {

struct StartUp {
    StartUp() {
#if defined(TRIAL_ABORTS)
        std::abort();
#elif defined(TRIAL_HANGS)
        for (;;) ::pause();
#elif defined(TRIAL_UNRESOLVED)
        kvxFunctionNobodyDefines();
#endif
    }
} startUp;

}  // namespace

extern "C" __attribute__((visibility("default"))) int MP_GetFactory(void**) { return -1; }
