#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace qm
{
    /** Where the chosen window size is remembered for every later editor window. Creates nothing. */
    juce::File uiScaleFile();

    /** The window scale saved in file: 0.85 or 0.75 for "85" or "75", otherwise 1.0.

        Only a short prefix is read, and only from a regular file, so a damaged or hostile file
        (huge, binary, a directory, a pipe, unreadable) falls back to full size without stalling.
    */
    float readUiScale (const juce::File& file);

    /** The host-facing editor: shows an inner editor scaled to 100 %, 85 % or 75 % under a
        26-pixel strip whose button cycles the size and remembers it in uiScaleFile().
    */
    class ScaledEditor : public juce::AudioProcessorEditor
    {
    public:
        /** Takes ownership of editor. */
        ScaledEditor (juce::AudioProcessor& owner, juce::AudioProcessorEditor* editor);
        ~ScaledEditor() override;

        void paint (juce::Graphics&) override;
        void resized() override;
        void childBoundsChanged (juce::Component* child) override;

        /** Scales the inner editor and fits the window around it. */
        void apply();

        static constexpr int kStripHeight = 26;

    private:
        void cycleSize();

        std::unique_ptr<juce::AudioProcessorEditor> inner;
        juce::TextButton sizeButton;
        float scale = 1.0f;
        bool applying = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScaledEditor)
    };
} // namespace qm
