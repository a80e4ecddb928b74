#include <atomic>
#include <cstdlib>
#include <new>

// Replaces the global allocation functions of this test program to count heap allocations, so that a test can show
// a read path allocates nothing. Kept apart from the tests so the compiler never pairs these calls across inlining.
namespace {
std::atomic<long> g_allocations{0};
}

long allocationCount() {
    return g_allocations.load();
}

void* operator new(std::size_t size) {
    ++g_allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

void* operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
