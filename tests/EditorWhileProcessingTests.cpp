// The editor lives on the message thread and reads what the audio thread publishes: its timers
// read the meters and its controls change parameters while audio runs, as in any session.
// Sanitizer builds with the thread checker run this to find races between the two.

#include "EngineTestSupport.h"
#include "Processor/BusCompEditor.h"
#include "TemporaryHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace EngineTest;

TEST (EditorWhileProcessing, MetersFollowTheAudioThreadWhileControlsMove)
{
    TemporaryHome home;
    BusCompProcessor p;
    setRawValue (p.apvts, ID::threshold, -36.0f);
    setRawValue (p.apvts, ID::mode, 1.0f); // Selective: the band meters move as well
    p.prepareToPlay (kRate, 256);

    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
    auto* shell = dynamic_cast<BusCompEditor*> (editor.get());
    ASSERT_NE (shell, nullptr);

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};

    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, 256);

            for (long long start = 0; start < 100000000 && ! stop; start += 256)
            {
                fillProgram (buffer, start, 1.5f);
                process (p, buffer);
                ++blocks;
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        });

    const juce::ScopeGuard joinAudio{[&]
                                     {
                                         stop = true;

                                         if (audio.joinable())
                                             audio.join();
                                     }};

    // Several ticks of both timers per step, and a control moved between steps as a user would.
    for (int step = 0; step < 8; ++step)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (60);
        setRawValue (p.apvts, ID::makeup, (float) step);
        setRawValue (p.apvts, ID::autoRelease, (float) (step % 2));
    }

    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    stop = true;
    audio.join();

    ASSERT_GT (blocks.load(), 20);
    EXPECT_GT (p.gainReductionDb.load(), 3.0f);
    EXPECT_GT (shell->getNeedleMeter().getDisplayDb(), 1.0f) << "the needle never saw the reduction";

    editor.reset();
}
