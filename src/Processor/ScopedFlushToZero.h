#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

/** Flush-to-zero and denormals-are-zero while it lives, as juce::ScopedNoDenormals sets them, and
    the floating-point mode as it was afterwards; but where the calling thread already runs with
    both (hosts that set them on their audio threads, as Ardour can), the control register is only
    read. Writing it stalls the processor for about as long as a few samples of a small block
    take, twice a block. */
class ScopedFlushToZero
{
public:
#if defined(__SSE__) || defined(_M_X64)
    ScopedFlushToZero() noexcept : saved (_mm_getcsr()), changed ((saved & kBothModes) != kBothModes)
    {
        if (changed)
            _mm_setcsr (saved | kBothModes);
    }

    ~ScopedFlushToZero() noexcept
    {
        if (changed)
            _mm_setcsr (saved);
    }

private:
    static constexpr unsigned kBothModes = 0x8040; // FTZ (bit 15) and DAZ (bit 6)
    const unsigned saved;
    const bool changed;
#else
private:
    juce::ScopedNoDenormals noDenormals;
#endif

    JUCE_DECLARE_NON_COPYABLE (ScopedFlushToZero)
};
