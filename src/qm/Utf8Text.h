#pragma once

#include <juce_core/juce_core.h>

#include <cstring>
#include <vector>

namespace qm
{
    /** True when the text, up to its first 0 byte or numBytes, is made of whole UTF-8
        sequences: every lead byte followed by as many continuation bytes as it announces. */
    inline bool isWholeUtf8 (const char* text, int numBytes) noexcept
    {
        for (int i = 0; i < numBytes && text[i] != 0;)
        {
            const auto lead = static_cast<juce::uint8> (text[i++]);
            const auto continuations = lead < 0x80   ? 0
                                       : lead < 0xc2 ? -1
                                       : lead < 0xe0 ? 1
                                       : lead < 0xf0 ? 2
                                       : lead < 0xf5 ? 3
                                                     : -1;

            if (continuations < 0)
                return false;

            for (int k = 0; k < continuations; ++k, ++i)
                if (i >= numBytes || (static_cast<juce::uint8> (text[i]) & 0xc0) != 0x80)
                    return false;
        }

        return true;
    }

    /** A 0-terminated text from outside (a command-line argument) that should be UTF-8: read as
        UTF-8 when it is, otherwise one character per byte (Latin-1). The framework's UTF-8
        reader writes past the end of its own buffer on some malformed bytes, so they never
        reach it. */
    inline juce::String textFromOutside (const char* text)
    {
        const auto size = (int) std::strlen (text);

        if (isWholeUtf8 (text, size))
            return juce::String::fromUTF8 (text, size);

        std::vector<juce::juce_wchar> characters (text, text + size);

        for (auto& c : characters)
            c = (juce::juce_wchar) (juce::uint8) c;

        characters.push_back (0);
        return juce::String (juce::CharPointer_UTF32 (characters.data()));
    }
} // namespace qm
