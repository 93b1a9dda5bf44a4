/* Linked into every shared object of the Zig-built Linux arm64 build. Zig links no crtbeginS.o,
 * whose finaliser runs a shared object's static destructors when it is unloaded: without it
 * they stay registered with the C library and run, after the code is gone, at exit. */
extern void __cxa_finalize(void* dso);
extern char __dso_handle;

__attribute__((destructor, visibility("hidden"))) void corvane_finalize(void) {
  __cxa_finalize(&__dso_handle);
}
