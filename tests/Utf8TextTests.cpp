#include "qm/Utf8Text.h"

#include <gtest/gtest.h>

// Command-line arguments reach the framework through qm::textFromOutside: the framework's UTF-8
// reader wrote past its buffer on some malformed bytes (qm_render with such an argument did).
TEST (Utf8Text, WholeUtf8IsReadAsUtf8AndAnythingElseOneCharacterPerByte)
{
    struct Case
    {
        const char* bytes;
        bool wholeUtf8;
        juce::String text;
    };

    const Case cases[] = {
        {"mix.wav", true, "mix.wav"},
        {"caf\xc3\xa9.wav", true, juce::String::fromUTF8 ("caf\xc3\xa9.wav")},
        {"\xf0\x9f\x8e\xb5", true, juce::String::fromUTF8 ("\xf0\x9f\x8e\xb5")},
        {"caf\xe9.wav", false, juce::String (L"caf\u00e9.wav")},
        {"\xff\xfe", false, juce::String (L"\u00ff\u00fe")},
        {"\xc3", false, juce::String (L"\u00c3")},
        {"\xf0\x9f\x8e", false, juce::String (L"\u00f0\u009f\u008e")},
        {"\xc0\xaf", false, juce::String (L"\u00c0\u00af")},
        {"", true, ""},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String::toHexString (c.bytes, (int) std::strlen (c.bytes)).toStdString());
        EXPECT_EQ (qm::isWholeUtf8 (c.bytes, (int) std::strlen (c.bytes)), c.wholeUtf8);
        EXPECT_EQ (qm::textFromOutside (c.bytes), c.text);
    }
}
