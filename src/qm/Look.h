#pragma once

#include "qm/Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace qm
{
    /** The house look-and-feel: knobs, buttons (standard, flat and power) and combo boxes.

        Components opt into the special button styles through their properties:
        "qmFlat" draws a flat body, "qmPower" draws a power symbol before the text.
    */
    class Look : public juce::LookAndFeel_V4
    {
    public:
        Look();
        ~Look() override;

        void drawButtonBackground (juce::Graphics&,
                                   juce::Button&,
                                   const juce::Colour& backgroundColour,
                                   bool shouldDrawButtonAsHighlighted,
                                   bool shouldDrawButtonAsDown) override;

        void drawButtonText (juce::Graphics&,
                             juce::TextButton&,
                             bool shouldDrawButtonAsHighlighted,
                             bool shouldDrawButtonAsDown) override;

        void drawComboBox (juce::Graphics&,
                           int width,
                           int height,
                           bool isButtonDown,
                           int buttonX,
                           int buttonY,
                           int buttonW,
                           int buttonH,
                           juce::ComboBox&) override;

        void drawRotarySlider (juce::Graphics&,
                               int x,
                               int y,
                               int width,
                               int height,
                               float sliderPosProportional,
                               float rotaryStartAngle,
                               float rotaryEndAngle,
                               juce::Slider&) override;
    };
} // namespace qm
