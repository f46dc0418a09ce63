#pragma once

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

/** Pixel checks shared by the drawing tests. */
namespace imagechecks
{
    /** Largest difference of the four channels, 0..255. */
    inline int distance (juce::Colour a, juce::Colour b)
    {
        return std::max ({std::abs (a.getRed() - b.getRed()),
                          std::abs (a.getGreen() - b.getGreen()),
                          std::abs (a.getBlue() - b.getBlue()),
                          std::abs (a.getAlpha() - b.getAlpha())});
    }

    /** Passes when the colours differ by at most tolerance in every channel. */
    inline ::testing::AssertionResult isColour (juce::Colour actual, juce::Colour expected, int tolerance)
    {
        const auto d = distance (actual, expected);
        auto result = d <= tolerance ? ::testing::AssertionSuccess() : ::testing::AssertionFailure();
        return result << actual.toDisplayString (true) << " vs " << expected.toDisplayString (true) << " (off by " << d
                      << ", tolerance " << tolerance << ")";
    }

    /** Saves a rendering for a human to look at when QM_PNG_DIR names a folder. */
    inline void keepForInspection (const juce::Image& image, const juce::String& name, int zoom = 1)
    {
        if (const auto* dir = std::getenv ("QM_PNG_DIR"))
        {
            const auto file = juce::File (dir).getChildFile (name + ".png");
            file.deleteFile();
            juce::FileOutputStream out (file);
            juce::PNGImageFormat().writeImageToStream (image.rescaled (image.getWidth() * zoom,
                                                                       image.getHeight() * zoom,
                                                                       juce::Graphics::lowResamplingQuality),
                                                       out);
        }
    }
} // namespace imagechecks
