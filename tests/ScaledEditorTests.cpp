/*
 * Pins down a wrapper editor that puts a 26 pixel strip with a size button above an inner editor
 * and draws that editor at 100, 85 or 75 percent. Data flows from a small text file to the window
 * when it opens, and from a button click to both the window and the file after that. The fixture
 * moves HOME before it asks for the file's path; tests then prepare the file, call open() and read
 * the window's size, button text or pixels. The inner pointer is shared state that follows the
 * latest open().
 */
#include "Processor/BusCompProcessor.h"
#include "qm/Palette.h"
#include "qm/ScaledEditor.h"

#include "ImageChecks.h"
#include "TemporaryHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    using namespace imagechecks;

    /** A plain inner editor that fills itself, so the scaled placement can be seen. */
    class FixtureEditor : public juce::AudioProcessorEditor
    {
    public:
        FixtureEditor (juce::AudioProcessor& p, int w, int h) : juce::AudioProcessorEditor (p) { setSize (w, h); }

        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::red); }
    };

    /** Points HOME at a fresh temporary folder, so the window-size file never touches the real one. */
    struct ScaledEditorFixture : ::testing::Test
    {
        // Must stay above sizeFile: members are built in declaration order, and the path has to be
        // worked out after HOME has moved, or the tests would write to the real settings.
        TemporaryHome home;
        juce::File sizeFile = qm::uiScaleFile();
        BusCompProcessor processor;
        // Points at the inner editor made by the latest open() call. The fixture never deletes it,
        // so use it only while the matching wrapper is alive.
        FixtureEditor* inner = nullptr;

        // Hands the wrapper a fresh inner editor by raw pointer. The default 600 x 400 gives a
        // window of 600 x 426 at full size, the extra 26 being the strip.
        std::unique_ptr<qm::ScaledEditor> open (int innerWidth = 600, int innerHeight = 400)
        {
            inner = new FixtureEditor (processor, innerWidth, innerHeight);
            return std::make_unique<qm::ScaledEditor> (processor, inner);
        }

        void save (const juce::String& content)
        {
            sizeFile.getParentDirectory().createDirectory();
            ASSERT_TRUE (sizeFile.replaceWithText (content, false, false, nullptr));
        }

        // Takes the first text button among the direct children. Throwing when there is none makes
        // the test fail with a message instead of following a null pointer.
        static juce::TextButton& sizeButton (qm::ScaledEditor& editor)
        {
            for (auto* child : editor.getChildren())
                if (auto* button = dynamic_cast<juce::TextButton*> (child))
                    return *button;

            throw std::logic_error ("no size button");
        }

        static void click (qm::ScaledEditor& editor) { sizeButton (editor).onClick(); }
    };

    // Draws the component and its children into a cleared image of the same size, which needs no
    // window on screen. Passing true ignores the component's own alpha.
    juce::Image render (juce::Component& c)
    {
        juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
        juce::Graphics g (image);
        c.paintEntireComponent (g, true);
        return image;
    }
} // namespace

//==============================================================================
TEST_F (ScaledEditorFixture, FileLivesInTheUsersApplicationSupportFolder)
{
    EXPECT_TRUE (sizeFile.isAChildOf (home.folder)) << sizeFile.getFullPathName();
    EXPECT_EQ (sizeFile.getFileName(), "window-size.txt");
    EXPECT_EQ (sizeFile.getParentDirectory().getFileName(), "Quillmoor Audio");
    EXPECT_EQ (sizeFile.getParentDirectory().getParentDirectory().getFileName(), "Application Support");
    EXPECT_EQ (sizeFile.getParentDirectory().getParentDirectory().getParentDirectory(),
               juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory));

    // Asking for it creates nothing.
    EXPECT_FALSE (sizeFile.getParentDirectory().exists());
}

TEST_F (ScaledEditorFixture, NoFileOpensAtFullSize)
{
    auto editor = open();
    EXPECT_EQ (editor->getWidth(), 600);
    EXPECT_EQ (editor->getHeight(), 426);
    EXPECT_EQ (sizeButton (*editor).getButtonText(), "100%");

    // Opening and closing writes nothing.
    editor.reset();
    EXPECT_FALSE (sizeFile.exists());
    EXPECT_FALSE (sizeFile.getParentDirectory().exists());
}

TEST_F (ScaledEditorFixture, SizeButtonLooksAndSitsInTheStrip)
{
    auto editor = open();
    auto& button = sizeButton (*editor);

    EXPECT_EQ (button.getTooltip(), "Window size");
    EXPECT_EQ (button.findColour (juce::TextButton::buttonColourId), qm::kPanel);
    EXPECT_EQ (button.findColour (juce::TextButton::textColourOffId), qm::withAlphaByte (qm::kCream, 0xB2));
    // Starts 50 from the right edge (600 - 50 = 550) and is 44 wide, leaving 6 at the side; 4 + 18
    // leaves 4 below it in the 26 pixel strip.
    EXPECT_EQ (button.getBounds(), juce::Rectangle<int> (550, 4, 44, 18));
    EXPECT_TRUE (button.isVisible());
}

// The number is read from the start of the text, past blanks, and stops at the first character
// that is not a digit. A result other than 75, 85 or 100 falls back to 100. At 85 the window is
// 600 x 0.85 = 510 wide and 400 x 0.85 + 26 = 366 high; the strip does not shrink.
TEST_F (ScaledEditorFixture, SavedContentChoosesTheSize)
{
    struct Case
    {
        const char* name;
        std::string content;
        int percent, width, height;
    };

    // 4294967381 is 2^32 + 85, so a parser that wrapped at 32 bits would take it for 85. The first
    // binary literal is split in two because 85 directly after \xfe would be read as more digits
    // of that hex escape.
    const Case cases[] = {
        {"85", "85", 85, 510, 366},
        {"85 with newline", "85\n", 85, 510, 366},
        {"85 with CRLF", "85\r\n", 85, 510, 366},
        {"85 in blanks", " 85 ", 85, 510, 366},
        {"85.9", "85.9", 85, 510, 366},
        {"leading zeros", "0085", 85, 510, 366},
        {"75", "75", 75, 450, 326},
        {"100", "100", 100, 600, 426},
        {"80", "80", 100, 600, 426},
        {"negative", "-85", 100, 600, 426},
        {"garbage", "big please", 100, 600, 426},
        {"empty", "", 100, 600, 426},
        {"number after text", "size 85", 100, 600, 426},
        {"wraps to 85 as unsigned", "4294967381", 100, 600, 426},
        {"binary",
         std::string ("\0\xff\xfe"
                      "85",
                      5),
         100,
         600,
         426},
        {"85 then binary", std::string ("85\0\xff\xfe", 5), 85, 510, 366},
    };

    for (const auto& c : cases)
    {
        sizeFile.getParentDirectory().createDirectory();
        ASSERT_TRUE (sizeFile.replaceWithData (c.content.data(), c.content.size()));

        auto editor = open();
        EXPECT_EQ (sizeButton (*editor).getButtonText(), juce::String (c.percent) + "%") << c.name;
        EXPECT_EQ (editor->getWidth(), c.width) << c.name;
        EXPECT_EQ (editor->getHeight(), c.height) << c.name;
    }
}

TEST_F (ScaledEditorFixture, HugeFileIsReadOnlyAtItsStart)
{
    struct Case
    {
        const char* name;
        char fill;
        int percent;
    };

    // 85 followed by 32 MB: blanks keep 85; digits make the number huge, so full size.
    const Case cases[] = {{"blanks", ' ', 85}, {"digits", '0', 100}};

    for (const auto& c : cases)
    {
        sizeFile.getParentDirectory().createDirectory();
        {
            juce::FileOutputStream out (sizeFile);
            ASSERT_TRUE (out.openedOk());
            // JUCE opens an existing file for output at its end. Without the rewind and
            // truncation, the second case would be appended to the first one's blanks and still
            // read as 85.
            out.setPosition (0);
            out.truncate();
            out.writeText ("85", false, false, nullptr);
            const std::string block (1 << 20, c.fill);

            for (int i = 0; i < 32; ++i)
                out.write (block.data(), block.size());
        }

        auto editor = open();
        EXPECT_EQ (sizeButton (*editor).getButtonText(), juce::String (c.percent) + "%") << c.name;
    }
}

TEST_F (ScaledEditorFixture, UnusableFilesOpenAtFullSize)
{
    struct Case
    {
        const char* name;
        std::function<void (const juce::File&)> make;
    };

    // Opening the pipe for reading would wait for a writer that never comes, and /dev/zero never
    // ends, so a plain read of either could hang the window. For the links, the file the call is
    // made on is the target and the argument is the link to create; in the loop they are the same
    // path.
    const Case cases[] = {
        {"directory", [] (const juce::File& f) { f.getChildFile ("85").createDirectory(); }},
        {"pipe", [] (const juce::File& f) { ASSERT_EQ (::mkfifo (f.getFullPathName().toRawUTF8(), 0600), 0); }},
        {"dangling link",
         [] (const juce::File& f) { ASSERT_TRUE (f.getSiblingFile ("gone").createSymbolicLink (f, true)); }},
        {"link loop", [] (const juce::File& f) { ASSERT_TRUE (f.createSymbolicLink (f, true)); }},
        {"device", [] (const juce::File& f) { ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (f, true)); }},
    };

    for (const auto& c : cases)
    {
        sizeFile.getParentDirectory().createDirectory();
        c.make (sizeFile);

        auto editor = open();
        EXPECT_EQ (sizeButton (*editor).getButtonText(), "100%") << c.name;
        EXPECT_EQ (editor->getHeight(), 426) << c.name;

        // Clears the path for the next case: mkfifo, for one, fails on a path that exists.
        ASSERT_TRUE (sizeFile.deleteRecursively()) << c.name;
    }
}

TEST_F (ScaledEditorFixture, UnreadableFileOpensAtFullSize)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads any file";

    save ("85");
    // The content is a valid 85, so showing 100% below means the read failed and the fallback was
    // taken.
    ASSERT_EQ (::chmod (sizeFile.getFullPathName().toRawUTF8(), 0), 0);

    auto editor = open();
    EXPECT_EQ (sizeButton (*editor).getButtonText(), "100%");
}

//==============================================================================
TEST_F (ScaledEditorFixture, ClicksCycleTheSizeAndRememberIt)
{
    struct Step
    {
        const char* saved;
        const char* text;
        int width, height;
    };

    // Starting from 100 with no file, the order is 85, 75, 100 and round again; the fourth step
    // proves the wrap.
    const Step steps[] = {
        {"85", "85%", 510, 366},
        {"75", "75%", 450, 326},
        {"100", "100%", 600, 426},
        {"85", "85%", 510, 366},
    };

    // The first click also creates the missing folder.
    auto editor = open();

    for (const auto& step : steps)
    {
        click (*editor);
        EXPECT_EQ (sizeFile.loadFileAsString(), step.saved);
        EXPECT_EQ (sizeButton (*editor).getButtonText(), step.text);
        EXPECT_EQ (editor->getWidth(), step.width) << step.text;
        EXPECT_EQ (editor->getHeight(), step.height) << step.text;
        EXPECT_EQ (sizeButton (*editor).getBounds(), juce::Rectangle<int> (step.width - 50, 4, 44, 18));
    }

    // The saved size is what the next window opens with.
    auto next = open();
    EXPECT_EQ (sizeButton (*next).getButtonText(), "85%");
}

TEST_F (ScaledEditorFixture, FileIsReadOnlyWhenTheWindowOpens)
{
    auto editor = open();
    save ("75");
    // One pixel taller, since setting an unchanged size would trigger no resize. With 100 kept,
    // the height is 401 + 26 = 427; a fresh read of the file would show 75%.
    inner->setSize (600, 401);

    // Resizing re-applies the window's own scale, not the file's.
    EXPECT_EQ (sizeButton (*editor).getButtonText(), "100%");
    EXPECT_EQ (editor->getHeight(), 427);
}

TEST_F (ScaledEditorFixture, FailedWriteStillResizesTheOpenWindow)
{
    struct Case
    {
        const char* name;
        std::function<void()> block;
        std::function<bool()> untouched;
        // Files and folders expected under Application Support afterwards: one when a file takes
        // the folder's name, two when the folder holds a directory in the file's place.
        int entries;
    };

    const auto folder = sizeFile.getParentDirectory();

    const Case cases[] = {
        {"folder is a file",
         [&] { ASSERT_TRUE (folder.replaceWithText ("not a folder")); },
         [&] { return folder.existsAsFile() && folder.loadFileAsString() == "not a folder"; },
         1},
        {"file is a directory",
         [&] { ASSERT_TRUE (sizeFile.createDirectory()); },
         [&] { return sizeFile.isDirectory(); },
         2},
    };

    for (const auto& c : cases)
    {
        folder.getParentDirectory().createDirectory();
        c.block();

        auto editor = open();
        click (*editor);
        EXPECT_EQ (sizeButton (*editor).getButtonText(), "85%") << c.name;
        EXPECT_EQ (editor->getWidth(), 510) << c.name;
        EXPECT_TRUE (c.untouched()) << c.name;

        // No stray temporary files beside it either.
        EXPECT_EQ (folder.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, true).size(),
                   c.entries)
            << c.name;

        editor.reset();
        ASSERT_TRUE (folder.deleteRecursively());
    }
}

//==============================================================================
TEST_F (ScaledEditorFixture, CompressorSizedEditorAtEachScale)
{
    // Heights are the scaled 484 plus the strip: 411.4 rounds to 411 and gives 437, and 363 gives
    // 389. The width 797.3 rounds to 797.
    struct Case
    {
        const char* saved;
        int width, height;
    };

    // 938 x 0.75 = 703.5 rounds to the even 704.
    const Case cases[] = {{"100", 938, 510}, {"85", 797, 437}, {"75", 704, 389}};

    for (const auto& c : cases)
    {
        save (c.saved);
        auto editor = open (938, 484);
        EXPECT_EQ (editor->getWidth(), c.width) << c.saved;
        EXPECT_EQ (editor->getHeight(), c.height) << c.saved;
    }
}

TEST_F (ScaledEditorFixture, InnerEditorIsScaledBelowTheStrip)
{
    save ("85");
    auto editor = open();

    EXPECT_EQ (inner->getBounds(), juce::Rectangle<int> (0, 0, 600, 400));
    // Scaled first and moved second, so the 26 pixel offset is not itself scaled.
    EXPECT_EQ (inner->getTransform(), juce::AffineTransform::scale (0.85f).translated (0.0f, 26.0f));
    EXPECT_EQ (editor->getChildren().getLast(), &sizeButton (*editor));
}

TEST_F (ScaledEditorFixture, WindowFollowsTheInnerEditorsOwnResizing)
{
    save ("85");
    auto editor = open();

    // The wrapper must notice this by itself: 700 x 0.85 = 595, 500 x 0.85 + 26 = 451, and the
    // button moves to 595 - 50 = 545.
    inner->setSize (700, 500);
    EXPECT_EQ (editor->getWidth(), 595);
    EXPECT_EQ (editor->getHeight(), 451);
    EXPECT_EQ (sizeButton (*editor).getX(), 545);
}

TEST_F (ScaledEditorFixture, PaintsTheStripAndTheScaledEditor)
{
    save ("75");
    auto editor = open();
    const auto image = render (*editor);
    keepForInspection (image, "scaled-editor-75");
    const auto separator = qm::kBg.overlaidWith (qm::withAlphaByte (qm::kCream, 0x0F));

    auto near = [] (juce::Colour a, juce::Colour b)
    {
        return std::abs (a.getRed() - b.getRed()) <= 2 && std::abs (a.getGreen() - b.getGreen()) <= 2 &&
               std::abs (a.getBlue() - b.getBlue()) <= 2;
    };

    EXPECT_TRUE (near (image.getPixelAt (10, 12), qm::kBg));
    EXPECT_TRUE (near (image.getPixelAt (10, 25), separator)) << image.getPixelAt (10, 25).toDisplayString (true);

    // The inner editor covers (0, 26) to (450, 326) and nothing beyond.
    EXPECT_TRUE (near (image.getPixelAt (0, 26), juce::Colours::red));
    // The last pixel inside, because the right and bottom edges at 450 and 326 are exclusive.
    EXPECT_TRUE (near (image.getPixelAt (449, 325), juce::Colours::red));
    EXPECT_EQ (editor->getHeight(), 326);
    EXPECT_EQ (editor->getWidth(), 450);

    // The size button body sits in the top-right corner.
    EXPECT_FALSE (near (image.getPixelAt (403, 8), qm::kBg));
}
