/*
 * Checks the compressor's editor in three stages: the grid as it is widened step by step, the
 * shell that puts the needle meter under it, and the scaled window that a host receives. Sizes,
 * texts and enabled states are read straight from the objects, without showing a window. The
 * release knob's state and the ratio label follow their parameters through timerCallback(), so the
 * tests call it by hand between a change and the check. Band meters are read through their own
 * functions and need no tick.
 */
#include "Parameters/ParameterModel.h"
#include "Processor/BusCompEditor.h"
#include "Processor/BusCompProcessor.h"
#include "qm/ScaledEditor.h"

#include "TemporaryHome.h"

#include <gtest/gtest.h>

#include <cstdlib>

// The plug-in's factory, called here as a host calls it. The caller owns the returned processor.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace ID = ParameterModel::ID;
using ParameterModel::setRawValue;

namespace
{
    // Returns the first control with this id, or nullptr when there is none. The pointer is good
    // for as long as the editor lives.
    qm::Editor::Control* controlFor (qm::Editor& editor, const juce::String& id)
    {
        for (auto* c : editor.controls)
            if (c->paramID == id)
                return c;
        return nullptr;
    }
} // namespace

TEST (BusCompEditor, SizesAtEachConstructionStep)
{
    BusCompProcessor p;
    qm::Editor editor (
        p, p.apvts, BusCompEditor::layout(), "Bus Compressor", "GR", [] { return 0.0f; }, 20.0f, {}, 0, 0);
    EXPECT_EQ (editor.columns, 5);
    // The width is 104 per column plus 260, here 5 * 104 + 260 = 780. Two rows of 126 plus 56 give
    // the height of 308.
    EXPECT_EQ (editor.getWidth(), 780);
    EXPECT_EQ (editor.getHeight(), 308);

    BusCompEditor::addReleaseControls (editor, p);
    BusCompEditor::addBandMeters (editor, p);
    // Three band strips of 76 pixels each: 780 + 3 * 76 = 1008. They stand beside the grid, so the
    // height stays.
    EXPECT_EQ (editor.getWidth(), 1008);
    EXPECT_EQ (editor.getHeight(), 308);
    ASSERT_EQ (editor.meters.size(), 3u);
    EXPECT_EQ (editor.meters[0].name, juce::String ("Low"));
    EXPECT_EQ (editor.meters[1].name, juce::String ("Mid"));
    EXPECT_EQ (editor.meters[2].name, juce::String ("High"));

    BusCompEditor::hideBuiltInMeter (editor);
    EXPECT_TRUE (editor.meterHidden);
    // Hiding the built-in strip gives back its 70 pixels: 1008 - 70 = 938.
    EXPECT_EQ (editor.getWidth(), 938);
    EXPECT_TRUE (editor.meterBounds.isEmpty());

    // Hiding twice narrows once.
    BusCompEditor::hideBuiltInMeter (editor);
    EXPECT_EQ (editor.getWidth(), 938);
}

TEST (BusCompEditor, ShellStacksGridAboveNeedle)
{
    // Declared before the shell so that it is destroyed after it, since the editor refers to the
    // processor.
    BusCompProcessor p;
    std::unique_ptr<juce::AudioProcessorEditor> shell (p.createEditor());
    ASSERT_NE (shell, nullptr);
    auto* editor = dynamic_cast<BusCompEditor*> (shell.get());
    ASSERT_NE (editor, nullptr);

    EXPECT_EQ (shell->getWidth(), 938);
    // 308 for the grid, a gap of 4, 164 for the needle and 8 below it add up to 484.
    EXPECT_EQ (shell->getHeight(), 484);
    EXPECT_EQ (editor->getGridEditor().getBounds(), juce::Rectangle<int> (0, 0, 938, 308));
    EXPECT_EQ (editor->getNeedleMeter().getBounds(), juce::Rectangle<int> (254, 312, 430, 164));
    EXPECT_TRUE (editor->getNeedleMeter().isTimerRunning());

    // The needle is in front of the grid.
    EXPECT_EQ (shell->getIndexOfChildComponent (&editor->getNeedleMeter()), 1);

    // A narrow window shrinks the needle to its width less 40, centred.
    shell->setSize (400, 484);
    EXPECT_EQ (editor->getNeedleMeter().getBounds(), juce::Rectangle<int> (20, 312, 360, 164));
}

TEST (BusCompEditor, AutoToggleDrivesReleaseKnobOnTheNextTick)
{
    BusCompProcessor p;
    auto editor = BusCompEditor::createGridEditor (p);
    auto* rel = controlFor (*editor, ID::release);
    ASSERT_NE (rel, nullptr);
    ASSERT_EQ (editor->minis.size(), 1u);
    auto& autoButton = *editor->minis[0].button;
    EXPECT_EQ (autoButton.getButtonText(), juce::String ("AUTO"));
    EXPECT_EQ (editor->minis[0].control, rel);

    // Auto release defaults to on: lit, and the release knob disabled after a tick.
    editor->timerCallback();
    EXPECT_TRUE (autoButton.getToggleState());
    EXPECT_FALSE (rel->slider->isEnabled());
    EXPECT_NEAR (rel->slider->getAlpha(), 0.3f, 0.005f); // alpha is stored as a byte
    EXPECT_EQ (autoButton.findColour (juce::TextButton::buttonOnColourId), juce::Colour (0xFFFF9F43));

    // Calls the handler directly, so the parameter has changed when the call returns. A queued
    // click would need a running message loop.
    autoButton.onClick();
    EXPECT_FLOAT_EQ (p.autoReleaseParam->load(), 0.0f);
    EXPECT_FALSE (autoButton.getToggleState());
    EXPECT_FALSE (rel->slider->isEnabled()); // not before the tick
    editor->timerCallback();
    EXPECT_TRUE (rel->slider->isEnabled());
    EXPECT_FLOAT_EQ (rel->slider->getAlpha(), 1.0f);

    autoButton.onClick();
    EXPECT_FLOAT_EQ (p.autoReleaseParam->load(), 1.0f);
    editor->timerCallback();
    EXPECT_FALSE (rel->slider->isEnabled());
}

TEST (BusCompEditor, RatioLabelFollowsTheMode)
{
    struct Case
    {
        float mode;
        const char* label;
    };
    // The label has to change above 1.0 and no later than 1.5.
    const Case cases[] = {{0.0f, "Ratio"}, {0.49f, "Ratio"}, {1.0f, "Ratio"}, {1.5f, "Ratio Max"}, {2.0f, "Ratio Max"}};

    BusCompProcessor p;
    auto editor = BusCompEditor::createGridEditor (p);
    auto* ratio = controlFor (*editor, ID::ratio);
    ASSERT_NE (ratio, nullptr);

    for (const auto& c : cases)
    {
        // Raw values between the choices only reach the reader through the raw pointer.
        p.modeParam->store (c.mode);
        editor->timerCallback();
        EXPECT_EQ (ratio->label.getText(), juce::String (c.label)) << c.mode;
    }
}

TEST (BusCompEditor, BandTextsShowOnlyInSelective)
{
    BusCompProcessor p;
    auto editor = BusCompEditor::createGridEditor (p);
    p.bandGainReductionDb[0].store (3.46f);
    p.bandGainReductionDb[1].store (0.0f);
    p.bandGainReductionDb[2].store (12.0f);

    for (const float mode : {0.0f, 2.0f})
    {
        setRawValue (p.apvts, ID::mode, mode);
        for (auto& meter : editor->meters)
            EXPECT_EQ (meter.text(), juce::String ("-")) << mode;
        // The mode masks only the text; value() still returns the stored reduction.
        EXPECT_FLOAT_EQ (editor->meters[2].value(), 12.0f);
    }

    setRawValue (p.apvts, ID::mode, 1.0f);
    EXPECT_EQ (editor->meters[0].text(), juce::String ("3.5 dB"));
    EXPECT_EQ (editor->meters[1].text(), juce::String ("0.0 dB"));
    EXPECT_EQ (editor->meters[2].text(), juce::String ("12.0 dB"));

    for (auto& meter : editor->meters)
    {
        EXPECT_EQ (meter.minValue, 0.0f);
        EXPECT_EQ (meter.maxValue, 20.0f);
        EXPECT_EQ (meter.tickStep, 5.0f);
    }
}

TEST (BusCompEditor, HostWindowAtEachScale)
{
    TemporaryHome home;
    std::unique_ptr<juce::AudioProcessor> plugin (createPluginFilter());

    struct Case
    {
        const char* saved;
        int width, height;
    };
    // The case without a file must come first, because the later ones leave theirs behind. The
    // 26-pixel strip is not scaled: at 85 percent 484 becomes 411, and 411 + 26 = 437. At 75
    // percent the width of 703.5 rounds up to 704.
    const Case cases[] = {{nullptr, 938, 510}, {"85", 797, 437}, {"75", 704, 389}};

    for (const auto& c : cases)
    {
        // Ends the test before it can overwrite the user's real setting, should the temporary home
        // not be in effect.
        ASSERT_TRUE (qm::uiScaleFile().getFullPathName().startsWith (home.folder.getFullPathName()));
        if (c.saved != nullptr)
        {
            qm::uiScaleFile().getParentDirectory().createDirectory();
            ASSERT_TRUE (qm::uiScaleFile().replaceWithText (c.saved));
        }

        // Each case opens a new window, which has to pick up the size saved just before.
        std::unique_ptr<juce::AudioProcessorEditor> window (plugin->createEditor());
        EXPECT_NE (dynamic_cast<qm::ScaledEditor*> (window.get()), nullptr);
        EXPECT_EQ (window->getWidth(), c.width) << (c.saved ? c.saved : "no file");
        EXPECT_EQ (window->getHeight(), c.height) << (c.saved ? c.saved : "no file");
    }
}

TEST (BusCompEditor, KnobValuesCarryTheirUnitsAndTypingReadsWithOrWithout)
{
    BusCompProcessor p;
    auto editor = BusCompEditor::createGridEditor (p);

    const std::pair<const char*, const char*> shown[] = {{ID::threshold, "0.0 dB"},
                                                         {ID::attack, "10.0 ms"},
                                                         {ID::release, "0.30 s"},
                                                         {ID::scHpf, "20 Hz"},
                                                         {ID::makeup, "0.0 dB"},
                                                         {ID::mix, "100.0 %"}};

    for (const auto& [id, text] : shown)
    {
        auto* control = controlFor (*editor, id);
        ASSERT_NE (control, nullptr) << id;
        EXPECT_EQ (control->slider->getTextFromValue (control->slider->getValue()), juce::String (text)) << id;
    }

    // No null check is needed here: the loop above has already ended the test if attack had no
    // control.
    auto& attack = *controlFor (*editor, ID::attack)->slider;
    EXPECT_FLOAT_EQ ((float) attack.getValueFromText ("12.5 ms"), 12.5f);
    EXPECT_FLOAT_EQ ((float) attack.getValueFromText ("12.5"), 12.5f);
}
