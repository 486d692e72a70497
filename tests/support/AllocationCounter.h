// Counts heap allocations made anywhere in the test process (module files
// included) while counting is switched on: for checks that block processing
// allocates nothing.
#pragma once

#include <cstdint>
#include <functional>

namespace kvhost {
class ProcessorInstance;
}

namespace kvtest {

// Counting is on while at least one scope is alive.
class AllocationScope {
public:
    AllocationScope();
    ~AllocationScope();
    AllocationScope(const AllocationScope&) = delete;
    AllocationScope& operator=(const AllocationScope&) = delete;
    // Allocations counted since this scope began.
    int64_t count() const;

private:
    int64_t start_;
};

// Runs `step` once to warm up, then `runs` more times while counting; returns
// the allocations made during the counted runs.
int64_t allocationsAfterWarmUp(const std::function<void()>& step, int runs = 1);

// Renders one warm-up block, then `blocks` blocks counting only inside the
// module's processBlock calls; returns the allocations made there.
int64_t processBlockAllocations(kvhost::ProcessorInstance& instance, int blocks = 8);

}  // namespace kvtest
