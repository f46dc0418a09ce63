#pragma once

#include "Processor/NeedleMeter.h"
#include "qm/Editor.h"

class BusCompProcessor;

/** The compressor's editor: the configured knob grid with the needle meter below it. */
class BusCompEditor : public juce::AudioProcessorEditor
{
public:
    /** Takes ownership of gridEditor. */
    BusCompEditor (BusCompProcessor&, qm::Editor* gridEditor);
    ~BusCompEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    qm::Editor& getGridEditor() noexcept { return *editor; }
    NeedleMeter& getNeedleMeter() noexcept { return needle; }

    /** The grid editor configured for the compressor's parameters and meters. */
    static std::unique_ptr<qm::Editor> createGridEditor (BusCompProcessor&);

    // The steps of createGridEditor, in order.
    static juce::StringArray layout();
    static void addReleaseControls (qm::Editor&, BusCompProcessor&);
    static void addBandMeters (qm::Editor&, BusCompProcessor&);
    static void hideBuiltInMeter (qm::Editor&);

    static constexpr int kNeedleArea = 176;
    static constexpr int kNeedleHeight = 164;

private:
    std::unique_ptr<qm::Editor> editor;
    NeedleMeter needle;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BusCompEditor)
};
