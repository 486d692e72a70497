// The main of the benchmarks that drive processBlock as a plug-in host does:
// flush-to-zero and denormals-are-zero are set once on the processing thread,
// so processBlock's guard only reads the register.
#include <benchmark/benchmark.h>
#include <xmmintrin.h>

int main(int argc, char** argv) {
    _mm_setcsr(_mm_getcsr() | 0x8040);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
