/*
 * Replaces the allocation functions and two mutex lock functions of the whole test binary with
 * versions that count and then forward to the real ones, and uses the counts to check that
 * processBlock neither allocates nor locks. Counting happens on a thread only between the
 * construction and destruction of an ArmedRegion; the totals stay readable afterwards, until the
 * next region zeroes them. The first test checks the counters themselves, the second runs
 * processBlock under them, and the third checks the floating-point control register around the
 * same call.
 */
#include "EngineTestSupport.h"
#include "Processor/ScopedFlushToZero.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <new>
#include <pthread.h>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

// Counts heap allocations and mutex locks made by the armed thread while it is armed, so neither the
// test framework nor JUCE's background threads count.
namespace
{
    thread_local bool armed = false;
    // Shared by the whole process while the flag above is per thread. Relaxed order is enough
    // because the tests read the counts on the thread that armed itself.
    std::atomic<int> allocations{0};
    std::atomic<int> locks{0};

    void noteAllocation() noexcept
    {
        if (armed)
            allocations.fetch_add (1, std::memory_order_relaxed);
    }

    void noteLock() noexcept
    {
        if (armed)
            locks.fetch_add (1, std::memory_order_relaxed);
    }

    using LockFunction = int (*) (pthread_mutex_t*);

    // RTLD_NEXT looks past the binary that holds this call and finds the C library's function, so
    // the lock wrappers below do not end up calling themselves.
    LockFunction realFunction (const char* name) { return reinterpret_cast<LockFunction> (dlsym (RTLD_NEXT, name)); }

    // Resolved before main, so the lookup itself never runs inside an armed region.
    const LockFunction realLock = realFunction ("pthread_mutex_lock");
    const LockFunction realTryLock = realFunction ("pthread_mutex_trylock");

    // Regions must not nest: an inner one would zero the outer one's counts and disarm the thread
    // when it ends.
    struct ArmedRegion
    {
        ArmedRegion()
        {
            allocations = 0;
            locks = 0;
            armed = true;
        }

        ~ArmedRegion() { armed = false; }
    };
} // namespace

extern "C"
{
    // glibc's allocator under names that are not replaced here, so forwarding to it cannot recurse
    // and needs no lookup.
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);

    void* malloc (size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (size_t count, size_t size)
    {
        noteAllocation();
        return __libc_calloc (count, size);
    }

    void* realloc (void* pointer, size_t size)
    {
        noteAllocation();
        return __libc_realloc (pointer, size);
    }

    int pthread_mutex_lock (pthread_mutex_t* mutex)
    {
        noteLock();
        return realLock (mutex);
    }

    int pthread_mutex_trylock (pthread_mutex_t* mutex)
    {
        noteLock();
        return realTryLock (mutex);
    }
}

// Goes straight to __libc_malloc, because going through malloc would count one new twice. A size
// of zero becomes one byte, since malloc (0) may return null, which would be taken for a failure
// here.
void* operator new (size_t size)
{
    noteAllocation();

    if (auto* p = __libc_malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* operator new[] (size_t size) { return operator new (size); }

void* operator new (size_t size, std::align_val_t alignment)
{
    noteAllocation();

    if (auto* p = __libc_memalign (static_cast<size_t> (alignment), size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* operator new[] (size_t size, std::align_val_t alignment) { return operator new (size, alignment); }
// Aligned or not, the memory comes from glibc's allocator, so free can take it back. Releasing
// memory is not counted.
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, size_t) noexcept { std::free (p); }
void operator delete[] (void* p, size_t) noexcept { std::free (p); }

//==============================================================================
TEST (RealtimeProbe, CountsWhatHappensInsideTheArmedRegion)
{
    std::mutex mutex;
    int* leaked = nullptr;
    void* raw = nullptr;

    {
        ArmedRegion region;
        leaked = new int (3);
        raw = std::malloc (16);
        mutex.lock();
        mutex.unlock();
    }

    // The new and the malloc make two. Unlocking is not counted, so the lock and unlock pair makes
    // one.
    EXPECT_EQ (allocations.load(), 2);
    EXPECT_EQ (locks.load(), 1);

    delete leaked;
    std::free (raw);

    {
        // An empty region must bring the 2 and the 1 from above back to zero.
        ArmedRegion region;
    }

    EXPECT_EQ (allocations.load(), 0);
    EXPECT_EQ (locks.load(), 0);
}

TEST (RealtimeProcessBlock, NeitherAllocatesNorLocksInAnyCharacter)
{
    using namespace EngineTest;

    for (int mode : {0, 1, 2})
    {
        for (int channels : {1, 2, 3})
        {
            SCOPED_TRACE (testing::Message() << modeName (mode) << ", " << channels << " channels");
            BusCompProcessor p;
            setRawValue (p.apvts, ID::mode, static_cast<float> (mode));
            setRawValue (p.apvts, ID::threshold, -30.0f);
            setRawValue (p.apvts, ID::autoRelease, 1.0f);
            p.prepareToPlay (kRate, 512);

            juce::AudioBuffer<float> buffer (channels, 512);
            juce::MidiBuffer midi;

            for (int b = 0; b < 40; ++b)
            {
                fillProgram (buffer, b * 512LL);

                // Mid-stream changes: side chain, auto release, bypass and a mode switch.
                if (b == 10)
                    setRawValue (p.apvts, ID::scHpf, 90.0f);
                if (b == 20)
                    setRawValue (p.apvts, ID::autoRelease, 0.0f);
                if (b == 25)
                    setRawValue (p.apvts, ID::bypass, 1.0f);
                // 0 goes to 1, 1 to 2 and 2 to 0, so each mode is both left and entered on a
                // running processor.
                if (b == 30)
                    setRawValue (p.apvts, ID::mode, static_cast<float> ((mode + 1) % 3));

                {
                    // Wraps processBlock alone: the parameter changes, the buffer filling and the
                    // assertions stay outside the count.
                    ArmedRegion region;
                    p.processBlock (buffer, midi);
                }

                ASSERT_EQ (allocations.load(), 0) << "block " << b;
                ASSERT_EQ (locks.load(), 0) << "block " << b;
            }
        }
    }
}

#if defined(__SSE__)
// Denormals are flushed for the whole block, whatever mode the host's thread runs in, and the
// thread gets its mode back as it was: a host that set flush-to-zero itself keeps it, one that
// did not is not left with it.
TEST (RealtimeProcessBlock, FlushesDenormalsAndLeavesTheHostsFloatingPointMode)
{
    using namespace EngineTest;

    struct Case
    {
        const char* name;
        unsigned mode;
    };

    constexpr unsigned masked = 0x1f80; // every exception masked, round to nearest: the default
    // 0x8000 flushes denormal results to zero, 0x0040 reads denormal operands as zero.
    constexpr unsigned bothModes = 0x8040;
    constexpr unsigned flags = 0x3f; // the sticky exception flags, which arithmetic sets
    const Case cases[] = {{"neither", masked},
                          {"flush to zero", masked | 0x8000},
                          {"denormals are zero", masked | 0x0040},
                          {"both", masked | bothModes},
                          {"both, rounding down", masked | bothModes | 0x2000}};

    const auto hostMode = _mm_getcsr();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        _mm_setcsr (c.mode);
        unsigned inside = 0;
        {
            const ScopedFlushToZero flushToZero;
            inside = _mm_getcsr();
        }
        const auto afterScope = _mm_getcsr();

        BusCompProcessor p;
        p.prepareToPlay (kRate, 64);
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 64; ++i)
                buffer.setSample (ch, i, (i % 2 == 0 ? 1.0f : -1.0f) * 3.0e-40f); // a denormal

        _mm_setcsr (c.mode);
        p.processBlock (buffer, midi);
        const auto afterBlock = _mm_getcsr();
        // Restored before the checks: with denormals read as zero, one left in the buffer would
        // compare equal to 0.0f and pass.
        _mm_setcsr (hostMode);

        // The scope may only add the two bits: "neither" goes from 0x1f80 to 0x9fc0, and the last
        // case, already 0xbfc0, keeps its rounding.
        EXPECT_EQ (inside, c.mode | bothModes);
        EXPECT_EQ (afterScope, c.mode);
        // Arithmetic in the block may set sticky flags, so they are left out of this comparison;
        // the bare scope above does none and is compared exactly.
        EXPECT_EQ (afterBlock & ~flags, c.mode);

        // At 0 dB makeup and 100 % mix the output is the input unless it was flushed.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ (buffer.getSample (ch, i), 0.0f) << "channel " << ch << ", sample " << i;
    }
}
#endif
