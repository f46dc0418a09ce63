// The WebAssembly build's log10f and log10, computed the way the GNU C library computes them
// (the classic reduction to a natural logarithm), in place of the WebAssembly C library's own.
// The two libraries' natural logarithms agree where the signal path uses them but their base-10
// ones do not (one result in 23 rounds the other way). Classic and Selective take the level in dB
// every sample, and their feedback carries a last-bit difference on: with the WebAssembly C
// library's own, the demo clip rendered over 24 settings differed from qm_render's in nearly every
// sample, by up to 9e-3 of full scale; with these, in none.
// Only compiled into the WebAssembly module; native builds use their C library as they are.
//
// The method and its constants are those of fdlibm's e_log10.c and e_log10f.c, which glibc
// carries, under this notice:
//   Copyright (C) 1993 by Sun Microsystems, Inc. All rights reserved.
//   Developed at SunPro, a Sun Microsystems, Inc. business.
//   Permission to use, copy, modify, and distribute this software is freely granted, provided
//   that this notice is preserved.
//   (Conversion to float by Ian Lance Taylor, Cygnus Support.)

#include <cmath>
#include <cstdint>
#include <cstring>

extern "C" float log10f (float x)
{
    constexpr float two25 = 3.3554432000e+07f;
    constexpr float invLn10 = 4.3429449201e-01f;
    constexpr float log10Of2High = 3.0102920532e-01f;
    constexpr float log10Of2Low = 7.9034151668e-07f;

    std::int32_t bits;
    std::memcpy (&bits, &x, sizeof (bits));
    std::int32_t exponent = 0;

    if (bits < 0x00800000)
    {
        if ((bits & 0x7fffffff) == 0)
            return -HUGE_VALF;
        if (bits < 0)
            return NAN;
        exponent -= 25; // subnormal: scaled up first
        x *= two25;
        std::memcpy (&bits, &x, sizeof (bits));
    }

    if (bits >= 0x7f800000)
        return x + x;
    if (bits == 0x3f800000)
        return 0.0f;

    exponent += (bits >> 23) - 127;
    const auto negative = static_cast<std::int32_t> ((static_cast<std::uint32_t> (exponent) & 0x80000000u) >> 31);
    bits = (bits & 0x007fffff) | ((0x7f - negative) << 23);
    const auto y = static_cast<float> (exponent + negative);
    std::memcpy (&x, &bits, sizeof (bits));
    const float z = y * log10Of2Low + invLn10 * std::log (x);
    return z + y * log10Of2High;
}

extern "C" double log10 (double x)
{
    constexpr double two54 = 1.80143985094819840000e+16;
    constexpr double invLn10 = 4.34294481903251816668e-01;
    constexpr double log10Of2High = 3.01029995663611771306e-01;
    constexpr double log10Of2Low = 3.69423907715893078616e-13;

    std::uint64_t bits;
    std::memcpy (&bits, &x, sizeof (bits));
    auto high = static_cast<std::int32_t> (bits >> 32);
    std::int32_t exponent = 0;

    if (high < 0x00100000)
    {
        if ((bits & 0x7fffffffffffffffull) == 0)
            return -HUGE_VAL;
        if (high < 0)
            return NAN;
        exponent -= 54; // subnormal: scaled up first
        x *= two54;
        std::memcpy (&bits, &x, sizeof (bits));
        high = static_cast<std::int32_t> (bits >> 32);
    }

    if (high >= 0x7ff00000)
        return x + x;

    exponent += (high >> 20) - 1023;
    const auto negative = static_cast<std::int32_t> ((static_cast<std::uint32_t> (exponent) & 0x80000000u) >> 31);
    high = (high & 0x000fffff) | ((0x3ff - negative) << 20);
    const auto y = static_cast<double> (exponent + negative);
    bits = (bits & 0xffffffffull) | (static_cast<std::uint64_t> (static_cast<std::uint32_t> (high)) << 32);
    std::memcpy (&x, &bits, sizeof (bits));
    const double z = y * log10Of2Low + invLn10 * std::log (x);
    return z + y * log10Of2High;
}
