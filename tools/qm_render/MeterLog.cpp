/*
 * Sums up the recorded frames and writes them out as CSV. The averages and times weigh each frame
 * by its sample count, as blocks may differ in length. The column table supplies both the CSV
 * header and the help text, while writeCsv() fills the rows by hand in the same order.
 */
#include "MeterLog.h"

#include <cmath>

namespace
{
    struct Column
    {
        const char* name;
        const char* meaning;
    };

    // The order here must match the order of the cells in writeCsv(); a column added, moved or
    // removed in one place needs the same change in the other, or values end up under the wrong
    // heading.
    const Column columns[] = {
        {"time_s", "start of the block in seconds"},
        {"gain_reduction_db", "gain reduction at the end of the block, dB (positive: quieter)"},
        {"band_low_reduction_db", "Selective mode's low band reduction, dB (0 in other modes)"},
        {"band_mid_reduction_db", "Selective mode's mid band reduction, dB (0 in other modes)"},
        {"band_high_reduction_db", "Selective mode's high band reduction, dB (0 in other modes)"},
        {"input_peak_dbfs", "largest input sample in the block, dBFS"},
        {"input_rms_dbfs", "input RMS over the block, dBFS"},
        {"output_peak_dbfs", "largest output sample written in the block, dBFS"},
        {"output_rms_dbfs", "output RMS over the block, dBFS"},
        {"input_short_term_lufs", "input short-term loudness (3 s window), LUFS"},
        {"output_short_term_lufs", "output short-term loudness (3 s window), LUFS"},
    };

    /** Silence reads -inf in the text, which spreadsheets and pandas take as a number. */
    juce::String cell (double value, int decimals)
    {
        if (std::isfinite (value))
            return juce::String (value, decimals);

        return value < 0.0 ? "-inf" : "inf";
    }
} // namespace

float MeterLog::maximumGainReductionDb() const
{
    // Starting at 0 makes an empty log report no reduction.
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
        // With 512 samples at 6 dB and 128 at 1 dB this gives 3200 / 640 = 5 dB, where a plain
        // mean of the two blocks would say 3.5.
        weighted += (double) frame.gainReductionDb * frame.numSamples;
        samples += frame.numSamples;
    }

    return samples > 0 ? weighted / (double) samples : 0.0;
}

double MeterLog::secondsAboveDb (float db, double sampleRate) const
{
    juce::int64 samples = 0;

    for (const auto& frame : frames)
        if (frame.gainReductionDb > db)
            samples += frame.numSamples;

    return sampleRate > 0.0 ? (double) samples / sampleRate : 0.0;
}

juce::String MeterLog::describeColumns()
{
    juce::String text;

    // The longest names have 22 characters, so a width of 24 keeps at least two spaces before the
    // meaning.
    for (const auto& column : columns)
        text << "  " << juce::String (column.name).paddedRight (' ', 24) << column.meaning << "\n";

    return text;
}

bool MeterLog::writeCsv (juce::OutputStream& stream) const
{
    juce::StringArray names;

    for (const auto& column : columns)
        names.add (column.name);

    // Plain UTF-8 without a byte order mark; the null line ending leaves "\n" as it is on every
    // platform.
    if (! stream.writeText (names.joinIntoString (",") + "\n", false, false, nullptr))
        return false;

    for (const auto& frame : frames)
    {
        juce::String row;
        // Levels and loudness go through cell() because silence makes them -inf; time and
        // reductions are formatted directly.
        row << juce::String (frame.startSeconds, 6) << ',' << juce::String (frame.gainReductionDb, 4) << ','
            << juce::String (frame.bandDb[0], 4) << ',' << juce::String (frame.bandDb[1], 4) << ','
            << juce::String (frame.bandDb[2], 4) << ',' << cell (frame.inputPeakDb, 2) << ','
            << cell (frame.inputRmsDb, 2) << ',' << cell (frame.outputPeakDb, 2) << ',' << cell (frame.outputRmsDb, 2)
            << ',' << cell (frame.inputShortTermLufs, 2) << ',' << cell (frame.outputShortTermLufs, 2) << '\n';

        // The first failed write ends the export, and the rows already written stay in the stream,
        // so the caller has to discard it.
        if (! stream.writeText (row, false, false, nullptr))
            return false;
    }

    return true;
}
