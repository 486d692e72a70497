// A small shared object the ELF check fuzzer starts from: it must fit the
// fuzzer's input length, yet carry what the dynamic loader reads (a symbol
// hash table, symbols with versions, relative and PLT relocations, a start-up
// function list, thread-local data, a note, an unwind table).
#include <stdlib.h>

static int counter;
int* volatile pointer = &counter;
__thread int perThread = 3;

static void start(void) { counter = 1; }
__attribute__((section(".init_array"), used)) static void (*startUp)(void) = start;

__attribute__((visibility("default"))) int MP_GetFactory(void** out) {
    *out = getenv("KVX_SEED");
    return counter + perThread;
}
