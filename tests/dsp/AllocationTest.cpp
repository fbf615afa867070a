/*
 * Replaces the global operator new and delete in every form with wrappers that add to two shared
 * atomic totals only while a thread-local flag is set, and on glibc builds without a sanitizer
 * does the same for malloc, calloc, realloc and free. An AllocationCounter zeroes the totals and
 * sets the flag for its own thread when built, and clears the flag when destroyed, so totals read
 * inside its scope hold only what that thread did in the meantime. The first test checks this
 * gating, including that another thread's allocations are left out. The second checks that
 * processBlock and processBlockBypassed neither allocate nor free over 3000 blocks of varying size
 * while every parameter toggles.
 */
#include "AllocationCounter.h"
#include "TestSignals.h"

#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

// Counts every allocation made on a thread while it has asked for counting: the global
// operator new and delete in all their forms, and (outside sanitizer builds, whose runtime
// owns malloc) the C allocation functions too, because the framework's buffers take their
// memory from malloc.
namespace
{
// Each thread has its own flag, while the two totals are shared, so a thread that never built a
// counter never touches them.
thread_local bool countingHere = false;
std::atomic<long> allocations { 0 };
std::atomic<long> deallocations { 0 };

void noteAllocation() noexcept
{
    if (countingHere)
        ++allocations;
}

void noteDeallocation (void* p) noexcept
{
    if (countingHere && p != nullptr)
        ++deallocations;
}

// A zero-byte request becomes one byte so the result is not null, and a failed malloc throws, as
// the throwing forms of operator new must.
void* allocate (std::size_t size)
{
    noteAllocation();

    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    noteAllocation();
    void* p = nullptr;

    // posix_memalign accepts only multiples of sizeof (void*), so a smaller alignment is raised: a
    // request aligned to 4 on a 64-bit target asks for 8.
    if (posix_memalign (&p, std::max (sizeof (void*), (std::size_t) alignment), size == 0 ? 1 : size) == 0)
        return p;

    throw std::bad_alloc();
}

// Every delete form ends here, because memory from both malloc and posix_memalign may be passed to
// free; a null pointer counts nothing.
void release (void* p) noexcept
{
    noteDeallocation (p);
    std::free (p);
}

} // namespace

namespace korvel::test
{
// The totals restart at zero on construction, so each counter reports only what happened since it
// was made.
AllocationCounter::AllocationCounter()
{
    ::allocations = 0;
    ::deallocations = 0;
    countingHere = true;
}

AllocationCounter::~AllocationCounter()
{
    countingHere = false;
}

long AllocationCounter::allocations() const noexcept
{
    return ::allocations;
}

long AllocationCounter::deallocations() const noexcept
{
    return ::deallocations;
}
} // namespace korvel::test

using korvel::test::AllocationCounter;

// Default visibility keeps these replacements exported even in a build that hides symbols by
// default.
#define PELLAR_EXPORTED __attribute__ ((visibility ("default")))

PELLAR_EXPORTED void* operator new (std::size_t size)
{
    return allocate (size);
}
PELLAR_EXPORTED void* operator new[] (std::size_t size) { return allocate (size); }
PELLAR_EXPORTED void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
PELLAR_EXPORTED void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }

// The nothrow forms reuse the throwing path and turn its bad_alloc into a null result.
PELLAR_EXPORTED void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}

PELLAR_EXPORTED void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}

PELLAR_EXPORTED void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try
    {
        return allocateAligned (size, a);
    }
    catch (...)
    {
        return nullptr;
    }
}

PELLAR_EXPORTED void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try
    {
        return allocateAligned (size, a);
    }
    catch (...)
    {
        return nullptr;
    }
}

PELLAR_EXPORTED void operator delete (void* p) noexcept { release (p); }
PELLAR_EXPORTED void operator delete[] (void* p) noexcept { release (p); }
PELLAR_EXPORTED void operator delete (void* p, std::size_t) noexcept { release (p); }
PELLAR_EXPORTED void operator delete[] (void* p, std::size_t) noexcept { release (p); }
PELLAR_EXPORTED void operator delete (void* p, std::align_val_t) noexcept { release (p); }
PELLAR_EXPORTED void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
PELLAR_EXPORTED void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
PELLAR_EXPORTED void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
PELLAR_EXPORTED void operator delete (void* p, const std::nothrow_t&) noexcept { release (p); }
PELLAR_EXPORTED void operator delete[] (void* p, const std::nothrow_t&) noexcept { release (p); }
PELLAR_EXPORTED void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
PELLAR_EXPORTED void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }

#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__) && defined(__GLIBC__)
// glibc's own entry points stay reachable under these names, so the C functions can be
// wrapped without a second allocator.
extern "C"
{
    // These are glibc's own allocator entry points, which the wrappers below forward to after
    // counting.
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void __libc_free (void*);

    PELLAR_EXPORTED void* malloc (std::size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    PELLAR_EXPORTED void* calloc (std::size_t count, std::size_t size)
    {
        noteAllocation();
        return __libc_calloc (count, size);
    }

    // Each call counts as one allocation, whatever the pointer and size.
    PELLAR_EXPORTED void* realloc (void* p, std::size_t size)
    {
        noteAllocation();
        return __libc_realloc (p, size);
    }

    PELLAR_EXPORTED void free (void* p)
    {
        noteDeallocation (p);
        __libc_free (p);
    }
}
    // The test below checks malloc counting only where the C functions are wrapped.
    #define PELLAR_COUNTS_MALLOC 1
#else
    #define PELLAR_COUNTS_MALLOC 0
#endif

TEST (AllocationCounter, SeesAllocationsOnItsOwnThreadOnly)
{
    long counted = 0;
    {
        AllocationCounter counter;
        // make_unique and the vector's storage each go through operator new, so at least two
        // allocations are counted.
        auto object = std::make_unique<int> (1);
        std::vector<float> vector (100);
        juce::ignoreUnused (object, vector);
        counted = allocations;
    }
    EXPECT_GE (counted, 2);

#if PELLAR_COUNTS_MALLOC
    {
        AllocationCounter counter;
        // These framework buffers take their memory from malloc, which only the C wrappers see.
        juce::HeapBlock<float> block (64);
        juce::AudioBuffer<float> buffer (2, 64);
        counted = allocations;
    }
    EXPECT_GE (counted, 2) << "malloc through the framework's buffers";
#endif

    // go makes the other thread wait until this thread's counter exists, and done keeps the
    // counter alive until all 100 allocations are over, so they fall wholly inside its scope.
    std::atomic<bool> go { false }, done { false };
    const auto allocateWhenTold = [&]
    {
        while (! go)
            std::this_thread::yield();

        for (int i = 0; i < 100; ++i)
            juce::ignoreUnused (std::make_unique<int> (i));

        done = true;
    };

    // The thread is started before the counter exists, so whatever std::thread allocates on this
    // thread is not counted.
    std::thread other (allocateWhenTold);

    {
        AllocationCounter counter;
        go = true;

        while (! done)
            std::this_thread::yield();

        counted = allocations;
    }

    other.join();
    EXPECT_EQ (counted, 0) << "another thread's allocations are not counted";
}

TEST (Allocation, ProcessBlockAllocatesNothingWhileEverySwitchMovesAndBlockSizesVary)
{
    constexpr int maximumBlockSize = 512;
    korvel::AudioPluginAudioProcessor processor;
    // Preparation may allocate, so it runs before any counter exists.
    processor.prepareToPlay (48000.0, maximumBlockSize);

    const auto& p = processor.getAlgorithmParameters();
    juce::AudioBuffer<float> buffer (2, maximumBlockSize);
    juce::MidiBuffer midi;
    juce::Random random (11);
    long total = 0, totalFreed = 0;

    for (int b = 0; b < 3000; ++b)
    {
        // Full-size and single-sample blocks among the random ones.
        const auto length = b % 7 == 0 ? maximumBlockSize : b % 11 == 0 ? 1
                                                                        : 1 + random.nextInt (maximumBlockSize);
        // The test signal is made outside the counter's scope, because building it allocates.
        const auto signal = korvel::test::sine (2, length, 440.0, 48000.0, 0.5f, (juce::int64) b * maximumBlockSize);
        // The buffer was built for 512 samples and avoidReallocating is set, so any length up to
        // that reuses the same storage.
        buffer.setSize (2, length, false, false, true);

        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, signal, c, 0, length);

        // Periods of 3, 4, 5, 6 and 2 blocks make the switches change in varying combinations;
        // gain compensation cycles through indices 0, 1 and 2.
        if (b % 3 == 0)
            *p.bypass = ! p.bypass->get();
        if (b % 4 == 0)
            p.voicing->setValueNotifyingHost (p.voicing->get() ? 0.0f : 1.0f);
        if (b % 5 == 0)
            *p.externalization = ! p.externalization->get();
        if (b % 6 == 0)
            *p.earpadMaterial = 1 - p.earpadMaterial->getIndex();
        if (b % 2 == 0)
            *p.gainCompensation = (p.gainCompensation->getIndex() + 1) % 3;

        {
            // Stretches where the host's own bypass (an LV2 host's enable switch) is on.
            AllocationCounter counter;
            // Blocks 100 to 149, 250 to 299 and so on (one stretch of 50 in every 150) go through
            // the bypassed path.
            if ((b / 50) % 3 == 2)
                processor.processBlockBypassed (buffer, midi);
            else
                processor.processBlock (buffer, midi);
            // Each counter restarts the totals, so they are summed here block by block.
            total += allocations;
            totalFreed += deallocations;
        }
    }

    EXPECT_EQ (total, 0);
    EXPECT_EQ (totalFreed, 0);
}
