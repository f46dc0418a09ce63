#include "Processor/BusCompProcessor.h"

namespace
{
    /** What the host instantiates: the processor plus the host-facing editor. */
    class PluginProcessor final : public BusCompProcessor
    {
    public:
        juce::AudioProcessorEditor* createEditor() override { return BusCompProcessor::createEditor(); }
    };
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new PluginProcessor();
}
