#pragma once
// Hot kernels are compiled for the baseline processor and for AVX2 and
// AVX-512 machines; the loader picks one at start. Sanitizer builds keep one
// version, which keeps their reports readable; under ThreadSanitizer the
// loader's resolvers would even run, instrumented, before its runtime is set
// up; and clang 14's resolver does not understand "arch=x86-64-v3".

#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && !defined(__clang__)
#define TESSORY_CLONES __attribute__((target_clones("default", "arch=x86-64-v3", "arch=x86-64-v4")))
#else
#define TESSORY_CLONES
#endif
