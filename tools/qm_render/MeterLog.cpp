#include "MeterLog.h"

float MeterLog::maximumGainReductionDb() const
{
    float maximum = 0.0f;

    for (const auto& frame : frames)
        maximum = std::max (maximum, frame.gainReductionDb);

    return maximum;
}

double MeterLog::averageGainReductionDb() const
{
    double weighted = 0.0;
    juce::int64 samples = 0;

    for (const auto& frame : frames)
    {
        weighted += (double) frame.gainReductionDb * frame.numSamples;
        samples += frame.numSamples;
    }

    return samples > 0 ? weighted / (double) samples : 0.0;
}

bool MeterLog::writeCsv (juce::OutputStream& stream) const
{
    if (! stream.writeText ("time_s,gain_reduction_db,band_low_db,band_mid_db,band_high_db\n", false, false, nullptr))
        return false;

    for (const auto& frame : frames)
    {
        juce::String row;
        row << juce::String (frame.startSeconds, 6) << ',' << juce::String (frame.gainReductionDb, 4) << ','
            << juce::String (frame.bandDb[0], 4) << ',' << juce::String (frame.bandDb[1], 4) << ','
            << juce::String (frame.bandDb[2], 4) << '\n';

        if (! stream.writeText (row, false, false, nullptr))
            return false;
    }

    return true;
}
