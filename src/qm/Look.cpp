#include "qm/Look.h"

namespace qm
{
    Look::Look()
    {
        setColour (juce::Slider::textBoxTextColourId, kCream);
        setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
        setColour (juce::Label::textColourId, kCream);
        setColour (juce::ComboBox::backgroundColourId, kPanel);
        setColour (juce::ComboBox::textColourId, kCream);
        setColour (juce::ComboBox::outlineColourId, withAlphaByte (kCyan, 0x80));
        setColour (juce::ComboBox::arrowColourId, kCyan);
        setColour (juce::PopupMenu::backgroundColourId, kPanel);
        setColour (juce::PopupMenu::textColourId, kCream);
        setColour (juce::PopupMenu::highlightedBackgroundColourId, withAlphaByte (kCyan, 0x4C));
        setColour (juce::TextButton::buttonColourId, kPanel);
        setColour (juce::TextButton::buttonOnColourId, kCyan);
        setColour (juce::TextButton::textColourOffId, kCream);
        setColour (juce::TextButton::textColourOnId, kBg);
        setColour (juce::ComboBox::buttonColourId, kPanel);
    }

    Look::~Look() = default;

    // The drawing functions below fall back to the base look until the house drawing lands.
    void Look::drawButtonBackground (juce::Graphics& g, juce::Button& b, const juce::Colour& c, bool highlighted, bool down)
    {
        LookAndFeel_V4::drawButtonBackground (g, b, c, highlighted, down);
    }

    void Look::drawButtonText (juce::Graphics& g, juce::TextButton& b, bool highlighted, bool down)
    {
        LookAndFeel_V4::drawButtonText (g, b, highlighted, down);
    }

    void Look::drawComboBox (juce::Graphics& g, int w, int h, bool down, int bx, int by, int bw, int bh, juce::ComboBox& box)
    {
        LookAndFeel_V4::drawComboBox (g, w, h, down, bx, by, bw, bh, box);
    }

    void Look::drawRotarySlider (juce::Graphics& g, int x, int y, int w, int h, float pos, float start, float end, juce::Slider& s)
    {
        LookAndFeel_V4::drawRotarySlider (g, x, y, w, h, pos, start, end, s);
    }
} // namespace qm
