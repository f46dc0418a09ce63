/*
 * Releases an auto-release envelope from 10 dB, with its slow partner at 12 dB, towards a target
 * of 0 and bounds how far one step may fall.
 */
#include "SignalPath/GainEnvelope.h"

#include <gtest/gtest.h>

TEST (GainEnvelope, AutoReleaseNeverDropsBelowSixtyPercentOfTheSlowEnvelopeInOneStep)
{
    EnvelopeTiming timing{0.5f, 0.9f, 0.99f, 0.999f, true};
    GainEnvelope envelope;
    envelope.grEnvelope = 10.0f;
    envelope.grSlowEnvelope = 12.0f;

    for (int i = 0; i < 10000; ++i)
    {
        // Taken before process() changes both envelopes; the first bound is min (0.6 * 12, 10) =
        // 7.2.
        const auto floor = std::min (0.6f * envelope.grSlowEnvelope, envelope.grEnvelope);
        envelope.process (0.0f, timing);
        ASSERT_GE (envelope.grEnvelope, floor * (1.0f - 1.0e-6f)) << "step " << i;
    }

    EXPECT_LT (envelope.grEnvelope, 1.0f); // the slow envelope pulls it down in the end
}
