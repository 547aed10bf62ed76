// Hot loops built twice, for AVX2 and the x86-64 baseline, and picked at load
// time. Both do the same operations lane by lane (no fused multiply-add), so
// their results are identical. Sanitizer builds and other compilers keep the
// baseline only, which is how the tests cover both paths.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define VL_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VL_CLONES
#endif
