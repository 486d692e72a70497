// A shared library that is not a module file: it lacks MP_GetFactory.
extern "C" __attribute__((visibility("default"))) int notAFactory() { return 1; }
