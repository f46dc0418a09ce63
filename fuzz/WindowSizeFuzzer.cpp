// The window-size file (window-size.txt beside the user's settings) as the editor reads it when it
// opens: any bytes at all, and only 100 %, 85 % or 75 % may come of them.

#include "FuzzCheck.h"
#include "qm/ScaledEditor.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{
    /** What the file means, written plainly: the first 64 bytes, blanks skipped, then a decimal
        number as strtol reads it; 85 and 75 pick those sizes, anything else full size. */
    float expectedScale (const uint8_t* data, size_t size)
    {
        const std::string prefix (reinterpret_cast<const char*> (data), std::min<size_t> (size, 64));
        const auto number = std::strtol (prefix.c_str(), nullptr, 10);
        return number == 85 ? 0.85f : number == 75 ? 0.75f : 1.0f;
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                 .getChildFile ("qm-fuzz-window-size-" + juce::String ((int) getpid()) + ".txt");

    QM_FUZZ_CHECK (file.replaceWithData (data, size), "cannot write %s", file.getFullPathName().toRawUTF8());

    const auto scale = qm::readUiScale (file);
    const auto expected = expectedScale (data, size);
    QM_FUZZ_CHECK (scale == expected, "the file reads as %g, expected %g", (double) scale, (double) expected);
    return 0;
}
