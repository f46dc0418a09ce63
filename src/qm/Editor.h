#pragma once

#include "qm/Look.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace qm
{
    /** Header text for a processor latency: "ZERO LATENCY" or "LATENCY <n> ms".

        Below 10 ms the number has one decimal; from 10 ms on it is rounded to an integer,
        halves to the even neighbour. A sample rate of 0 or less shows 0.0.
    */
    juce::String latencyText (int latencySamples, double sampleRate);

    /** Size a new editor asks for: columns of 104 pixels plus the side panels, the content
        height plus the header and a 7-pixel group margin, never less than 220 pixels tall.
    */
    juce::Point<int> initialEditorSize (int columns, int contentHeight, bool hasGroups) noexcept;

    /** Width of a mini toggle for a button text of the given number of characters. */
    int miniToggleWidth (int numCharacters) noexcept;

    /** The maker's generic knob-grid editor.

        A layout list of short text entries builds a grid of labelled controls bound to the
        parameters of an AudioProcessorValueTreeState:

        - "#Title"       section heading
        - "!id"          power button in the header (takes no grid cell)
        - "_"            empty cell
        - "*Text:a,b"    button resetting the listed parameters to their defaults
        - "[", "]"       open or close a bracketed group around the control
        - "=id"          a choice parameter as a combo box
        - "~id"          a two-choice button lit on the first choice, or a three-state button
        - "|id"          a vertical fader in a double-height row
        - "?id"          a dimmed knob that wakes up on the first click
        - "id>other"     a knob with an on/off companion button underneath

        Owners add extras after construction through the public lists (meters, rules, label
        sources) and addMiniToggle. After appending a Meter, widen the editor by 76 pixels and
        call resized(); to remove the built-in strip, set meterHidden, narrow by 70 and call
        resized(); append an EnableWhen with lastState -1.

        Layout mistakes never crash: an entry whose id names no parameter becomes an empty
        cell (its brackets and prefix are ignored), a companion that names no parameter leaves
        a plain knob, and a "!" entry naming no parameter is skipped.
    */
    class Editor : public juce::AudioProcessorEditor, public juce::Timer
    {
    public:
        //==============================================================================
        /** One grid cell that holds a control. */
        struct Control
        {
            int x = 0;        // left edge relative to the grid, column * 104
            int y = 0;        // top edge relative to the grid, the row's top
            int height = 122; // 206 for a fader
            juce::String paramID;
            bool dimmed = false;
            bool inGroup = false;
            juce::RangedAudioParameter* companion = nullptr; // not owned
            juce::Label label;
            std::unique_ptr<juce::Slider> slider;
            std::unique_ptr<juce::ComboBox> combo;
            std::unique_ptr<juce::TextButton> button;
            // Attachments come after their widgets so they go first on destruction.
            std::unique_ptr<juce::ParameterAttachment> buttonAttachment;
            bool hasCompanionButton = false;
            std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> sliderAttachment;
            std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> comboAttachment;
        };

        /** An extra vertical meter strip. */
        struct Meter
        {
            juce::String name;
            std::function<float()> value;
            float minValue = -60.0f;
            float maxValue = 0.0f;
            std::function<juce::String()> text; // "readout" or "readout\ncaption"
            std::function<float()> handle;
            std::function<void (float)> onDrag; // makes the bar a drag target
            std::function<void (bool)> onGesture;
            bool bipolar = false;
            std::function<std::pair<float, float>()> reference; // band start and end
            juce::String referenceLabel;
            std::function<bool()> alert;
            float tickStep = 0.0f;
            bool fromTop = false;
            juce::Rectangle<int> bounds; // set by resized()
        };

        /** Enables or dims every knob with paramID while condition holds. */
        struct EnableWhen
        {
            juce::String paramID;
            std::function<bool()> condition;
            int lastState = -1;
        };

        /** A small toggle button sitting on a knob's caption. */
        struct MiniRef
        {
            std::unique_ptr<juce::TextButton> button;
            std::unique_ptr<juce::ParameterAttachment> attachment;
            Control* control = nullptr; // not owned
        };

        /** A component drawn around a knob, with a level the timer smooths from its source. */
        class Ring : public juce::Component
        {
        public:
            std::function<float()> source;
            float fullScale = 1.0f;
            float level = 0.0f;
        };

        struct RingRef
        {
            std::unique_ptr<Ring> ring;
            Control* control = nullptr; // not owned
        };

        struct Section
        {
            juce::String title;
            int y = 0;
        };

        /** Drives a control's button text; a status beginning with "!" blinks the button orange. */
        struct ButtonStatus
        {
            juce::String paramID;
            std::function<juce::String()> status;
            juce::uint8 lastAlert = 2;
            juce::uint8 lastBlink = 0;
            bool coloursSaved = false;
            juce::Colour savedButtonColour;
            juce::Colour savedTextColour;
        };

        /** Orange arc hanging back from the end of a knob's range (endArcOverlays). */
        struct KnobLevel
        {
            juce::String paramID;
            std::function<float()> source;
            float fullScale = 1.0f;
            float level = 0.0f;
        };

        /** Recolouring of a knob's value ring, measured back from the end (ringOverlays). */
        struct KnobThreshold
        {
            juce::String paramID;
            std::function<float()> source;
            float level = 0.0f;
        };

        /** Arc from the start of a knob's range, in the knob's own units (startArcOverlays). */
        struct KnobMeter
        {
            juce::String paramID;
            std::function<float()> source;
            float level = 0.0f;
        };

        //==============================================================================
        /** Builds the editor from its layout.

            minimumWidth and minimumHeight only ever enlarge the initial size; 0 keeps the size
            the layout asks for.
        */
        Editor (juce::AudioProcessor& processorToEdit,
                juce::AudioProcessorValueTreeState& state,
                juce::StringArray layout,
                juce::String titleText,
                juce::String meterCaptionText,
                std::function<float()> meterValueSource,
                float meterFullScale,
                std::function<juce::String()> meterReadout,
                int minimumWidth,
                int minimumHeight);

        ~Editor() override;

        void mouseMove (const juce::MouseEvent&) override;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;
        void paintOverChildren (juce::Graphics&) override;
        void resized() override;
        void timerCallback() override;

        /** Adds a small toggle for paramId on the caption of the control controlId. */
        void addMiniToggle (const juce::String& controlId, const juce::String& paramId, const juce::String& text);

        /** Installs the neon backdrop, full or as the translucent reduced overlay. */
        void setNeonBackdrop (bool full);

        /** Places rings over their knobs and mini toggles on their captions. */
        void placeRings();

        //==============================================================================
        std::function<void (juce::Graphics&, juce::Rectangle<int>)> backdropPainter;
        juce::Image backdropImage;
        Look look;
        juce::AudioProcessorValueTreeState& apvts;
        juce::OwnedArray<Control> controls;
        std::vector<RingRef> rings;
        std::vector<MiniRef> minis;
        std::unique_ptr<juce::TextButton> powerButton;
        std::unique_ptr<juce::Component> headerExtra;
        std::unique_ptr<juce::ParameterAttachment> powerAttachment;
        bool customView = false;
        juce::Rectangle<int> ringArea;
        std::function<void (juce::Graphics&, juce::Rectangle<int>)> customPainter;
        std::function<bool (const juce::MouseEvent&, int)> customMouse; // phase 0 press, 1 drag, 2 release
        bool customMouseActive = false;
        juce::Image logo;
        int shownLatency = -1;
        juce::String title;
        juce::String meterCaption;
        std::function<float()> meterSource;
        std::function<juce::String()> meterText;
        float meterRange = 1.0f;
        float meterLevel = 0.0f;
        juce::Rectangle<int> meterBounds;
        bool meterHidden = false;
        std::vector<Meter> meters;
        std::vector<KnobLevel> endArcOverlays;
        std::vector<EnableWhen> enableRules;
        std::vector<std::pair<juce::String, std::function<juce::String()>>> labelSources;
        std::vector<KnobThreshold> ringOverlays;
        std::vector<KnobMeter> startArcOverlays;
        std::vector<ButtonStatus> buttonStatuses;
        std::function<float()> meterBipolarRange;
        bool meterFromBottom = false;
        std::vector<std::pair<juce::String, int>> comboWidths;
        float meterTickStep = 0.0f;
        std::function<float()> meterMarker;
        int dragMeter = -1;
        int columns = 1;
        std::vector<Section> sections;
        std::vector<std::pair<int, int>> groups;
        bool groupOpen = false;

        //==============================================================================
        static constexpr int kCellWidth = 104;
        static constexpr int kRowHeight = 126;
        static constexpr int kCellHeight = 122;
        static constexpr int kLeftPanel = 190;
        static constexpr int kHeader = 48;
        static constexpr int kMeterColumn = 76;
        static constexpr int kBuiltInMeterColumn = 70;

    private:
        struct GridCursor
        {
            int column = 0;
            int rowTop = 0;
            int rowHeight = kRowHeight;
        };

        void readEntry (const juce::String& entry, GridCursor&);
        void addSection (const juce::String& entry, GridCursor&);
        void addPowerButton (const juce::String& paramId);
        void addResetButton (const juce::String& entry, GridCursor&);
        void addParameterControl (const juce::String& entry, GridCursor&);
        void advance (GridCursor&) const;

        void addComboBox (Control&, juce::RangedAudioParameter&);
        void addTwoStateButton (Control&, juce::AudioParameterChoice&, bool inverted);
        void addThreeStateButton (Control&, juce::AudioParameterChoice&);
        void addKnob (Control&, juce::RangedAudioParameter* companionParam, juce::juce_wchar prefix);
        void addCompanionButton (Control&, juce::RangedAudioParameter&);

        void layOutControl (Control&);
        void applyEnableRules();
        void applyLabelSources();
        void updateRings();
        void updateButtonStatuses();
        void updateBuiltInMeter();

        void paintLogo (juce::Graphics&, juce::Rectangle<int> area);
        void paintHeader (juce::Graphics&);
        void paintSections (juce::Graphics&);
        void paintGroups (juce::Graphics&);
        void paintBuiltInMeter (juce::Graphics&);
        void paintMeterStrip (juce::Graphics&, const Meter&);
        void paintOverlays (juce::Graphics&);

        int meterAt (juce::Point<int>) const;

        juce::Image fittedLogo; // the logo resampled to its drawn size

        /** What the static layer was rendered for; any change renders it again. */
        struct StaticLayerKey
        {
            int width = 0, height = 0, latency = 0;
            bool customView = false, backdrop = false;
            juce::String title;

            bool operator== (const StaticLayerKey& o) const
            {
                return width == o.width && height == o.height && latency == o.latency && customView == o.customView &&
                       backdrop == o.backdrop && title == o.title;
            }
        };

        void paintStaticLayer (juce::Graphics&);
        void paintStaticParts (juce::Graphics&);

        juce::Image staticLayer; // background, backdrop, logo, header, headings and group frames
        StaticLayerKey staticLayerKey;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Editor)
    };
} // namespace qm
