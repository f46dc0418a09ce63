#pragma once

#include "PluginUnderTest.h"

#include <gtest/gtest.h>

namespace qmhost
{

    /** A test that runs once for each plug-in format. */
    class FormatTest : public ::testing::TestWithParam<Format>
    {
    protected:
        std::unique_ptr<juce::AudioPluginInstance> load (double sampleRate = 48000.0, int blockSize = 512)
        {
            juce::String error;
            auto plugin = instantiate (GetParam(), sampleRate, blockSize, error);
            EXPECT_NE (plugin, nullptr) << error;
            return plugin;
        }

        bool isVst3() const { return GetParam() == Format::vst3; }
    };

    /** Names each instantiation after its format. */
    inline std::string formatTestName (const ::testing::TestParamInfo<Format>& info) { return formatName (info.param); }

} // namespace qmhost
