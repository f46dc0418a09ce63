/*
 * Reads and writes audio files through libsndfile, converting between its interleaved frames and
 * JUCE's per-channel buffers. Opening for reading first checks for a WAV whose size fields were
 * never filled in; such a file is read through callbacks that overlay corrected sizes, while
 * others go straight to libsndfile. Both routes then pass the same check for a header that
 * promises more audio than the file holds. The reader keeps a running frame position for its error
 * messages and reopens the file to rewind. The writer quantises, dithers and clips integer output,
 * and puts the result back into the caller's block.
 */
#include "SoundFile.h"

#include "Console.h"

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace
{
    // Dividing by a power of two changes only the exponent, so nothing is lost: the 16-bit value 1
    // arrives as 65536 and becomes 65536 / 2147483648 = 1/32768.
    constexpr double kIntegerScale = 2147483648.0; // libsndfile's integers are left-justified 32-bit

    // Decides which of libsndfile's two read calls is used. Float, double and lossy subtypes fall
    // to the default and are read as floats.
    bool isPcm (int format)
    {
        switch (format & SF_FORMAT_SUBMASK)
        {
            case SF_FORMAT_PCM_S8:
            case SF_FORMAT_PCM_U8:
            case SF_FORMAT_PCM_16:
            case SF_FORMAT_PCM_24:
            case SF_FORMAT_PCM_32:
                return true;
            default:
                return false;
        }
    }

    // Empty for a subtype without a fixed sample depth, such as a lossy codec; describe() then
    // leaves out the comma and shows the container alone.
    juce::String subtypeText (int format)
    {
        switch (format & SF_FORMAT_SUBMASK)
        {
            case SF_FORMAT_PCM_S8:
            case SF_FORMAT_PCM_U8:
                return "8-bit";
            case SF_FORMAT_PCM_16:
                return "16-bit";
            case SF_FORMAT_PCM_24:
                return "24-bit";
            case SF_FORMAT_PCM_32:
                return "32-bit";
            case SF_FORMAT_FLOAT:
                return "32-bit float";
            case SF_FORMAT_DOUBLE:
                return "64-bit float";
            default:
                return {};
        }
    }

    juce::String containerText (int format)
    {
        switch (format & SF_FORMAT_TYPEMASK)
        {
            case SF_FORMAT_WAV:
            case SF_FORMAT_WAVEX:
            case SF_FORMAT_RF64:
                return "WAV";
            case SF_FORMAT_AIFF:
                return "AIFF";
            case SF_FORMAT_FLAC:
                return "FLAC";
            case SF_FORMAT_OGG:
                return (format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS ? "Ogg Opus" : "Ogg Vorbis";
            case SF_FORMAT_MPEG:
                return "MP3";
            default:
            {
                // libsndfile looks the name up from the type bits alone, so the subtype is masked
                // off first. A result of 0 means it found the format.
                SF_FORMAT_INFO info{};
                info.format = format & SF_FORMAT_TYPEMASK;

                if (sf_command (nullptr, SFC_GET_FORMAT_INFO, &info, sizeof (info)) == 0 && info.name != nullptr)
                    return info.name;

                return "audio";
            }
        }
    }
    /** libsndfile trims a data chunk that claims more than the file holds and notes it in its
        log; a header that lies about the length is a file cut short, not one to render. */
    juce::String headerLength (SNDFILE* handle)
    {
        // Zeroed, so the text is a valid empty string even if the command writes nothing.
        char log[8192] = {};
        sf_command (handle, SFC_GET_LOG_INFO, log, sizeof (log));

        for (const auto& line : juce::StringArray::fromLines (juce::String (log)))
        {
            const auto trimmed = line.trim();

            // WAV names its audio chunk "data", AIFF names it "SSND". A log line such as "data :
            // 1000 (should be 600)" yields "the header says 1000 bytes of audio, the file holds
            // 600": the first number is cut between the colon and the bracket, the second between
            // "should be" and the closing bracket.
            if ((trimmed.startsWith ("data") || trimmed.startsWith ("SSND")) && trimmed.contains ("(should be"))
                return "the header says " +
                       trimmed.fromFirstOccurrenceOf (":", false, false)
                           .upToFirstOccurrenceOf ("(", false, false)
                           .trim() +
                       " bytes of audio, the file holds " +
                       trimmed.fromFirstOccurrenceOf ("should be", false, false)
                           .upToFirstOccurrenceOf (")", false, false)
                           .trim();
        }

        return {};
    }

    /** Where a WAV written to a pipe says how long it is: a streaming writer cannot go back to fill in
        its sizes and leaves 0xFFFFFFFF or 0, and its audio runs to the end of the file. */
    struct StreamedWav
    {
        juce::int64 fileLength = 0;
        juce::int64 dataSizeAt = 0; // offset of the data chunk's size field
        juce::int64 dataBytes = 0;  // what the file holds after it
        juce::uint32 written = 0;   // the size the header gives
    };

    // Walks the RIFF chunks up to the data chunk and returns true only if its size field is one of
    // the two placeholders and bytes follow it. found may be partly filled when the result is
    // false, so it is to be used only after true.
    bool findStreamedWav (const juce::File& source, StreamedWav& found)
    {
        juce::FileInputStream in (source);
        char riff[4] = {}, wave[4] = {};

        if (! in.openedOk() || in.read (riff, 4) != 4)
            return false;

        // Steps over the RIFF size at offset 4. Its value is not needed here, and open() replaces
        // it for a streamed file.
        in.readInt();

        if (in.read (wave, 4) != 4 || std::memcmp (riff, "RIFF", 4) != 0 || std::memcmp (wave, "WAVE", 4) != 0)
            return false;

        found.fileLength = in.getTotalLength();

        // A chunk header takes 8 bytes, four of id and four of size; fewer than that left means
        // there is no further chunk to read.
        while (in.getPosition() + 8 <= found.fileLength)
        {
            char id[4] = {};
            in.read (id, 4);
            const auto size = (juce::uint32) in.readInt();

            if (std::memcmp (id, "data", 4) == 0)
            {
                // The position is now just past the size field. With the common 44-byte header the
                // audio starts at 44, so the field is at 40 and dataBytes is the file length less
                // 44.
                found.dataSizeAt = in.getPosition() - 4;
                found.dataBytes = found.fileLength - in.getPosition();
                found.written = size;
                // A data chunk with an ordinary size ends the search with false, which sends the
                // file down the normal opening path.
                return (size == 0xffffffffu || size == 0u) && found.dataBytes > 0;
            }

            // RIFF pads chunks to an even length, so a chunk of 5 bytes is skipped as 6. A chunk
            // other than data with the placeholder size has no known end, so the walk cannot go
            // past it.
            if (size == 0xffffffffu || ! in.setPosition (in.getPosition() + size + (size & 1u)))
                return false;
        }

        return false;
    }

    /** The MP3 decoder prints its probing notes on stderr; while a file is opened they go nowhere,
        so an error stays one line. Opens are serialised for that, which costs nothing next to a render. */
    SNDFILE* openQuietly (const juce::File& source, SF_INFO& info)
    {
        // Descriptor 2 belongs to the whole process, so the redirection below would also swallow
        // what another thread prints. Holding the console's lock keeps out whoever prints under
        // that same lock.
        const std::lock_guard<std::mutex> guard (Console::lock());

        // Text already buffered has to leave before the descriptor is switched, or it would end up
        // in /dev/null.
        std::fflush (stderr);
        const auto saved = dup (STDERR_FILENO);
        const auto devNull = ::open ("/dev/null", O_WRONLY);

        // Redirects only when both descriptors were obtained: without the saved copy, stderr could
        // not be restored. Otherwise the file is still opened, just not quietly.
        if (saved >= 0 && devNull >= 0)
            dup2 (devNull, STDERR_FILENO);

        auto* handle = sf_open (source.getFullPathName().toRawUTF8(), SFM_READ, &info);

        if (saved >= 0 && devNull >= 0)
        {
            // Flushed while descriptor 2 still points to /dev/null, so notes left in the buffer do
            // not appear once stderr is back.
            std::fflush (stderr);
            dup2 (saved, STDERR_FILENO);
        }

        if (devNull >= 0)
            close (devNull);

        if (saved >= 0)
            close (saved);

        return handle;
    }
} // namespace

//==============================================================================
/** The file as libsndfile should see it: the bytes on disk with a few 32-bit little-endian header
    fields replaced, so a streamed WAV's sizes say what the file holds. */
class SoundFileReader::PatchedSource
{
public:
    // A failed open leaves fd at -1, which isOpen() reports; it has to be asked before the
    // callbacks are used.
    PatchedSource (const juce::File& source, juce::int64 lengthToUse) :
        fd (::open (source.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC)), length (lengthToUse)
    {
    }

    ~PatchedSource()
    {
        if (fd >= 0)
            ::close (fd);
    }

    // The object owns its descriptor, so a copy would close it a second time. The callbacks also
    // hold its address, which has to stay the same while libsndfile reads.
    PatchedSource (const PatchedSource&) = delete;
    PatchedSource& operator= (const PatchedSource&) = delete;

    bool isOpen() const noexcept { return fd >= 0; }

    // The offset counts from the start of the file. The bytes on disk stay as they are; the value
    // is laid over them in read().
    void patch (juce::int64 offset, juce::uint32 value) { patches.push_back ({offset, value}); }

    // The lambdas capture nothing, which lets them convert to the C function pointers libsndfile
    // takes. Their state comes through the user pointer, so that must be this object, alive until
    // the handle is closed.
    SF_VIRTUAL_IO callbacks() const
    {
        SF_VIRTUAL_IO io{};
        io.get_filelen = [] (void* user) -> sf_count_t { return self (user).length; };
        io.seek = [] (sf_count_t offset, int whence, void* user) -> sf_count_t
        {
            auto& s = self (user);
            // Only the number moves here; nothing is sought on the descriptor. A position past the
            // end shows up at the next read, which returns 0.
            s.position = whence == SEEK_SET ? offset : whence == SEEK_CUR ? s.position + offset : s.length + offset;
            return s.position;
        };
        io.read = [] (void* buffer, sf_count_t count, void* user) -> sf_count_t
        { return self (user).read (static_cast<unsigned char*> (buffer), count); };
        io.write = [] (const void*, sf_count_t, void*) -> sf_count_t { return 0; };
        io.tell = [] (void* user) -> sf_count_t { return self (user).position; };
        return io;
    }

private:
    static PatchedSource& self (void* user) { return *static_cast<PatchedSource*> (user); }

    sf_count_t read (unsigned char* buffer, sf_count_t count)
    {
        // pread takes the position as an argument, so position is the single record of where
        // libsndfile is. It may return fewer bytes than asked for, and the code below works with
        // got, not count.
        const auto got = ::pread (fd, buffer, (size_t) count, (off_t) position);

        if (got <= 0)
            return 0;

        // A read can begin or end inside a patched field, so each byte is tested by itself. With a
        // patch at 40 and a read from 42, bytes 40 and 41 are passed over, and value >> 16 and
        // value >> 24 go to buffer[0] and buffer[1].
        for (const auto& [offset, value] : patches)
            for (juce::int64 byte = 0; byte < 4; ++byte)
                if (offset + byte >= position && offset + byte < position + got)
                    buffer[offset + byte - position] = (unsigned char) (value >> (8 * byte));

        position += got;
        return got;
    }

    int fd;
    juce::int64 length;
    juce::int64 position = 0;
    std::vector<std::pair<juce::int64, juce::uint32>> patches;
};

//==============================================================================
SoundFileReader::~SoundFileReader()
{
    // The body runs before the members are destroyed, so source is still there if closing the
    // handle calls back into it.
    if (file != nullptr)
        sf_close (file);
}

// The handle stays a local until all checks have passed. Until then reader->file is null, so an
// early return destroys the reader without touching the handle.
std::unique_ptr<SoundFileReader> SoundFileReader::open (const juce::File& source, juce::String& error)
{
    std::unique_ptr<SoundFileReader> reader (new SoundFileReader());
    SF_INFO info{};
    SNDFILE* handle = nullptr;

    if (StreamedWav streamed; findStreamedWav (source, streamed))
    {
        // Sizes past 4 GiB do not fit the fields; such a stream is read as far as they reach.
        constexpr juce::int64 kLargest = 0xfffffffeLL;
        reader->source = std::make_unique<PatchedSource> (source, streamed.fileLength);
        // The RIFF size leaves out the 8 bytes of its own id and size field. A file of 1044 bytes
        // with a 44-byte header gets 1036 here and 1000 in the data chunk.
        reader->source->patch (4, (juce::uint32) std::min (kLargest, streamed.fileLength - 8));
        reader->source->patch (streamed.dataSizeAt, (juce::uint32) std::min (kLargest, streamed.dataBytes));

        // If the source could not be opened, handle stays null and the common error return below
        // deals with it.
        if (reader->source->isOpen())
        {
            auto io = reader->source->callbacks();
            handle = sf_open_virtual (&io, SFM_READ, &info, reader->source.get());
        }

        if (handle != nullptr)
            reader->readingNote = "a streamed WAV: its header gives " +
                                  juce::String (streamed.written == 0 ? "0" : "0xFFFFFFFF") +
                                  " as the length, so the audio is read to the end of the file (" +
                                  juce::String ((juce::int64) info.frames) + " samples)";
    }
    else
    {
        handle = openQuietly (source, info);
    }

    if (handle == nullptr)
    {
        // The last format tried names the reason; "not a regular file" from the MP3 probe only misleads.
        const juce::String reason (sf_strerror (nullptr));
        // With a null handle, sf_strerror describes the last failed open.
        error = "not an audio file libsndfile can read, or damaged" +
                (reason.contains ("regular file") ? juce::String() : " (" + reason + ")");
        return nullptr;
    }

    if (auto lie = headerLength (handle); lie.isNotEmpty())
    {
        // Closed by hand because the reader does not own the handle yet, and before the return,
        // which destroys the source a streamed WAV is read through.
        sf_close (handle);
        error = "truncated: " + lie;
        return nullptr;
    }

    reader->sourceFile = source;
    reader->file = handle;
    reader->channels = info.channels;
    reader->rate = (double) info.samplerate;
    reader->length = (juce::int64) info.frames;
    reader->format = info.format;
    reader->readsIntegers = isPcm (info.format);

    // A lossy stream has no exact integers to keep; it decodes to floats at its own scale.
    if (! reader->readsIntegers)
        sf_command (handle, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);

    return reader;
}

juce::String SoundFileReader::describe() const
{
    const auto subtype = subtypeText (format);
    return containerText (format) + (subtype.isNotEmpty() ? ", " + subtype : juce::String());
}

juce::Result SoundFileReader::read (juce::AudioBuffer<float>& buffer, int numSamples)
{
    const auto count = (size_t) numSamples * (size_t) channels;
    sf_count_t got = 0;
    // Set before decoding, so a failed read also makes rewind() open the file afresh.
    readSinceOpened = true;

    if (readsIntegers)
    {
        integers.resize (count);
        // The readf calls count frames, not single values, so got compares directly with
        // numSamples although the vector holds count values.
        got = sf_readf_int (file, integers.data(), numSamples);
    }
    else
    {
        floats.resize (count);
        got = sf_readf_float (file, floats.data(), numSamples);
    }

    // The error state is checked as well as the count, so a block that arrives in full but with a
    // decoding error is still refused.
    if (got != numSamples || sf_error (file) != SF_ERR_NO_ERROR)
    {
        // Names the first frame not delivered: with 4096 frames read before and 100 now, that is
        // 4196. The max keeps a negative count from moving it backwards.
        const auto at = position + std::max<sf_count_t> (got, 0);
        const juce::String reason = sf_error (file) != SF_ERR_NO_ERROR ? juce::String (sf_strerror (file))
                                                                       : juce::String ("the file ends early");
        return juce::Result::fail (
            "damaged or truncated at sample " + juce::String (at) +
            (lengthIsKnown() ? " of " + juce::String (length) : juce::String (", of a length the file does not give")) +
            " (" + reason + ")");
    }

    // Frames are interleaved: in a stereo file, frame 3 of channel 1 is at 3 * 2 + 1 = 7.
    for (int channel = 0; channel < channels; ++channel)
    {
        auto* out = buffer.getWritePointer (channel);

        if (readsIntegers)
            for (int i = 0; i < numSamples; ++i)
                out[i] = (float) (integers[(size_t) (i * channels + channel)] / kIntegerScale);
        else
            for (int i = 0; i < numSamples; ++i)
                out[i] = floats[(size_t) (i * channels + channel)];
    }

    position += numSamples;
    return juce::Result::ok();
}

// libsndfile reports SF_COUNT_MAX frames when it cannot tell the length.
bool SoundFileReader::lengthIsKnown() const noexcept { return length >= 0 && length != SF_COUNT_MAX; }

bool SoundFileReader::rewind()
{
    // Nothing has been read since the last open, so the handle is still at the first sample.
    if (! readSinceOpened)
        return true;

    juce::String error;
    auto fresh = open (sourceFile, error);

    // The same file as before, or the passes would not read the same audio.
    if (fresh == nullptr || fresh->channels != channels || fresh->rate != rate || fresh->length != length ||
        fresh->format != format)
        return false;

    // Both are swapped together, because a handle on a streamed WAV reads through its own source.
    // The old pair leaves with fresh, whose destructor closes the handle first. On the failure
    // return above, this reader has kept its own handle and position.
    std::swap (source, fresh->source);
    std::swap (file, fresh->file);
    position = 0;
    readSinceOpened = false;
    return true;
}

//==============================================================================
SoundFileWriter::~SoundFileWriter() { close(); }

// Leaves container untouched when it returns false. JUCE compares extensions without regard to
// case and takes several separated by semicolons.
bool SoundFileWriter::containerFor (const juce::File& target, Container& container)
{
    if (target.hasFileExtension ("wav"))
        container = Container::wav;
    else if (target.hasFileExtension ("aif;aiff"))
        container = Container::aiff;
    else if (target.hasFileExtension ("flac"))
        container = Container::flac;
    else
        return false;

    return true;
}

juce::String SoundFileWriter::describe (Container container, SampleFormat format)
{
    // Both tables are indexed by enum value, so their order has to follow the declarations of
    // Container and SampleFormat; the same holds for the two tables in create().
    const char* names[] = {"WAV", "AIFF", "FLAC"};
    const char* depths[] = {"16-bit", "24-bit", "32-bit float"};
    return juce::String (depths[(int) format]) + " " + names[(int) container];
}

std::unique_ptr<SoundFileWriter> SoundFileWriter::create (const juce::File& target,
                                                          const juce::File& shownAs,
                                                          Container container,
                                                          SampleFormat format,
                                                          int numChannels,
                                                          double sampleRate,
                                                          juce::String& error)
{
    if (container == Container::flac && format == SampleFormat::float32)
    {
        error = "FLAC holds integer samples only; use --format 24 or 16, or a .wav output for float";
        return nullptr;
    }

    const int types[] = {SF_FORMAT_WAV, SF_FORMAT_AIFF, SF_FORMAT_FLAC};
    const int subtypes[] = {SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_FLOAT};

    SF_INFO info{};
    info.samplerate = juce::roundToInt (sampleRate);
    info.channels = numChannels;
    info.format = types[(int) container] | subtypes[(int) format];

    // Checked before opening, since opening for writing creates or empties the target; a
    // combination the format cannot hold leaves the disk alone.
    if (sf_format_check (&info) == SF_FALSE)
    {
        error = "cannot write " + describe (container, format) + " at " + juce::String (info.samplerate) + " Hz";
        return nullptr;
    }

    auto* handle = sf_open (target.getFullPathName().toRawUTF8(), SFM_WRITE, &info);

    if (handle == nullptr)
    {
        error = "cannot create " + shownAs.getFullPathName() + " (" + sf_strerror (nullptr) + ")";
        return nullptr;
    }

    std::unique_ptr<SoundFileWriter> writer (new SoundFileWriter());
    writer->file = handle;
    writer->format = format;
    writer->channels = numChannels;
    return writer;
}

bool SoundFileWriter::write (juce::AudioBuffer<float>& block, int numSamples)
{
    if (file == nullptr)
        return false;

    const auto count = (size_t) numSamples * (size_t) channels;

    // Float output is only interleaved: nothing is rounded, dithered or clipped, values beyond 1
    // are kept, and the block already equals what is written.
    if (format == SampleFormat::float32)
    {
        floats.resize (count);

        for (int channel = 0; channel < channels; ++channel)
        {
            const auto* in = block.getReadPointer (channel);

            for (int i = 0; i < numSamples; ++i)
                floats[(size_t) (i * channels + channel)] = in[i];
        }

        return sf_writef_float (file, floats.data(), numSamples) == numSamples;
    }

    const auto bits = format == SampleFormat::int16 ? 16 : 24;
    // 32768 for 16-bit and 8388608 for 24-bit. The shift of 16 or 8 then moves the value to the
    // top of the 32-bit integer, where libsndfile expects it.
    const auto fullScale = (double) (1 << (bits - 1));
    const auto shift = 32 - bits;
    integers.resize (count);

    for (int channel = 0; channel < channels; ++channel)
    {
        auto* samples = block.getWritePointer (channel);

        for (int i = 0; i < numSamples; ++i)
        {
            auto scaled = (double) samples[i] * fullScale;

            // TPDF dither of one LSB peak for 16-bit, except where the sample is already exact:
            // digital silence stays silent and a 16-bit source passes unchanged.
            if (bits == 16 && scaled != std::floor (scaled))
                scaled += (double) dither.nextFloat() - (double) dither.nextFloat();

            auto quantised = std::round (scaled);

            // Tested after dither and rounding, on the value about to be stored. The range is
            // uneven: at 16 bits -1.0 gives -32768 and fits, while 1.0 gives 32768 and is clipped
            // to 32767 and counted.
            if (quantised > fullScale - 1.0 || quantised < -fullScale)
            {
                ++clipped;
                // Takes the sample as it came in, so it has to run before samples[i] is
                // overwritten below.
                largestClipped = std::max (largestClipped, std::abs ((double) samples[i]));
                quantised = juce::jlimit (-fullScale, fullScale - 1.0, quantised);
            }

            // A 16- or 24-bit integer divided by a power of two is exact in a float, so the block
            // matches the file.
            samples[i] = (float) (quantised / fullScale);
            // Multiplied rather than shifted, because left-shifting a negative int is undefined
            // before C++20. The extremes fit: -32768 * 65536 is exactly the smallest 32-bit
            // integer.
            integers[(size_t) (i * channels + channel)] = (int) quantised * (1 << shift);
        }
    }

    return sf_writef_int (file, integers.data(), numSamples) == numSamples;
}

// The destructor calls this too but drops the result, so a caller who needs to know has to close
// first and keep the answer: later calls find no handle and return true.
bool SoundFileWriter::close()
{
    if (file == nullptr)
        return true;

    sf_write_sync (file);
    const auto closed = sf_close (file) == 0;
    // The handle is gone whether or not closing succeeded; clearing it prevents a second sf_close
    // and makes a later write() return false.
    file = nullptr;
    return closed;
}

double SoundFileWriter::largestOvershootDb() const
{
    // A largest clipped sample of 2.0 gives about 6.02 dB. Zero means nothing was clipped, and is
    // answered directly because its logarithm would be minus infinity.
    return largestClipped > 0.0 ? 20.0 * std::log10 (largestClipped) : 0.0;
}
