// Sanitizer defaults for the test programs that run libmpv. Debian's libmpv
// 0.35 never frees the packets its "dump-cache" command copies. Those
// allocations are made inside ffmpeg's libraries, which have no frame
// pointers, so only the slow unwinder sees libmpv on their stacks: it is used
// in these programs alone, where the suppression needs it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libmpv.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
