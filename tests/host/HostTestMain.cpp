#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

// JUCE's LV2 host hands lilv a copy of its search path once per format object, and lilv keeps
// it to the end of the process without freeing it. That one allocation is the host library's,
// not the plug-in's; the leak checker of sanitizer builds is told to pass over it.
extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions() { return "leak:lilv_world_set_option\n"; }

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // Hosted plug-ins and their editors need a message thread; this one is it.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
