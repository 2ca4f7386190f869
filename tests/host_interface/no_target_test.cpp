// Without a message target the diagnostics build nothing: no message, no allocation.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "app/BLooper.h"
#include "host_interface/diagnostics.h"

namespace {
// The global operators new and delete are replaced for the whole test program by malloc and free,
// with a count kept while counting is on. allocationsDuring switches it on around a single call,
// so allocations by the test's own preparations stay out.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void* allocate(size_t size) {
    if (counting) ++allocations;
    // malloc(0) may return null, which would be taken for a lack of memory.
    void* memory = malloc(size != 0 ? size : 1);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}
}  // namespace

void* operator new(size_t size) {
    return allocate(size);
}
void* operator new[](size_t size) {
    return allocate(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    if (counting) ++allocations;
    return malloc(size != 0 ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    if (counting) ++allocations;
    return malloc(size != 0 ? size : 1);
}
// Memory from malloc has to go back through free, so the forms of delete are replaced along with
// those of new.
void operator delete(void* memory) noexcept {
    free(memory);
}
void operator delete[](void* memory) noexcept {
    free(memory);
}
void operator delete(void* memory, size_t) noexcept {
    free(memory);
}
void operator delete[](void* memory, size_t) noexcept {
    free(memory);
}

namespace zorv::test {
namespace {

// A plain function pointer, as wrapping the call could itself allocate.
long allocationsDuring(void (*call)()) {
    allocations = 0;
    counting = true;
    call();
    counting = false;
    return allocations;
}

TEST(DiagnosticsWithoutTarget, BuildNoMessage) {
    ASSERT_EQ(msgtarget, nullptr);
    // The strings are built before counting starts. Lambdas passed as function pointers cannot
    // capture, so they reach them through statics.
    const BString text("short");
    static BString detail;
    detail = "detail";
    static const BString* shared = &text;
    EXPECT_EQ(allocationsDuring([] { debug("text"); }), 0);
    EXPECT_EQ(allocationsDuring([] { sendmessage("text"); }), 0);
    EXPECT_EQ(allocationsDuring([] { debug(*shared); }), 0);
    EXPECT_EQ(allocationsDuring([] { debug(*shared, 12); }), 0);
    EXPECT_EQ(allocationsDuring([] { debug(*shared, detail); }), 0);

    // The same calls with a target do build messages, so the count above means something.
    BLooper looper("target");  // not running: posted messages just queue
    msgtarget = &looper;
    EXPECT_GT(allocationsDuring([] { debug("text"); }), 0);
    EXPECT_EQ(looper.CountQueued(), 1);
    // Cleared before the looper is destroyed at the end of the test, or the global would dangle.
    msgtarget = nullptr;
}

}  // namespace
}  // namespace zorv::test
