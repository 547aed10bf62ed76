// Memory pages handed back to the system while their buffer stays
// allocated, so that a reader's large buffers need not all be resident at
// once (and the console program's pixels once indices have replaced them).
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace vlio {

// Gives back the whole pages inside [p, p + bytes). Their bytes read as zero
// afterwards and take memory again only when written; the bytes of partial
// pages at either end are kept.
inline void releasePages(void* p, size_t bytes) {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(p);
    const uintptr_t from = (start + page - 1) / page * page, to = (start + bytes) / page * page;
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

}  // namespace vlio
