#include "Processor/BusCompProcessor.h"
#include "qm/ScaledEditor.h"

namespace
{
    /** What the host instantiates: the processor, whose editor the host sees inside the
        scaling window that remembers its size.
    */
    class PluginProcessor final : public BusCompProcessor
    {
    public:
        juce::AudioProcessorEditor* createEditor() override
        {
            return new qm::ScaledEditor (*this, BusCompProcessor::createEditor());
        }
    };
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new PluginProcessor(); }
