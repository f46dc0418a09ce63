#include "ExactPowers.h"

#include <initializer_list>

namespace
{
    /** Compares the shortcut with the library over the whole range. Only the C library whose
        rounding was checked value by value (glibc) is trusted; elsewhere the library decides. */
    bool checkAgainstTheLibrary() noexcept
    {
#if defined(__GLIBC__)
        constexpr int steps = 4096;

        for (int i = 0; i <= steps; ++i)
        {
            // Evenly over the range, and as many values near 0, where floats are densest.
            for (const float y : {-8.0f * static_cast<float> (i) / steps, -1.0e-3f * static_cast<float> (i) / steps})
            {
                float rounded;
                if (ExactPowers::shortcutDecides (y, rounded) && rounded != std::pow (10.0f, y))
                    return false;
            }
        }

        return true;
#else
        return false;
#endif
    }
} // namespace

const bool ExactPowers::detail::libraryAgrees = checkAgainstTheLibrary();
