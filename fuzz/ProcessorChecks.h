#pragma once

// Checks on the processor that every state-restoring target shares.

#include "FuzzCheck.h"
#include "Processor/BusCompProcessor.h"

#include <cmath>

namespace qmfuzz
{
    /** Every parameter finite and inside its range, raw and normalised. */
    inline void checkParametersInRange (BusCompProcessor& processor)
    {
        for (const auto& p : ParameterModel::parameters)
        {
            const auto raw = ParameterModel::rawValue (processor.apvts, p.id);
            QM_FUZZ_CHECK (std::isfinite (raw) && raw >= p.start && raw <= p.end,
                           "parameter %s is %g, outside %g..%g",
                           p.id,
                           (double) raw,
                           (double) p.start,
                           (double) p.end);

            const auto normalised = processor.apvts.getParameter (p.id)->getValue();
            QM_FUZZ_CHECK (std::isfinite (normalised) && normalised >= 0.0f && normalised <= 1.0f,
                           "parameter %s is %g normalised",
                           p.id,
                           (double) normalised);
        }
    }

    /** A loud, varied stereo block (a burst over a low tone), the same every time. */
    inline void fillTestSignal (juce::AudioBuffer<float>& buffer)
    {
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (channel,
                                  i,
                                  0.7f * std::sin (0.05f * (float) i + (float) channel) +
                                      (i % 97 < 20 ? 0.29f * (float) ((i * 7919) % 13 - 6) / 6.0f : 0.0f));
    }

    /** Processes a block and checks that every sample and meter is finite. */
    inline void checkProcessedBlock (BusCompProcessor& processor, juce::AudioBuffer<float>& buffer)
    {
        fillTestSignal (buffer);
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);

        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                QM_FUZZ_CHECK (std::isfinite (buffer.getSample (channel, i)),
                               "output sample %d of channel %d is %g",
                               i,
                               channel,
                               (double) buffer.getSample (channel, i));

        const auto reduction = processor.gainReductionDb.load();
        QM_FUZZ_CHECK (
            std::isfinite (reduction) && reduction >= 0.0f, "gain reduction meter reads %g", (double) reduction);
    }
} // namespace qmfuzz
