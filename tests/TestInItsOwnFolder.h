#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

/** A test fixture with a new, empty folder of its own, removed with everything in it afterwards.
    CTest runs cases in parallel processes, so the name is unique across them. Fixtures that set up
    more call this SetUp first.
*/
template <typename Base = ::testing::Test>
class TestInItsOwnFolder : public Base
{
protected:
    void SetUp() override
    {
        // Parameterised suites are named "Prefix/Suite": the name stays one folder.
        const auto suite = juce::String (::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name());
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("qm_" + suite.replaceCharacter ('/', '_') + "_" + juce::Uuid().toDashedString());
        ASSERT_FALSE (folder.exists());
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    juce::File folder;
};
