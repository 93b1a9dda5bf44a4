// The plug-in's three entry symbols and its maths calls and, with one CORVANE_FAULT_* defined,
// one fault of a macOS library that its checks must catch.
extern "C" {
double sin(double x);
double cos(double x);
double pow(double x, double y);

#if defined(CORVANE_FAULT_OWN_MATHS)
double sin(double x) { return x - x * x * x / 6; }  // a sine of its own, not the system's
#endif
#if defined(CORVANE_FAULT_IMPORT)
int corvane_elsewhere(int value);  // in another library (data/other_library.tbd)
#endif
#if defined(CORVANE_FAULT_UNBOUND)
int corvane_nowhere(int value);  // in no library: looked up when the bundle loads
#endif
#if defined(CORVANE_FAULT_NEWER_SYSTEM)
unsigned backtrace_async(void** frames, unsigned long count, unsigned* task);  // macOS 12
#endif

__attribute__((visibility("default"))) int g_maxon = 0;
__attribute__((visibility("default"))) void (*g_CpuYieldDelegate)() = nullptr;
#if defined(CORVANE_FAULT_EXPORT)
__attribute__((visibility("default"))) int corvane_fourth_export = 0;
#endif

__attribute__((visibility("default"))) int c4d_main(int action, void* a, void* b) {
  double value = sin(action) + cos(action) * pow(action + 0.5, action - 0.5);
#if defined(CORVANE_FAULT_FMADD)
  {
#pragma clang fp contract(fast)  // as if built without -ffp-contract=off
    value = value * value + action;
  }
#endif
#if defined(CORVANE_FAULT_IMPORT)
  value += corvane_elsewhere(action);
#endif
#if defined(CORVANE_FAULT_UNBOUND)
  value += corvane_nowhere(action);
#endif
#if defined(CORVANE_FAULT_NEWER_SYSTEM)
  value += backtrace_async(static_cast<void**>(b), 1, nullptr);
#endif
  return static_cast<int>(value) + (a == b ? g_maxon : 0);
}
}
