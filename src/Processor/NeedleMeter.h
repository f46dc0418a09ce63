#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The analogue-style gain-reduction meter under the knob editor.

    A curved 0-20 dB scale (0 dB at the right end), a needle with asymmetric ballistics and an
    orange peak marker that holds for two seconds and then jumps to the current value.
*/
class NeedleMeter : public juce::Component, public juce::Timer
{
public:
    /** Milliseconds of a monotonic counter; replaceable so the peak hold can be stepped in tests. */
    using Clock = std::function<juce::uint32()>;

    explicit NeedleMeter (std::function<float()> valueSource, Clock clock = &juce::Time::getMillisecondCounter);
    ~NeedleMeter() override;

    void paint (juce::Graphics&) override;
    void timerCallback() override;

    float getDisplayDb() const noexcept { return displayDb; }
    float getPeakDb() const noexcept { return peakDb; }

    /** The needle angle for v dB in radians, from straight up, positive to the right. */
    static float angleFor (float db) noexcept;

    /** The peak readout: a minus sign and the held peak with one decimal. */
    static juce::String readoutText (float peakDb);

    static constexpr int kIntervalMs = 25;
    static constexpr juce::uint32 kPeakHoldMs = 2000;

private:
    void paintCachedScale (juce::Graphics&);
    void paintScale (juce::Graphics&) const;
    static juce::Rectangle<float> textArea (juce::Rectangle<float> panel);

    std::function<float()> valueSource;
    float displayDb = 0.0f;
    float peakDb = 0.0f;
    juce::uint32 peakTimeMs = 0;
    Clock clock;
    juce::Image scaleImage; // panel, scale and caption at the last painted size

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NeedleMeter)
};
