#include "qm/ScaledEditor.h"

#include "qm/Palette.h"

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <climits>

namespace qm
{
    namespace
    {
        // Enough for any sensible content ("100") with blanks around it.
        constexpr int kMaxReadBytes = 64;

        /** Reads at most maxBytes from the start of a regular file; anything else reads as empty. */
        juce::MemoryBlock readPrefix (const juce::File& file, int maxBytes)
        {
            juce::MemoryBlock data;

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
            // Non-blocking, so a pipe in the file's place cannot stall the message thread.
            const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

            if (fd < 0)
                return data;

            struct stat info
            {
            };

            if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode))
            {
                data.setSize ((size_t) maxBytes);
                const auto got = ::read (fd, data.getData(), (size_t) maxBytes);
                data.setSize (got > 0 ? (size_t) got : 0);
            }

            ::close (fd);
#else
            if (file.existsAsFile())
            {
                juce::FileInputStream in (file);

                if (in.openedOk())
                    in.readIntoMemoryBlock (data, maxBytes);
            }
#endif

            return data;
        }

        bool isBlank (char c) noexcept
        {
            return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
        }

        /** The leading decimal integer after any blanks, as atoi reads it, but saturating
            instead of overflowing. Text without one gives 0.
        */
        int leadingInteger (const char* text, size_t size) noexcept
        {
            size_t i = 0;

            while (i < size && isBlank (text[i]))
                ++i;

            const auto negative = i < size && text[i] == '-';

            if (i < size && (text[i] == '-' || text[i] == '+'))
                ++i;

            long long value = 0;

            for (; i < size && text[i] >= '0' && text[i] <= '9'; ++i)
                value = std::min (value * 10 + (text[i] - '0'), (long long) INT_MAX);

            return (int) (negative ? -value : value);
        }

        int toPercent (float scale) noexcept { return juce::roundToInt (scale * 100.0f); }
    } // namespace

    juce::File uiScaleFile()
    {
        return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
            .getChildFile ("Application Support")
            .getChildFile ("Quillmoor Audio")
            .getChildFile ("window-size.txt");
    }

    float readUiScale (const juce::File& file)
    {
        const auto data = readPrefix (file, kMaxReadBytes);
        const auto percent = leadingInteger (static_cast<const char*> (data.getData()), data.getSize());

        if (percent == 85)
            return 0.85f;

        if (percent == 75)
            return 0.75f;

        return 1.0f;
    }

    //==============================================================================
    ScaledEditor::ScaledEditor (juce::AudioProcessor& owner, juce::AudioProcessorEditor* editor) :
        juce::AudioProcessorEditor (owner), inner (editor)
    {
        addAndMakeVisible (*inner);

        sizeButton.setColour (juce::TextButton::buttonColourId, kPanel);
        sizeButton.setColour (juce::TextButton::textColourOffId, withAlphaByte (kCream, 0xB2));
        sizeButton.setTooltip ("Window size");
        sizeButton.onClick = [this] { cycleSize(); };
        addAndMakeVisible (sizeButton);

        scale = readUiScale (uiScaleFile());

        apply();
        resized();
    }

    ScaledEditor::~ScaledEditor() = default;

    void ScaledEditor::apply()
    {
        applying = true;

        inner->setBounds (0, 0, inner->getWidth(), inner->getHeight());
        inner->setTransform (juce::AffineTransform::scale (scale).translated (0.0f, (float) kStripHeight));

        sizeButton.setButtonText (juce::String (toPercent (scale)) + "%");

        setSize (juce::roundToInt ((float) inner->getWidth() * scale),
                 juce::roundToInt ((float) inner->getHeight() * scale) + kStripHeight);

        sizeButton.toFront (false);
        applying = false;
    }

    void ScaledEditor::cycleSize()
    {
        scale = scale > 0.9f ? 0.85f : (scale > 0.8f ? 0.75f : 1.0f);

        // The size is remembered only if it can be written; the open window changes regardless.
        const auto file = uiScaleFile();

        if (! file.isDirectory() && file.getParentDirectory().createDirectory())
            file.replaceWithText (juce::String (toPercent (scale)), false, false, nullptr);

        apply();
    }

    void ScaledEditor::paint (juce::Graphics& g)
    {
        // JUCE leaves a transformed child out of its search for opaque cover, so an opaque inner
        // editor's area is excluded here; otherwise every meter repaint would fill it twice.
        if (inner != nullptr && inner->isVisible() && inner->isOpaque())
            g.excludeClipRegion (
                inner->getLocalBounds().toFloat().transformedBy (inner->getTransform()).getLargestIntegerWithin());

        g.fillAll (kBg);
        g.setColour (withAlphaByte (kCream, 0x0F));
        g.fillRect (0, kStripHeight - 1, getWidth(), 1);
    }

    void ScaledEditor::resized() { sizeButton.setBounds (getWidth() - 50, 4, 44, 18); }

    void ScaledEditor::childBoundsChanged (juce::Component* child)
    {
        if (child == inner.get() && ! applying)
            apply();
    }
} // namespace qm
