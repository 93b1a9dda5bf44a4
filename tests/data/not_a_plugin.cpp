// A shared library that is not a plug-in: it has no entry for the host.
extern "C" __attribute__((visibility("default"))) int corvane_not_a_plugin() { return 1; }
