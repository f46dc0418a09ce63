#include "EngineTestSupport.h"
#include "WebEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

// The web page's engine is the signal path behind a C interface; natively built it must give the
// plug-in processor's samples bit for bit, so the page sounds as the plug-in does.

namespace
{
    struct EngineFree
    {
        void operator() (WebEngine* e) const { qm_destroy (e); }
    };

    struct Settings
    {
        const char* what;
        float values[10]; // in the parameters' host order, as qm_set_parameters takes them
    };

    bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof (float)) == 0; }
} // namespace

TEST (WebEngine, GivesTheProcessorsSamplesBitForBit)
{
    const Settings cases[] = {
        {"Classic, auto release", {0, -24.0f, 1, 10.0f, 0.3f, 1, 20.0f, 3.0f, 100.0f, 0}},
        {"Classic, side-chain filter, 10:1", {0, -30.0f, 2, 0.5f, 0.12f, 0, 120.0f, 0.0f, 60.0f, 0}},
        {"Selective", {0, -28.0f, 1, 3.0f, 0.3f, 1, 20.0f, 6.0f, 100.0f, 1}},
        {"Selective, filter, manual release", {0, -20.0f, 0, 30.0f, 1.2f, 0, 200.0f, 0.0f, 40.0f, 1}},
        {"Vari-Mu", {0, -32.0f, 1, 10.0f, 0.3f, 1, 20.0f, 2.0f, 100.0f, 2}},
        {"Vari-Mu, 2:1, manual release", {0, -18.0f, 0, 1.0f, 0.5f, 0, 60.0f, 0.0f, 100.0f, 2}},
        {"Bypassed", {1, -30.0f, 2, 1.0f, 0.3f, 1, 20.0f, 0.0f, 100.0f, 1}},
    };

    constexpr int kBlock = 480;
    constexpr int kBlocks = 120;

    for (const auto& c : cases)
    {
        for (const int channels : {1, 2})
        {
            SCOPED_TRACE (testing::Message() << c.what << ", " << channels << " channel(s)");

            BusCompProcessor processor;
            processor.setPlayConfigDetails (channels, channels, EngineTest::kRate, kBlock);

            for (size_t i = 0; i < ParameterModel::ids.size(); ++i)
                ParameterModel::setRawValue (processor.apvts, ParameterModel::ids[i], c.values[i]);

            processor.prepareToPlay (EngineTest::kRate, kBlock);

            std::unique_ptr<WebEngine, EngineFree> engine (qm_create());
            ASSERT_NE (engine, nullptr);
            const auto* v = c.values;
            qm_set_parameters (engine.get(), v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]);
            qm_prepare (engine.get(), EngineTest::kRate);

            juce::AudioBuffer<float> buffer (channels, kBlock);
            int differing = 0;
            float largestReduction = 0.0f;

            for (int b = 0; b < kBlocks; ++b)
            {
                EngineTest::fillProgram (buffer, (long long) b * kBlock);

                for (int ch = 0; ch < channels; ++ch)
                    std::memcpy (qm_channel (engine.get(), ch), buffer.getReadPointer (ch), sizeof (float) * kBlock);

                EngineTest::process (processor, buffer);
                qm_process (engine.get(), channels, kBlock);

                for (int ch = 0; ch < channels; ++ch)
                    for (int i = 0; i < kBlock; ++i)
                        differing += sameBits (buffer.getSample (ch, i), qm_channel (engine.get(), ch)[i]) ? 0 : 1;

                EXPECT_TRUE (sameBits (processor.gainReductionDb.load(), qm_gain_reduction (engine.get())));

                for (int band = 0; band < 3; ++band)
                    EXPECT_TRUE (
                        sameBits (processor.bandGainReductionDb[band].load(), qm_band_reduction (engine.get(), band)));

                largestReduction = std::max (largestReduction, qm_gain_reduction (engine.get()));
            }

            EXPECT_EQ (differing, 0);

            // Every case compresses (bypassed, the detector still runs while the fade holds the
            // dry signal), so equal samples mean something.
            EXPECT_GT (largestReduction, 3.0f);
        }
    }
}

TEST (WebEngine, OutOfRangeArgumentsAreClamped)
{
    std::unique_ptr<WebEngine, EngineFree> engine (qm_create());
    ASSERT_NE (engine, nullptr);

    // A channel outside 0..1 is one of the two buffers, a block longer than the buffers is cut to
    // them, and a band outside 0..2 reads the nearest meter: nothing is written out of bounds.
    EXPECT_EQ (qm_channel (engine.get(), 7), qm_channel (engine.get(), 1));
    EXPECT_EQ (qm_channel (engine.get(), -3), qm_channel (engine.get(), 0));

    for (int ch = 0; ch < 2; ++ch)
        std::fill_n (qm_channel (engine.get(), ch), qm_max_block_size(), 0.5f);

    qm_process (engine.get(), 5, qm_max_block_size() * 4);
    EXPECT_TRUE (std::isfinite (qm_channel (engine.get(), 1)[qm_max_block_size() - 1]));
    EXPECT_EQ (qm_band_reduction (engine.get(), 9), qm_band_reduction (engine.get(), 2));
}
