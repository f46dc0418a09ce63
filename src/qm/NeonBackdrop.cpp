#include "qm/NeonBackdrop.h"

namespace qm
{
    void paintNeonBackdrop (juce::Graphics&, juce::Rectangle<int>, bool, juce::Image&)
    {
    }
} // namespace qm
