// A counting allocator for the benchmarks, loaded with LD_PRELOAD. It forwards every call to
// the C library's allocator and counts, per thread, the calls that allocate: malloc, calloc,
// realloc and the aligned variants (operator new ends up in malloc). free is not counted.
//
// Two ways to read the counts:
//  - in the same process: veltra_allocations_this_thread(), found with dlsym;
//  - from outside: when VELTRA_ALLOC_TABLE names a file, the counts live in that file
//    (mapped shared), one slot per thread: { tid, count } as two 64-bit integers.

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *pointer);
}

namespace {

constexpr int TableSlots = 256;

struct Slot
{
    std::atomic<std::int64_t> tid;
    std::atomic<std::int64_t> count;
};

Slot *table = nullptr;
std::atomic<int> slotsTaken { 0 };

__attribute__((tls_model("initial-exec"))) thread_local std::int64_t threadCount = 0;
__attribute__((tls_model("initial-exec"))) thread_local Slot *threadSlot = nullptr;
__attribute__((tls_model("initial-exec"))) thread_local bool threadSlotTried = false;

__attribute__((constructor)) void openTable()
{
    const char *path = std::getenv("VELTRA_ALLOC_TABLE");
    if (!path || !*path)
        return;
    const int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const size_t bytes = sizeof(Slot) * TableSlots;
    if (::ftruncate(fd, off_t(bytes)) == 0) {
        void *mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mapped != MAP_FAILED)
            table = static_cast<Slot *>(mapped);
    }
    ::close(fd);
}

inline void count()
{
    ++threadCount;
    if (!table)
        return;
    if (!threadSlotTried) {
        threadSlotTried = true;
        const int index = slotsTaken.fetch_add(1, std::memory_order_relaxed);
        if (index < TableSlots) {
            threadSlot = &table[index];
            threadSlot->tid.store(std::int64_t(::syscall(SYS_gettid)), std::memory_order_relaxed);
        }
    }
    if (threadSlot)
        threadSlot->count.store(threadCount, std::memory_order_relaxed);
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) std::int64_t veltra_allocations_this_thread()
{
    return threadCount;
}

__attribute__((visibility("default"))) void *malloc(size_t size)
{
    count();
    return __libc_malloc(size);
}

__attribute__((visibility("default"))) void *calloc(size_t n, size_t size)
{
    count();
    return __libc_calloc(n, size);
}

__attribute__((visibility("default"))) void *realloc(void *pointer, size_t size)
{
    count();
    return __libc_realloc(pointer, size);
}

__attribute__((visibility("default"))) void free(void *pointer)
{
    __libc_free(pointer);
}

__attribute__((visibility("default"))) void *memalign(size_t alignment, size_t size)
{
    count();
    return __libc_memalign(alignment, size);
}

__attribute__((visibility("default"))) void *aligned_alloc(size_t alignment, size_t size)
{
    count();
    return __libc_memalign(alignment, size);
}

__attribute__((visibility("default"))) int posix_memalign(void **out, size_t alignment, size_t size)
{
    count();
    if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void *pointer = __libc_memalign(alignment, size);
    if (!pointer && size != 0)
        return ENOMEM;
    *out = pointer;
    return 0;
}

__attribute__((visibility("default"))) void *valloc(size_t size)
{
    count();
    return __libc_memalign(size_t(::sysconf(_SC_PAGESIZE)), size);
}

} // extern "C"
