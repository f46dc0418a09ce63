// The web page's engine through its C interface, called as the page's worklet and renderer call
// it: create, prepare at a sample rate, set the ten parameters, fill the channel buffers, process
// blocks of any size, read the meters. The input is a script of such calls.
//
// Where the page itself keeps within bounds (rates a browser allows, parameters inside their
// ranges, decoded samples), the output and the meters must be finite; outside them (a value no
// control produces), only a sanitizer report counts.

#include "FuzzCheck.h"
#include "Parameters/ParameterModel.h"
#include "WebEngine.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cmath>

namespace
{
    // The sample rates an AudioContext or OfflineAudioContext may run at.
    constexpr double kLowestRate = 3000.0, kHighestRate = 768000.0;

    struct Session
    {
        WebEngine* engine = qm_create();
        bool withinPageBounds = true;
        int channelsFilled = 0, samplesFilled = 0;

        ~Session() { qm_destroy (engine); }
    };

    void prepare (Session& s, FuzzedDataProvider& input)
    {
        if (input.ConsumeBool())
        {
            s.withinPageBounds = false;
            qm_prepare (s.engine, input.ConsumeFloatingPoint<double>());
            return;
        }

        qm_prepare (s.engine, input.ConsumeFloatingPointInRange (kLowestRate, kHighestRate));
    }

    void setParameters (Session& s, FuzzedDataProvider& input)
    {
        const auto anything = input.ConsumeBool();
        s.withinPageBounds = s.withinPageBounds && ! anything;

        std::array<float, 10> raw{};

        for (size_t i = 0; i < raw.size(); ++i)
        {
            const auto& p = ParameterModel::parameters[i];

            if (anything)
                raw[i] = input.ConsumeFloatingPoint<float>();
            else if (p.isChoice)
                raw[i] = (float) input.ConsumeIntegralInRange (0, p.numChoices - 1);
            else
                raw[i] = input.ConsumeFloatingPointInRange (p.start, p.end);
        }

        qm_set_parameters (s.engine, raw[0], raw[1], raw[2], raw[3], raw[4], raw[5], raw[6], raw[7], raw[8], raw[9]);
    }

    void fill (Session& s, FuzzedDataProvider& input)
    {
        // Decoded audio: within a few times full scale, sometimes far below it (denormal tails).
        static constexpr std::array<float, 4> kScales{1.0f, 4.0f, 1.0e-3f, 1.0e-35f};
        const auto scale = kScales[input.ConsumeIntegralInRange<size_t> (0, kScales.size() - 1)];

        s.channelsFilled = input.ConsumeIntegralInRange (1, 2);
        s.samplesFilled = input.ConsumeIntegralInRange (0, qm_max_block_size());

        for (int channel = 0; channel < s.channelsFilled; ++channel)
        {
            auto* samples = qm_channel (s.engine, channel);

            for (int i = 0; i < s.samplesFilled; ++i)
                samples[i] = scale * (float) input.ConsumeIntegral<int16_t>() / 32768.0f;
        }
    }

    void process (Session& s, FuzzedDataProvider& input)
    {
        // The page asks for what it filled; the interface must also survive any other numbers.
        const auto asFilled = input.ConsumeBool();
        const auto channels = asFilled ? s.channelsFilled : input.ConsumeIntegral<int>();
        const auto samples = asFilled ? s.samplesFilled : input.ConsumeIntegral<int>();
        qm_process (s.engine, channels, samples);

        // Processed again, a block would gain the makeup each time, so the page's bounds end here.
        s.samplesFilled = 0;

        if (! s.withinPageBounds || ! asFilled)
            return;

        for (int channel = 0; channel < channels; ++channel)
        {
            const auto* out = qm_channel (s.engine, channel);

            for (int i = 0; i < samples; ++i)
                QM_FUZZ_CHECK (std::isfinite (out[i]), "sample %d of channel %d is %g", i, channel, (double) out[i]);
        }

        const auto reduction = qm_gain_reduction (s.engine);
        QM_FUZZ_CHECK (std::isfinite (reduction) && reduction >= 0.0f, "gain reduction %g", (double) reduction);

        for (int band = 0; band < 3; ++band)
            QM_FUZZ_CHECK (std::isfinite (qm_band_reduction (s.engine, band)),
                           "band meter %d reads %g",
                           band,
                           (double) qm_band_reduction (s.engine, band));
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    FuzzedDataProvider input (data, size);
    Session session;
    QM_FUZZ_CHECK (session.engine != nullptr, "qm_create failed");

    for (int step = 0; step < 64 && input.remaining_bytes() > 0; ++step)
    {
        switch (input.ConsumeIntegralInRange (0, 5))
        {
            case 0:
                prepare (session, input);
                break;
            case 1:
                setParameters (session, input);
                break;
            case 2:
                fill (session, input);
                break;
            case 3:
                process (session, input);
                break;
            case 4:
                qm_use_wide_vectors (session.engine, input.ConsumeBool());
                break;
            default:
                qm_channel (session.engine, input.ConsumeIntegral<int>());
                qm_band_reduction (session.engine, input.ConsumeIntegral<int>());
                break;
        }
    }

    return 0;
}
