#include "PluginUnderTest.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

// JUCE's LV2 host hands lilv a copy of its search path once per format object, and lilv keeps
// it to the end of the process without freeing it. That one allocation is the host library's,
// not the plug-in's; the leak checker of sanitizer builds is told to pass over it.
extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions() { return "leak:lilv_world_set_option\n"; }

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // JUCE's LV2 host scans LV2_PATH when it is set: only the bundle under test is seen, so the
    // verdict does not depend on the LV2 plug-ins installed on the machine. A run that wants
    // another folder sets QM_TEST_LV2_PATH.
    const auto* chosen = std::getenv ("QM_TEST_LV2_PATH");
    const auto lv2Path = chosen != nullptr && *chosen != 0
                             ? juce::String (chosen)
                             : qmhost::bundleOf (qmhost::Format::lv2).getParentDirectory().getFullPathName();
    setenv ("LV2_PATH", lv2Path.toRawUTF8(), 1);

    // Hosted plug-ins and their editors need a message thread; this one is it.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
