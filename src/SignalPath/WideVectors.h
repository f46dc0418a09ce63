#pragma once

// Parts of the signal path also come in an AVX2 build, used where the processor has it. AVX2 alone
// brings no fused multiply-add, so no operation is contracted and both builds give the same
// results bit for bit: a mix saved on one machine renders the same on another.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QM_WIDE_VECTORS 1
#define QM_WIDE_TARGET __attribute__ ((target ("avx2")))
#else
#define QM_WIDE_VECTORS 0
#define QM_WIDE_TARGET
#endif

namespace WideVectors
{
    /** Whether this processor runs the AVX2 builds. */
    inline bool available() noexcept
    {
#if QM_WIDE_VECTORS
        static const bool avx2 = __builtin_cpu_supports ("avx2");
        return avx2;
#else
        return false;
#endif
    }
} // namespace WideVectors
