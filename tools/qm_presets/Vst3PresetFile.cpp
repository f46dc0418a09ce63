/*
 * Builds a VST3 preset in memory: a 48-byte header, the component state, the XML description and a
 * list that locates both. The list comes last because its entries need the offsets noted while the
 * data is written. The header's link to it is therefore filled in at the end.
 */
#include "Vst3PresetFile.h"

namespace
{
    struct Chunk
    {
        const char* id;
        juce::int64 offset, size;
    };

    constexpr int kFormatVersion = 1;
    constexpr int kClassIdLength = 32;
} // namespace

juce::String Vst3PresetFile::classIdText (const void* classId16Bytes)
{
    return juce::String::toHexString (classId16Bytes, 16, 0).toUpperCase();
}

juce::MemoryBlock Vst3PresetFile::create (const juce::String& classIdText,
                                          const juce::MemoryBlock& componentState,
                                          const juce::String& metaInfoXml)
{
    // Exactly 32 bytes are copied below whatever the length, so the caller must pass the full hex
    // text of 16 bytes.
    jassert (classIdText.length() == kClassIdLength);

    juce::MemoryOutputStream out;
    out.write ("VST3", 4);
    out.writeInt (kFormatVersion);
    out.write (classIdText.toRawUTF8(), kClassIdLength);
    const auto listOffsetPosition = out.getPosition();
    out.writeInt64 (0); // the chunk list's offset, known at the end

    const auto addChunk = [&out] (const char* id, const void* data, size_t size)
    {
        const Chunk chunk{id, out.getPosition(), (juce::int64) size};
        out.write (data, size);
        return chunk;
    };

    // Braces evaluate in order, so "Comp" starts at 48; with 1000 bytes of state, "Info" starts at
    // 1048.
    const Chunk chunks[] = {
        addChunk ("Comp", componentState.getData(), componentState.getSize()),
        addChunk ("Info", metaInfoXml.toRawUTF8(), metaInfoXml.getNumBytesAsUTF8()),
    };

    const auto listOffset = out.getPosition();
    out.write ("List", 4);
    out.writeInt ((int) std::size (chunks));

    for (const auto& chunk : chunks)
    {
        out.write (chunk.id, 4);
        out.writeInt64 (chunk.offset);
        out.writeInt64 (chunk.size);
    }

    out.setPosition (listOffsetPosition);
    out.writeInt64 (listOffset);
    return out.getMemoryBlock();
}
