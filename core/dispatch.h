// What the core's vector code may use on this build. On x86-64 the hot loops
// marked VL_CLONES are built twice, for AVX2 and the x86-64 baseline, and the
// loader picks one (GCC and clang alike); VL_SSE2 enables the SSE2 intrinsics that the baseline
// always has. Every version does the same operations lane by lane (no fused
// multiply-add), so all give identical results. Sanitizer builds keep the
// baseline only; a build with VL_PORTABLE_CORE (the CMake option of that
// name) uses neither, only the portable code every compiler and target gets.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VL_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VL_SANITIZED 1
#endif

#if defined(__x86_64__) && defined(__SSE2__) && !defined(VL_PORTABLE_CORE)
#define VL_SSE2 1
#else
#define VL_SSE2 0
#endif

#if defined(__x86_64__) && defined(__GNUC__) && !defined(VL_PORTABLE_CORE) && !defined(VL_SANITIZED)
#define VL_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VL_CLONES
#endif
