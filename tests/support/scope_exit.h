// Clean-up a test must not skip when a failed ASSERT returns early: a
// handler left pointing at an object the test is about to destroy would
// turn one failure into a crash of the whole test program.
#pragma once

#include <utility>

template <typename F>
struct ScopeExit {
    F f;
    ~ScopeExit() { f(); }
};

template <typename F>
ScopeExit<F> onScopeExit(F f) {
    return {std::move(f)};
}
