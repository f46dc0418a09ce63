/*
 * Builds the compressor's window: a knob grid with a needle meter under it. createEditor has
 * createGridEditor configure the grid step by step, then passes its ownership to a BusCompEditor,
 * which takes its own size from the grid. The grid must therefore have its final width before that
 * constructor runs. The lambdas given to the grid and the needle hold a reference to the processor
 * and read its atomics when called, so the processor has to outlive the window.
 */
#include "Processor/BusCompEditor.h"

#include "Parameters/ParameterModel.h"
#include "Processor/BusCompProcessor.h"
#include "qm/Palette.h"

namespace
{
    void resizeBy (juce::Component& c, int extraWidth)
    {
        c.setBounds (c.getX(), c.getY(), c.getWidth() + extraWidth, c.getHeight());
    }

    juce::String bandText (BusCompProcessor& p, int band)
    {
        // The band stage is fed frames only in Selective, so in other modes a dash takes the place
        // of a number.
        if (ParameterReading::mode (p.modeParam->load()) != ParameterReading::Mode::selective)
            return "-";

        return juce::String (p.bandGainReductionDb[band].load(), 1) + " dB";
    }
} // namespace

juce::StringArray BusCompEditor::layout()
{
    namespace ID = ParameterModel::ID;

    // "!" makes bypass the power button; "~" shows the ratio as a three-way button.
    return {juce::String ("!") + ID::bypass,
            ID::mode,
            ID::threshold,
            juce::String ("~") + ID::ratio,
            ID::attack,
            ID::release,
            ID::scHpf,
            ID::makeup,
            ID::mix};
}

std::unique_ptr<qm::Editor> BusCompEditor::createGridEditor (BusCompProcessor& p)
{
    auto editor = std::make_unique<qm::Editor> (
        p,
        p.apvts,
        layout(),
        "Bus Compressor",
        "GR",
        [&p] { return p.gainReductionDb.load(); },
        20.0f,
        std::function<juce::String()>(),
        0,
        0);
    addReleaseControls (*editor, p);
    addBandMeters (*editor, p);
    hideBuiltInMeter (*editor);
    return editor;
}

void BusCompEditor::addReleaseControls (qm::Editor& editor, BusCompProcessor& p)
{
    namespace ID = ParameterModel::ID;

    editor.addMiniToggle (ID::release, ID::autoRelease, "AUTO");

    // With auto release on, the signal path uses fixed release times and ignores this knob, so the
    // rule depends on that parameter.
    editor.enableRules.push_back (
        {ID::release, [&p] { return ! ParameterModel::releaseIsInert (p.autoReleaseParam->load()); }, -1});

    // Vari-Mu's wide knee makes the ratio a maximum rather than a fixed slope.
    editor.labelSources.emplace_back (ParameterModel::ID::ratio,
                                      [&p]
                                      {
                                          const auto variMu = ParameterReading::mode (p.modeParam->load()) ==
                                                              ParameterReading::Mode::variMu;
                                          return juce::String (variMu ? "Ratio Max" : "Ratio");
                                      });
}

void BusCompEditor::addBandMeters (qm::Editor& editor, BusCompProcessor& p)
{
    const char* const bandNames[] = {"Low", "Mid", "High"};

    for (int band = 0; band < 3; ++band)
    {
        qm::Editor::Meter meter;
        meter.name = bandNames[band];
        // band is captured by value because the loop variable is gone by the time the meter is
        // read.
        meter.value = [&p, band] { return p.bandGainReductionDb[band].load(); };
        meter.minValue = 0.0f;
        meter.maxValue = 20.0f;
        meter.tickStep = 5.0f;
        meter.text = [&p, band] { return bandText (p, band); };
        // The meter joins the list before the width changes, so the layout pass that follows
        // already finds it.
        editor.meters.push_back (std::move (meter));

        resizeBy (editor, qm::Editor::kMeterColumn);
        editor.resized();
    }
}

void BusCompEditor::hideBuiltInMeter (qm::Editor& editor)
{
    // Makes a second call harmless; without it the column's width would be taken off again.
    if (editor.meterHidden)
        return;

    editor.meterHidden = true;
    resizeBy (editor, -qm::Editor::kBuiltInMeterColumn);
    editor.resized();
}

//==============================================================================
BusCompEditor::BusCompEditor (BusCompProcessor& p, qm::Editor* gridEditor) :
    juce::AudioProcessorEditor (p), editor (gridEditor), needle ([&p] { return p.gainReductionDb.load(); })
{
    setOpaque (true); // paint() fills the whole area
    addAndMakeVisible (*editor);
    addAndMakeVisible (needle);
    // Comes last because it triggers resized(), which places both children. A grid 300 high gives
    // a window of 300 + 176 = 476.
    setSize (editor->getWidth(), editor->getHeight() + kNeedleArea);
}

BusCompEditor::~BusCompEditor() = default;

void BusCompEditor::paint (juce::Graphics& g) { g.fillAll (qm::kBg); }

void BusCompEditor::resized()
{
    editor->setTopLeftPosition (0, 0);

    // A window 600 wide gives a needle of 470 - 40 = 430 at x = 85; one 400 wide gives 360 at x =
    // 20. Below it, 176 - 4 - 164 = 8 pixels stay free.
    const auto w = juce::jmin (getWidth(), 470) - 40;
    needle.setBounds ((getWidth() - w) / 2, editor->getHeight() + 4, w, kNeedleHeight);
}

//==============================================================================
juce::AudioProcessorEditor* BusCompProcessor::createEditor()
{
    return new BusCompEditor (*this, BusCompEditor::createGridEditor (*this).release());
}
