// libkvdep.so: a library a fake module file links with and finds beside itself
// through $ORIGIN.
extern "C" __attribute__((visibility("default"))) int kvDepValue() { return 7; }
