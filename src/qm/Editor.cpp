/*
 * Turns a list of short text entries into a grid of parameter widgets. The constructor counts the
 * cells to fix the column count, then reads the entries in order while a grid cursor hands each
 * widget its place, and finally sizes the window from where the cursor stopped. Values flow one
 * way: a click writes to the parameter through its attachment, and the attachment's callback then
 * updates the widget's look. The callbacks hold raw pointers to widgets and parameters, so a
 * widget has to outlive the attachment that refers to it. Mini toggles are added later, as they
 * look up a control that must already exist.
 */
#include "qm/Editor.h"

#include "qm/NeonBackdrop.h"
#include "qm/Palette.h"

#include <BinaryData.h>

#include <cstdlib>

namespace qm
{
    namespace
    {
        const juce::Colour kFaderBackground{0xFF3A3F4D};
        const juce::Colour kOffLit{0xFF3A4050};

        // Reads the normalised value, so a two-choice parameter gives 0 for its first choice and 1
        // for its second, with the threshold halfway between.
        bool isOn (const juce::RangedAudioParameter& p) { return p.getValue() > 0.5f; }

        // The result goes to setValueAsCompleteGesture, which takes a real value and not a
        // normalised one. For a switch or a two-choice parameter the two scales coincide at 0 and
        // 1.
        float toggledValue (const juce::RangedAudioParameter& p) { return isOn (p) ? 0.0f : 1.0f; }

        // Section headings and the power button sit outside the grid. Everything else takes a
        // cell, including the "_" spacer and an id that turns out to be unknown, so this count
        // agrees with the calls to advance().
        int countsAsCell (const juce::String& entry)
        {
            return entry.startsWithChar ('#') || entry.startsWithChar ('!') ? 0 : 1;
        }

        void setButtonText (juce::Button& button, const juce::String& text)
        {
            // Parameter callbacks often arrive with the same text, for instance while a value
            // moves within one half of the range, and an unchanged caption needs no new rendering.
            if (button.getButtonText() != text)
            {
                button.setButtonText (text);
                button.repaint();
            }
        }
    } // namespace

    juce::Point<int> initialEditorSize (int columns, int contentHeight, bool hasGroups) noexcept
    {
        // The height never falls below 220. A content height of 160 gives 160 + 56 = 216 and so
        // 220, but with groups it gives 160 + 7 + 56 = 223, which stays.
        const int height = contentHeight + (hasGroups ? 7 : 0) + 56;
        return {columns * Editor::kCellWidth + 260, height >= 221 ? height : 220};
    }

    //==============================================================================
    Editor::Editor (juce::AudioProcessor& processorToEdit,
                    juce::AudioProcessorValueTreeState& state,
                    juce::StringArray layout,
                    juce::String titleText,
                    juce::String meterCaptionText,
                    std::function<float()> meterValueSource,
                    float meterFullScale,
                    std::function<juce::String()> meterReadout,
                    int minimumWidth,
                    int minimumHeight) :
        juce::AudioProcessorEditor (processorToEdit),
        apvts (state), title (std::move (titleText)), meterCaption (std::move (meterCaptionText)),
        meterSource (std::move (meterValueSource)), meterText (std::move (meterReadout)), meterRange (meterFullScale)
    {
        setLookAndFeel (&look);

        // paint() covers every pixel, so the windows behind need not repaint on each meter tick.
        setOpaque (true);

        logo = juce::ImageCache::getFromMemory (BinaryData::logo_png, BinaryData::logo_pngSize);

        int cells = 0;
        for (const auto& entry : layout)
            cells += countsAsCell (entry);
        // Has to be settled before any entry is read, because advance() wraps on it. The lower
        // bound keeps a layout without cells at one column; the upper one makes seven cells wrap
        // into a row of five and a row of two.
        columns = juce::jlimit (1, 5, cells);

        GridCursor grid;
        for (const auto& entry : layout)
            readEntry (entry, grid);

        // advance() adds a row's height only when the row fills up, so a partly filled last row is
        // added here. After this rowTop is the full content height, whether or not the last row
        // was complete.
        if (grid.column > 0)
            grid.rowTop += grid.rowHeight;

        // Widgets copy some colours (a knob's text box) when they are made, before they join the
        // editor, so hand them the house look again now that they are children.
        sendLookAndFeelChange();

        // The timer repaints the whole editor every tick while it shows strips; the widgets keep
        // their rendering until they change themselves, so those repaints only copy them.
        for (auto* child : getChildren())
            child->setBufferedToImage (true);

        // Any value, even an empty one, switches the backdrop on.
        if (std::getenv ("QM_NEON") != nullptr)
            setNeonBackdrop (false);

        // Needs the finished grid and group list, so it follows the reading of all entries. The
        // caller's minimum applies to each dimension separately and wins where it is the larger.
        const auto size = initialEditorSize (columns, grid.rowTop, ! groups.empty());
        setBounds (getX(), getY(), juce::jmax (size.x, minimumWidth), juce::jmax (size.y, minimumHeight));

        // About 30 ticks a second, started once all the widgets from the layout exist.
        startTimer (33);
    }

    Editor::~Editor()
    {
        // No child may refer to the look-and-feel while the members go away.
        setLookAndFeel (nullptr);
    }

    //==============================================================================
    void Editor::advance (GridCursor& grid) const
    {
        // Moves to the next cell and wraps at the last column. The row height returns to the
        // default on a wrap, so a tall row does not stretch the one below it. Callers take their x
        // and y before calling this, as it already points at the following cell.
        if (++grid.column == columns)
        {
            grid.rowTop += grid.rowHeight;
            grid.column = 0;
            grid.rowHeight = kRowHeight;
        }
    }

    void Editor::readEntry (const juce::String& entry, GridCursor& grid)
    {
        // The first character picks the kind of entry. Whatever matches none of these is taken as
        // a parameter, whose own brackets and prefix are parsed later.
        if (entry.startsWithChar ('#'))
            addSection (entry, grid);
        else if (entry.startsWithChar ('!'))
            addPowerButton (entry.substring (1));
        else if (entry == "_")
            advance (grid);
        else if (entry.startsWithChar ('*'))
            addResetButton (entry, grid);
        else
            addParameterControl (entry, grid);
    }

    void Editor::addSection (const juce::String& entry, GridCursor& grid)
    {
        // A heading ends an unfinished row early. With rowTop 0, two cells placed and a row height
        // of 210, the heading lands at 210 + 10 = 220 and the next row starts at 250. After a full
        // row the column is already 0 and nothing is pending.
        const int pending = grid.column > 0 ? grid.rowHeight : 0;
        if (grid.column > 0)
            grid.rowHeight = kRowHeight;
        grid.column = 0;

        // The 10 pixel gap separates a heading from what is above it, so it is left out when the
        // heading is the first thing in the grid.
        const bool atVeryTop = sections.empty() && grid.rowTop + pending == 0;
        grid.rowTop += pending + (atVeryTop ? 0 : 10);

        sections.push_back ({entry.substring (1), grid.rowTop});
        grid.rowTop += 30;
    }

    void Editor::addPowerButton (const juce::String& paramId)
    {
        // An unknown id adds no button. No cell was counted for this entry, so the grid is
        // unaffected.
        auto* param = apvts.getParameter (paramId);
        if (param == nullptr)
            return;

        // The old attachment observes the old button, so it goes first.
        powerAttachment.reset();
        powerButton = std::make_unique<juce::TextButton> ("BYPASS");
        powerButton->getProperties().set ("qmFlat", true);
        powerButton->getProperties().set ("qmPower", true);
        powerButton->setColour (juce::TextButton::buttonOnColourId, kBlue);
        powerButton->setColour (juce::TextButton::textColourOnId, juce::Colours::white);
        addAndMakeVisible (*powerButton);

        auto* button = powerButton.get();
        powerAttachment = std::make_unique<juce::ParameterAttachment> (
            *param, [button] (float v) { button->setToggleState (v > 0.5f, juce::dontSendNotification); });

        // The click toggles from the parameter's current value, not from the button's state, which
        // changes only when the attachment reports back.
        powerButton->onClick = [this, param] { powerAttachment->setValueAsCompleteGesture (toggledValue (*param)); };
        // The attachment otherwise reports changes only, so this call gives the button its
        // starting state.
        powerAttachment->sendInitialUpdate();
    }

    void Editor::addResetButton (const juce::String& entry, GridCursor& grid)
    {
        auto* control = controls.add (new Control());
        control->x = grid.column * kCellWidth;
        control->y = grid.rowTop;
        advance (grid);

        // The form is "*Text:id,id". For example "*Reset:a, b" shows "Reset" and resets a and b,
        // the blank being trimmed at the click. Without a colon the whole rest is the caption and
        // the list of ids stays empty.
        const auto s = entry.substring (1);
        const auto text = s.containsChar (':') ? s.upToFirstOccurrenceOf (":", false, false) : s;
        control->button = std::make_unique<juce::TextButton> (text);
        addAndMakeVisible (*control->button);

        juce::StringArray tokens;
        if (s.containsChar (':'))
            tokens.addTokens (s.fromFirstOccurrenceOf (":", false, false), ",", "");

        // The ids are copied into the callback and looked up at each click; one that names no
        // parameter is skipped.
        control->button->onClick = [this, tokens]
        {
            for (const auto& token : tokens)
            {
                if (auto* p = apvts.getParameter (token.trim()))
                {
                    // Each parameter gets its own gesture, so the host sees a complete edit for
                    // each. The default is normalised, which is what setValueNotifyingHost
                    // expects.
                    p->beginChangeGesture();
                    p->setValueNotifyingHost (p->getDefaultValue());
                    p->endChangeGesture();
                }
            }
        };
    }

    void Editor::addParameterControl (const juce::String& entry, GridCursor& grid)
    {
        // The pieces come off from the outside in: brackets, then one prefix character, then the
        // companion after ">". So "[|gain>mute]" opens and closes a group around a fader for gain
        // with the companion mute.
        auto text = entry;
        const bool opensGroup = text.startsWithChar ('[');
        const bool closesGroup = entry.endsWithChar (']');

        if (opensGroup)
            text = text.substring (1);
        if (closesGroup)
            text = text.length() < 2 ? juce::String() : text.dropLastCharacters (1);

        juce::juce_wchar prefix = 0;
        if (text.isNotEmpty() && juce::String ("=~|?").containsChar (text[0]))
        {
            prefix = text[0];
            text = text.substring (1);
        }

        auto paramId = text;
        juce::String companionId;
        if (text.containsChar ('>'))
        {
            paramId = text.upToFirstOccurrenceOf (">", false, false);
            companionId = text.fromFirstOccurrenceOf (">", false, false);
        }

        auto* param = apvts.getParameter (paramId);
        if (param == nullptr)
        {
            // A mistaken id keeps its cell, so the rest of the grid stays where it was laid out.
            advance (grid);
            return;
        }

        if (opensGroup)
        {
            groupOpen = true;
            // A group is a pair of first and last indices into controls. Both start at the index
            // the control added just below will get.
            groups.emplace_back (controls.size(), controls.size());
        }

        auto* control = controls.add (new Control());
        control->paramID = paramId;
        control->x = grid.column * kCellWidth;
        control->y = grid.rowTop;

        if (groupOpen)
        {
            control->inGroup = true;
            // Each further control moves the end along: a group opened when there were 4 controls
            // starts as (4, 4) and is (4, 6) after two more.
            groups.back().second = controls.size() - 1;
        }
        // Cleared after the control has joined, so the one with the closing bracket still belongs
        // to the group.
        if (closesGroup)
            groupOpen = false;

        // A fader makes its whole row taller. This must come before advance(), which adds the row
        // height at once if the fader fills the last column.
        if (prefix == '|')
        {
            control->height = 206;
            grid.rowHeight = 210;
        }

        advance (grid);

        control->label.setText (param->getName (64), juce::dontSendNotification);
        control->label.setJustificationType (juce::Justification::centred);
        control->label.setFont (juce::Font (juce::FontOptions (13.0f)));
        addAndMakeVisible (control->label);

        // A choice parameter becomes a button or a combo box. Two choices give a toggle unless "="
        // asks for the box, "~" inverts that toggle's lit state, and "~" with three choices gives
        // a cycling button. A companion id is not used for choices.
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param))
        {
            const int n = choice->choices.size();
            if (prefix != '=' && n == 2)
                addTwoStateButton (*control, *choice, prefix == '~');
            else if (prefix == '~' && n == 3)
                addThreeStateButton (*control, *choice);
            else
                addComboBox (*control, *param);
            return;
        }

        addKnob (*control, apvts.getParameter (companionId), prefix);
    }

    //==============================================================================
    void Editor::addComboBox (Control& control, juce::RangedAudioParameter& param)
    {
        control.combo = std::make_unique<juce::ComboBox>();
        const auto items = param.getAllValueStrings();
        // Item ids start at 1 because a ComboBox keeps 0 for no selection. The items go in before
        // the attachment is made, as it selects the current one straight away.
        for (int i = 0; i < items.size(); ++i)
            control.combo->addItem (items[i], i + 1);

        addAndMakeVisible (*control.combo);
        control.comboAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (
            apvts, control.paramID, *control.combo);
    }

    void Editor::addTwoStateButton (Control& control, juce::AudioParameterChoice& param, bool inverted)
    {
        control.button = std::make_unique<juce::TextButton>();
        addAndMakeVisible (*control.button);

        auto* button = control.button.get();
        const auto choices = param.choices;
        control.buttonAttachment = std::make_unique<juce::ParameterAttachment> (
            param,
            [button, choices, inverted] (float v)
            {
                setButtonText (*button, choices[v > 0.5f ? 1 : 0]);
                // Inverting changes the light but not the text. With the choices "On" and "Off"
                // and "~", a value of 0 shows "On" and is lit.
                button->setToggleState ((v > 0.5f) != inverted, juce::dontSendNotification);
            });

        auto* attachment = control.buttonAttachment.get();
        juce::RangedAudioParameter* p = &param;
        control.button->onClick = [attachment, p] { attachment->setValueAsCompleteGesture (toggledValue (*p)); };
        attachment->sendInitialUpdate();
    }

    void Editor::addThreeStateButton (Control& control, juce::AudioParameterChoice& param)
    {
        control.button = std::make_unique<juce::TextButton>();
        addAndMakeVisible (*control.button);

        auto* button = control.button.get();
        const auto choices = param.choices;
        const bool hasOff = choices.contains ("Off");

        control.buttonAttachment = std::make_unique<juce::ParameterAttachment> (
            param,
            [button, choices, hasOff] (float v)
            {
                // The callback receives the real value, here the choice index as a float; rounding
                // and clamping keep the lookup within the three entries.
                const int i = juce::jlimit (0, 2, juce::roundToInt (v));
                const auto& text = choices[i];
                // Only the last choice of a set with "Off" turns orange; the other lit states are
                // cyan.
                button->setColour (juce::TextButton::buttonOnColourId, hasOff && i == 2 ? kOrange : kCyan);
                setButtonText (*button, text);
                button->setToggleState (text != "Off", juce::dontSendNotification);
                button->repaint();
            });

        // With "Off" the last choice is the strong one: Off -> strong -> middle -> Off.
        static constexpr int nextOff[] = {2, 0, 1};
        // Without "Off" the choices run in their listed order and wrap: 0, 1, 2, 0.
        static constexpr int nextSeq[] = {1, 2, 0};

        auto* attachment = control.buttonAttachment.get();
        juce::RangedAudioParameter* p = &param;
        control.button->onClick = [attachment, p, hasOff]
        {
            // getValue() is normalised, so it is converted to an index first: with three choices
            // 0.5 becomes 1. The tables give an index back, which the attachment takes as a real
            // value.
            const int c = juce::jlimit (0, 2, juce::roundToInt (p->convertFrom0to1 (p->getValue())));
            attachment->setValueAsCompleteGesture ((float) (hasOff ? nextOff[c] : nextSeq[c]));
        };
        attachment->sendInitialUpdate();
    }

    void Editor::addKnob (Control& control, juce::RangedAudioParameter* companionParam, juce::juce_wchar prefix)
    {
        const bool fader = prefix == '|';
        control.slider = std::make_unique<juce::Slider> (fader ? juce::Slider::LinearVertical
                                                               : juce::Slider::RotaryHorizontalVerticalDrag,
                                                         juce::Slider::TextBoxBelow);
        auto& slider = *control.slider;

        if (fader)
        {
            slider.setColour (juce::Slider::trackColourId, kCyan);
            slider.setColour (juce::Slider::backgroundColourId, kFaderBackground);
            slider.setColour (juce::Slider::thumbColourId, kCream);
        }

        // With a companion the text box is left out, because the companion button shows the knob's
        // value instead.
        slider.setTextBoxStyle (
            companionParam == nullptr ? juce::Slider::TextBoxBelow : juce::Slider::NoTextBox, false, 76, 18);
        addAndMakeVisible (slider);
        control.sliderAttachment =
            std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (apvts, control.paramID, slider);

        // The value under a knob carries its unit ("10.0 ms"); typing a value with or without it
        // reads the same.
        if (auto* param = apvts.getParameter (control.paramID);
            companionParam == nullptr && param != nullptr && param->getLabel().isNotEmpty())
            slider.setTextValueSuffix (" " + param->getLabel());

        // A dimmed knob ignores the mouse, but its attachment still moves it when the parameter
        // changes.
        if (prefix == '?')
        {
            control.dimmed = true;
            slider.setAlpha (0.38f);
            control.label.setAlpha (0.55f);
            slider.setInterceptsMouseClicks (false, false);
        }

        if (companionParam != nullptr)
            addCompanionButton (control, *companionParam);
    }

    void Editor::addCompanionButton (Control& control, juce::RangedAudioParameter& param)
    {
        control.button = std::make_unique<juce::TextButton>();
        auto& button = *control.button;
        button.setColour (juce::TextButton::buttonOnColourId, kBlue);
        button.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
        control.hasCompanionButton = true;
        addAndMakeVisible (button);

        control.companion = &param;

        // The caption for the on state is the companion's second choice in capitals, or "BYPASS"
        // if it is not a choice parameter.
        juce::String onText ("BYPASS");
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&param);
            choice != nullptr && choice->choices.size() > 1)
            onText = choice->choices[1].toUpperCase();

        // An "OFF" caption swaps the blue set above for a muted look, so it has to come after
        // those colours.
        if (onText == "OFF")
        {
            button.setColour (juce::TextButton::buttonOnColourId, kOffLit);
            button.setColour (juce::TextButton::textColourOnId, withAlphaByte (kCream, 0xCC));
        }

        auto* buttonPtr = &button;
        auto* slider = control.slider.get();
        auto* p = &param;
        // One routine keeps knob and button in step. While the companion is on, the knob fades and
        // ignores the mouse and the button shows the caption; while it is off, the button shows
        // the knob's value as text.
        auto sync = [buttonPtr, slider, p, onText]
        {
            const bool on = isOn (*p);
            slider->setInterceptsMouseClicks (! on, ! on);
            setButtonText (*buttonPtr, on ? onText : slider->getTextFromValue (slider->getValue()));
            buttonPtr->setToggleState (on, juce::dontSendNotification);
            slider->setAlpha (on ? 0.35f : 1.0f);
        };

        control.buttonAttachment = std::make_unique<juce::ParameterAttachment> (param, [sync] (float) { sync(); });

        auto* attachment = control.buttonAttachment.get();
        button.onClick = [attachment, p] { attachment->setValueAsCompleteGesture (toggledValue (*p)); };
        // The button's text depends on the knob as well as on the companion, so a change of either
        // runs sync. The direct call afterwards sets the first state, before either has changed.
        slider->onValueChange = sync;
        sync();
    }

    //==============================================================================
    void Editor::addMiniToggle (const juce::String& controlId, const juce::String& paramId, const juce::String& text)
    {
        auto* param = apvts.getParameter (paramId);
        if (param == nullptr)
            return;

        Control* control = nullptr;
        // Looks for the control by its parameter id and takes the first match. The layout must
        // therefore have been read already; without a match nothing is added.
        for (auto* c : controls)
        {
            if (c->paramID == controlId)
            {
                control = c;
                break;
            }
        }
        if (control == nullptr)
            return;

        auto button = std::make_unique<juce::TextButton> (text);
        button->setColour (juce::TextButton::buttonOnColourId, kOrange);
        button->setColour (juce::TextButton::textColourOnId, kBg);
        button->setColour (juce::TextButton::textColourOffId, withAlphaByte (kCream, 0x99));

        auto* buttonPtr = button.get();
        auto attachment = std::make_unique<juce::ParameterAttachment> (
            *param, [buttonPtr] (float v) { buttonPtr->setToggleState (v > 0.5f, juce::dontSendNotification); });

        // The raw pointers stay valid after the move into minis, since moving a unique_ptr leaves
        // the object it owns where it is.
        auto* attachmentPtr = attachment.get();
        button->onClick = [attachmentPtr, param] { attachmentPtr->setValueAsCompleteGesture (toggledValue (*param)); };
        attachment->sendInitialUpdate();

        addAndMakeVisible (*button);
        minis.push_back ({std::move (button), std::move (attachment), control});
        placeRings();
    }

    void Editor::setNeonBackdrop (bool full)
    {
        // Both images are emptied so that nothing drawn for the previous setting is carried over.
        backdropImage = juce::Image();
        staticLayer = juce::Image();
        // The painter keeps its own copy of full, so switching between the two variants takes
        // another call. It also holds this, and so must not be used after the editor is gone.
        backdropPainter = [this, full] (juce::Graphics& g, juce::Rectangle<int> area)
        { paintNeonBackdrop (g, area, full, backdropImage); };
        repaint();
    }
} // namespace qm
