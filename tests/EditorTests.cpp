/*
 * Checks how the grid editor turns a list of layout strings into controls, sizes and positions,
 * and how these then follow parameters, mouse and timer. A prefix or suffix in an entry picks the
 * widget, group, heading or companion button. Tests build an editor on a small fixture processor,
 * call handlers such as onClick, timerCallback() or mouseDown() directly, and read the public
 * members afterwards. Parameter changes reach buttons and combos at once, while meters, enable
 * rules, label sources and button statuses are refreshed by a tick. GestureCounter and RepaintSpy
 * record what hosts and windows would be told.
 */
#include "qm/Editor.h"
#include "qm/Palette.h"

#include "FixtureProcessor.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
    //==============================================================================
    /** A tiny processor whose tree holds one parameter of every kind the editor handles. */
    class FixtureProcessor : public FixtureProcessorBase
    {
    public:
        FixtureProcessor() : FixtureProcessorBase (makeLayout()) {}

        // Static because the constructor passes its result to the base class before this object
        // exists.
        static juce::AudioProcessorValueTreeState::ParameterLayout makeLayout()
        {
            // Choice parameters start at index 0, so the first name in each list is the state a
            // new processor has.
            auto choice = [] (const char* id, const char* name, juce::StringArray choices) {
                return std::make_unique<juce::AudioParameterChoice> (juce::ParameterID{id, 1}, name, choices, 0);
            };
            auto number = [] (const char* id, const char* name, float lo, float hi, float def)
            {
                return std::make_unique<juce::AudioParameterFloat> (
                    juce::ParameterID{id, 1}, name, juce::NormalisableRange<float> (lo, hi), def);
            };

            juce::AudioProcessorValueTreeState::ParameterLayout layout;
            // The choice lists differ on purpose in length and order. Two names make a toggle,
            // three may be stepped through and four are too many for a button. "mute" has "Off" as
            // its second choice, so switching it on as a companion reads OFF, and "gate" has "Off"
            // last, which changes its stepping order.
            layout.add (number ("gain", "Gain", 0.0f, 20.0f, 5.0f),
                        number ("drive", "Drive", 0.0f, 10.0f, 2.0f),
                        number ("level", "Level", 0.0f, 1.0f, 0.0f),
                        choice ("twin", "Twin", {"Off", "On"}),
                        choice ("side", "Side", {"Left", "Right"}),
                        choice ("mute", "Mute", {"On", "Off"}),
                        choice ("speed", "Speed", {"Slow", "Mid", "Fast"}),
                        choice ("gate", "Gate", {"Soft", "Hard", "Off"}),
                        choice ("shape", "Shape", {"Sine", "Tri", "Saw", "Square"}));
            return layout;
        }

        // Dereferences the lookup without a check, so the id must be one from makeLayout().
        juce::RangedAudioParameter& param (const char* id) { return *apvts.getParameter (id); }
        // Returns the value in the parameter's own units, which for a choice is its index.
        float value (const char* id) { return param (id).convertFrom0to1 (param (id).getValue()); }
        // Takes a value in the parameter's own units and tells the listeners before it returns. It
        // opens no gesture, so the counters below see only the gestures made by the editor.
        void set (const char* id, float v) { param (id).setValueNotifyingHost (param (id).convertTo0to1 (v)); }
    };

    /** Counts change gestures on one parameter. */
    struct GestureCounter : juce::AudioProcessorParameter::Listener
    {
        // Listens from here until destruction, so a counter must be destroyed before the processor
        // that owns the parameter. Created in a test body it is, since the fixture's processor
        // lives longer.
        explicit GestureCounter (juce::AudioProcessorParameter& p) : param (p) { param.addListener (this); }
        ~GestureCounter() override { param.removeListener (this); }

        void parameterValueChanged (int, float) override {}
        // A host groups the changes between a begin and an end into one edit. Counting the two
        // sides separately shows a gesture that was opened but not closed.
        void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }

        juce::AudioProcessorParameter& param;
        int begins = 0;
        int ends = 0;
    };

    /** Clicks a button bound to "twin" while it is off: one whole gesture must turn it on and
        light the button. */
    void expectClickTurnsTwinOn (FixtureProcessor& processor, juce::Button& button)
    {
        GestureCounter gestures (processor.param ("twin"));
        // The handler runs within this call, so the value, the light and the gesture can be
        // checked on the next lines without a message loop.
        button.onClick();
        EXPECT_EQ (processor.value ("twin"), 1.0f);
        EXPECT_TRUE (button.getToggleState());
        EXPECT_EQ (gestures.begins, 1);
        EXPECT_EQ (gestures.ends, 1);
    }

    /** Records what the editor asks to repaint, without a window. */
    struct RepaintSpy : juce::CachedComponentImage
    {
        void paint (juce::Graphics&) override {}
        // JUCE calls this for a repaint of the whole component and invalidate() for a part of it.
        // Returning true lets the request travel on as usual.
        bool invalidateAll() override
        {
            whole = true;
            return true;
        }
        bool invalidate (const juce::Rectangle<int>& area) override
        {
            areas.push_back (area);
            return true;
        }
        void releaseResources() override {}

        bool contains (juce::Rectangle<int> r) const
        {
            // Looks for exactly this rectangle; an area that merely covers or overlaps it does not
            // count.
            return std::find (areas.begin(), areas.end(), r) != areas.end();
        }
        void clear()
        {
            areas.clear();
            whole = false;
        }

        std::vector<juce::Rectangle<int>> areas;
        bool whole = false;
    };

    std::unique_ptr<qm::Editor> makeEditor (FixtureProcessor& p, juce::StringArray layout)
    {
        // The meter source stays at 0 with a full scale of 20, and the two trailing zeros are
        // minimum sizes that have no effect.
        return std::make_unique<qm::Editor> (
            p, p.apvts, layout, "Fixture", "GR", [] { return 0.0f; }, 20.0f, nullptr, 0, 0);
    }

    juce::MouseEvent mouseAt (juce::Component& c, juce::Point<int> position)
    {
        const auto pos = position.toFloat();
        const auto now = juce::Time::getCurrentTime();
        // The current and the press position are the same, with one click and no movement flagged.
        // Even an event used for a drag therefore reports a distance of zero, so the code under
        // test has to work from the position itself.
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(),
                                 pos,
                                 {},
                                 juce::MouseInputSource::defaultPressure,
                                 juce::MouseInputSource::defaultOrientation,
                                 juce::MouseInputSource::defaultRotation,
                                 juce::MouseInputSource::defaultTiltX,
                                 juce::MouseInputSource::defaultTiltY,
                                 &c,
                                 &c,
                                 now,
                                 pos,
                                 now,
                                 1,
                                 false);
    }

    // Returns the first control with this id. A missing one throws, which fails the test with a
    // message instead of following a null pointer.
    qm::Editor::Control& controlFor (qm::Editor& e, const juce::String& id)
    {
        for (auto* c : e.controls)
            if (c->paramID == id)
                return *c;
        throw std::runtime_error ("no control " + id.toStdString());
    }

    struct EditorFixture : ::testing::Test
    {
        // Made anew for each test and destroyed after the test body, so editors created there may
        // keep references to it.
        FixtureProcessor processor;
    };
} // namespace

//==============================================================================
struct SizeCase
{
    std::vector<const char*> layout;
    int columns, width, height;
};

class EditorSize : public EditorFixture, public ::testing::WithParamInterface<SizeCase>
{
};

TEST_P (EditorSize, ColumnsAndInitialSizeFollowTheLayout)
{
    const auto& c = GetParam();
    juce::StringArray layout;
    for (auto* entry : c.layout)
        layout.add (entry);

    auto editor = makeEditor (processor, layout);
    EXPECT_EQ (editor->columns, c.columns);
    EXPECT_EQ (editor->getWidth(), c.width);
    EXPECT_EQ (editor->getHeight(), c.height);
}

// The width is 104 per column plus 260: one column gives 364 and five give 780. The height is 126
// per row plus 56, but at least 220, so a single row, which needs 182, is raised to 220. Headings
// and the "!" entry take no cell, while "_" and "*" entries do. A layout without cells still
// counts as one column.
INSTANTIATE_TEST_SUITE_P (
    Layouts,
    EditorSize,
    ::testing::Values (
        // Nine entries with one "!" count eight cells: five columns, two rows.
        SizeCase{{"!twin", "gain", "drive", "speed", "gate", "shape", "side", "level", "mute"}, 5, 780, 308},
        SizeCase{{"!twin"}, 1, 364, 220},
        SizeCase{{}, 1, 364, 220},
        SizeCase{{"#Only", "#Headings"}, 1, 364, 220},
        SizeCase{{"gain", "_", "*Reset:gain"}, 3, 572, 220},
        // Ten cells in two rows (252 + 56), plus 7 for a group.
        SizeCase{{"gain", "drive", "level", "twin", "side", "mute", "speed", "gate", "shape", "gain"}, 5, 780, 308},
        SizeCase{{"[gain", "drive]", "level", "twin", "side", "mute", "speed", "gate", "shape", "gain"}, 5, 780, 315},
        // A fader row is 210 tall.
        SizeCase{{"|gain", "drive", "level", "twin", "side", "mute"}, 5, 780, 392}));

struct HeightCase
{
    int content;
    bool groups;
    int height;
};

class EditorHeightRule : public ::testing::TestWithParam<HeightCase>
{
};

TEST_P (EditorHeightRule, ContentHeightMapsToEditorHeight)
{
    const auto& c = GetParam();
    // Two columns give 2 * 104 + 260 = 468 in each case, so only the height varies.
    EXPECT_EQ (qm::initialEditorSize (2, c.content, c.groups), juce::Point<int> (468, c.height));
}

// The height is the content plus 56, plus 7 more with groups, and at least 220. The pair 164 and
// 165 sits at the edge of that minimum: 164 + 56 = 220 and 165 + 56 = 221. With groups, 158 + 56 +
// 7 = 221.
INSTANTIATE_TEST_SUITE_P (Heights,
                          EditorHeightRule,
                          ::testing::Values (HeightCase{100, false, 220},
                                             HeightCase{170, false, 226},
                                             HeightCase{164, false, 220},
                                             HeightCase{165, false, 221},
                                             HeightCase{158, true, 221},
                                             HeightCase{170, true, 233}));

TEST_F (EditorFixture, TrailingMinimumsOnlyEnlarge)
{
    // One column alone would be 364 by 220; the minimums of 500 and 400 are larger and win. The
    // meter source may be null, as it is here.
    qm::Editor editor (processor, processor.apvts, {"gain"}, "T", "GR", nullptr, 20.0f, nullptr, 500, 400);
    EXPECT_EQ (editor.getWidth(), 500);
    EXPECT_EQ (editor.getHeight(), 400);

    qm::Editor small (processor, processor.apvts, {"gain"}, "T", "GR", nullptr, 20.0f, nullptr, 10, 10);
    EXPECT_EQ (small.getBounds(), juce::Rectangle<int> (0, 0, 364, 220));
}

//==============================================================================
TEST_F (EditorFixture, SectionsCloseTheRowAndLeaveAGap)
{
    // Three cells make three columns, so the first row holds two controls and one free place when
    // the next heading arrives.
    auto editor = makeEditor (processor, {"#Top", "gain", "drive", "#Next", "speed", "#Last"});
    ASSERT_EQ (editor->sections.size(), 3u);
    EXPECT_EQ (editor->sections[0].title, "Top");
    EXPECT_EQ (editor->sections[0].y, 0);
    // The partly filled row (126) closes, then the 10-pixel gap.
    EXPECT_EQ (editor->sections[1].y, 30 + 126 + 10);
    // A heading takes 30 pixels, so the control below the one at 166 starts at 196, back at the
    // left edge.
    EXPECT_EQ (controlFor (*editor, "speed").y, 166 + 30);
    EXPECT_EQ (controlFor (*editor, "speed").x, 0);
    EXPECT_EQ (editor->sections[2].y, 196 + 126 + 10);
}

TEST_F (EditorFixture, HeadingAfterHeadingAtTheTopStillGetsTheGap)
{
    // The first heading occupies 0 to 30. The second adds the 10-pixel gap although no control
    // stands between them, which puts it at 40 and its first control at 70.
    auto editor = makeEditor (processor, {"#A", "#B", "gain"});
    ASSERT_EQ (editor->sections.size(), 2u);
    EXPECT_EQ (editor->sections[0].y, 0);
    EXPECT_EQ (editor->sections[1].y, 40);
    EXPECT_EQ (editor->controls[0]->y, 70);
}

TEST_F (EditorFixture, EmptyCellsCompleteARowLikeControls)
{
    // Eight cells fill five columns. "drive" is the sixth and opens the second row, and "level" is
    // the eighth, two cells further on at 2 * 104 = 208. Empty cells advance the position but add
    // no entry to controls.
    auto editor = makeEditor (processor, {"gain", "_", "_", "_", "_", "drive", "_", "level"});
    ASSERT_EQ (editor->controls.size(), 3);
    EXPECT_EQ (editor->columns, 5);
    EXPECT_EQ (controlFor (*editor, "drive").x, 0);
    EXPECT_EQ (controlFor (*editor, "drive").y, 126);
    EXPECT_EQ (controlFor (*editor, "level").x, 208);
}

TEST_F (EditorFixture, BracketsMakeGroups)
{
    // A group is stored as the indices of its first and last control. "[level]" opens and closes
    // in one entry, so both of its indices are 4.
    auto editor = makeEditor (processor, {"[gain", "twin", "side]", "drive", "[level]"});
    ASSERT_EQ (editor->groups.size(), 2u);
    EXPECT_EQ (editor->groups[0], std::make_pair (0, 2));
    EXPECT_EQ (editor->groups[1], std::make_pair (4, 4));
    const bool expected[] = {true, true, true, false, true};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (editor->controls[i]->inGroup, expected[i]) << i;
    // A group still open at the end of the layout would leave this set.
    EXPECT_FALSE (editor->groupOpen);
}

//==============================================================================
enum class Widget
{
    knob,
    fader,
    combo,
    button
};

struct WidgetCase
{
    const char* entry;
    Widget widget;
    int height;
    // Left at 0 for the widgets that are not combos, where it is not compared.
    int comboItems;
};

class EditorWidget : public EditorFixture, public ::testing::WithParamInterface<WidgetCase>
{
};

TEST_P (EditorWidget, PrefixAndChoiceCountPickTheWidget)
{
    const auto& c = GetParam();
    auto editor = makeEditor (processor, {c.entry});
    ASSERT_EQ (editor->controls.size(), 1);
    auto& control = *editor->controls[0];

    EXPECT_EQ (control.height, c.height);
    // A plain entry gets exactly one kind of widget; the other pointers stay null. A knob with a
    // companion, tested further down, is the case that has both a slider and a button.
    EXPECT_EQ (control.slider != nullptr, c.widget == Widget::knob || c.widget == Widget::fader);
    EXPECT_EQ (control.combo != nullptr, c.widget == Widget::combo);
    EXPECT_EQ (control.button != nullptr, c.widget == Widget::button);
    EXPECT_EQ (control.label.getParentComponent(), editor.get());

    if (control.slider != nullptr)
    {
        EXPECT_EQ (control.slider->getSliderStyle(),
                   c.widget == Widget::fader ? juce::Slider::LinearVertical
                                             : juce::Slider::RotaryHorizontalVerticalDrag);
    }
    if (control.combo != nullptr)
    {
        EXPECT_EQ (control.combo->getNumItems(), c.comboItems);
    }
}

// Two choices give a button and more give a combo. "=" forces a combo, and "~" makes a button out
// of three choices but not out of four. "|" makes a fader only of a number, yet a combo behind it
// still gets the taller cell. The heights are the row heights less 4: 126 - 4 = 122 and 210 - 4 =
// 206.
INSTANTIATE_TEST_SUITE_P (Entries,
                          EditorWidget,
                          ::testing::Values (WidgetCase{"gain", Widget::knob, 122, 0},
                                             WidgetCase{"|gain", Widget::fader, 206, 0},
                                             WidgetCase{"?gain", Widget::knob, 122, 0},
                                             WidgetCase{"~gain", Widget::knob, 122, 0},
                                             WidgetCase{"twin", Widget::button, 122, 0},
                                             WidgetCase{"~twin", Widget::button, 122, 0},
                                             WidgetCase{"?twin", Widget::button, 122, 0},
                                             WidgetCase{"=twin", Widget::combo, 122, 2},
                                             WidgetCase{"speed", Widget::combo, 122, 3},
                                             WidgetCase{"~speed", Widget::button, 122, 0},
                                             WidgetCase{"|speed", Widget::combo, 206, 3},
                                             WidgetCase{"~shape", Widget::combo, 122, 4},
                                             WidgetCase{"shape", Widget::combo, 122, 4}));

TEST_F (EditorFixture, LabelShowsTheParameterName)
{
    auto editor = makeEditor (processor, {"gain"});
    auto& label = editor->controls[0]->label;
    EXPECT_EQ (label.getText(), "Gain");
    EXPECT_EQ (label.getJustificationType(), juce::Justification::centred);
    EXPECT_FLOAT_EQ (label.getFont().getHeight(), 13.0f);
}

TEST_F (EditorFixture, KnobTextBoxTakesTheHouseColours)
{
    auto editor = makeEditor (processor, {"gain"});
    auto& slider = *editor->controls[0]->slider;
    juce::Label* box = nullptr;
    // The slider keeps its text box as a private child, so the label has to be found among the
    // children.
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            box = label;

    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->findColour (juce::Label::outlineColourId),
               editor->look.findColour (juce::Slider::textBoxOutlineColourId));
    EXPECT_EQ (box->findColour (juce::Label::textColourId), qm::kCream);
}

TEST_F (EditorFixture, ComboItemsStartAtIdOneAndFollowTheParameter)
{
    // Set before the editor exists, so the combo must take over the current value on construction
    // and not only react to later changes.
    processor.set ("speed", 2.0f);
    auto editor = makeEditor (processor, {"speed"});
    auto& combo = *editor->controls[0]->combo;
    // JUCE reserves the item id 0 for "nothing selected", so ids are the choice index plus one.
    // Choice 2 is therefore selected as id 3.
    EXPECT_EQ (combo.getItemId (0), 1);
    EXPECT_EQ (combo.getItemText (2), "Fast");
    EXPECT_EQ (combo.getSelectedId(), 3);
}

//==============================================================================
struct TwoStateCase
{
    const char* entry;
    bool litAtFirstChoice;
};

class EditorTwoState : public EditorFixture, public ::testing::WithParamInterface<TwoStateCase>
{
};

// 1127:
TEST_P (EditorTwoState, ButtonShowsTheChoiceAndTogglesInOneGesture)
{
    const auto& c = GetParam();
    auto editor = makeEditor (processor, {c.entry});
    auto& button = *editor->controls[0]->button;
    // Added after the editor was built, so only gestures caused by the clicks are counted.
    GestureCounter gestures (processor.param ("twin"));

    EXPECT_EQ (button.getButtonText(), "Off");
    // A plain button lights up for the second choice. With "~" the meaning is turned round and the
    // first choice is the lit one, although the text and the parameter behave the same.
    EXPECT_EQ (button.getToggleState(), c.litAtFirstChoice);

    button.onClick();
    EXPECT_EQ (processor.value ("twin"), 1.0f);
    EXPECT_EQ (button.getButtonText(), "On");
    EXPECT_EQ (button.getToggleState(), ! c.litAtFirstChoice);
    // Both sides are checked so that a gesture left open would show up.
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);

    button.onClick();
    EXPECT_EQ (processor.value ("twin"), 0.0f);
    EXPECT_EQ (gestures.ends, 2);
}

INSTANTIATE_TEST_SUITE_P (Prefixes,
                          EditorTwoState,
                          ::testing::Values (TwoStateCase{"twin", false}, TwoStateCase{"~twin", true}));

struct ThreeStateCase
{
    const char* id;
    std::vector<int> steps; // choice index after each click, starting from 0
    // The lit colour expected after each click, in step with steps.
    std::vector<juce::uint32> litColours;
};

class EditorThreeState : public EditorFixture, public ::testing::WithParamInterface<ThreeStateCase>
{
};

TEST_P (EditorThreeState, StepsThroughTheChoicesInOneGestureEach)
{
    const auto& c = GetParam();
    auto editor = makeEditor (processor, {juce::String ("~") + c.id});
    auto& button = *editor->controls[0]->button;
    // The choice names are read from the parameter itself, so the button text is compared with
    // what the host shows for the same index.
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&processor.param (c.id));
    GestureCounter gestures (processor.param (c.id));

    for (size_t i = 0; i < c.steps.size(); ++i)
    {
        button.onClick();
        const int index = c.steps[i];
        EXPECT_EQ (processor.value (c.id), (float) index) << i;
        EXPECT_EQ (button.getButtonText(), choice->choices[index]) << i;
        // A choice named "Off" leaves the button unlit, whatever its index is.
        EXPECT_EQ (button.getToggleState(), choice->choices[index] != "Off") << i;
        EXPECT_EQ (button.findColour (juce::TextButton::buttonOnColourId).getARGB(), c.litColours[i]) << i;
    }

    EXPECT_EQ (gestures.begins, (int) c.steps.size());
    EXPECT_EQ (gestures.ends, (int) c.steps.size());
}

// "speed" has no "Off" and steps in plain order, 0 to 1 to 2 and back to 0. In "gate" the "Off"
// choice has index 2 and is visited first, so the indices run 2, 1, 0.
INSTANTIATE_TEST_SUITE_P (
    Choices,
    EditorThreeState,
    ::testing::Values (
        // "Off" among the choices: Soft -> Off -> Hard -> Soft, Off lit orange (but unlit).
        ThreeStateCase{"gate", {2, 1, 0}, {0xFFFF9F43, qm::kCyan.getARGB(), qm::kCyan.getARGB()}},
        ThreeStateCase{"speed", {1, 2, 0}, {qm::kCyan.getARGB(), qm::kCyan.getARGB(), qm::kCyan.getARGB()}}));

//==============================================================================
struct CompanionCase
{
    const char* companion;
    const char* onText;
    juce::uint32 onColour;
    juce::uint32 textOnColour;
};

class EditorCompanion : public EditorFixture, public ::testing::WithParamInterface<CompanionCase>
{
};

TEST_P (EditorCompanion, ButtonShowsValueWhileOffAndFadesTheKnobWhileOn)
{
    const auto& c = GetParam();
    // One entry, such as "gain>twin", makes a single control that holds both the knob and the
    // button of the second parameter.
    auto editor = makeEditor (processor, {juce::String ("gain>") + c.companion});
    auto& control = *editor->controls[0];
    ASSERT_NE (control.button, nullptr);
    auto& slider = *control.slider;
    auto& button = *control.button;

    EXPECT_TRUE (control.hasCompanionButton);
    EXPECT_EQ (control.companion, &processor.param (c.companion));
    // The knob has no text box of its own because the button underneath shows the value.
    EXPECT_EQ (slider.getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_EQ (button.findColour (juce::TextButton::buttonOnColourId).getARGB(), c.onColour);
    EXPECT_EQ (button.findColour (juce::TextButton::textColourOnId).getARGB(), c.textOnColour);

    // Off: the button reads the knob's value and follows it.
    EXPECT_EQ (button.getButtonText(), slider.getTextFromValue (slider.getValue()));
    // Changes the knob's parameter from outside while the companion is off, so the text on the
    // button has to follow without a tick.
    processor.set ("gain", 12.0f);
    EXPECT_EQ (button.getButtonText(), slider.getTextFromValue (12.0));
    EXPECT_FALSE (button.getToggleState());
    EXPECT_FLOAT_EQ (slider.getAlpha(), 1.0f);

    GestureCounter gestures (processor.param (c.companion));
    button.onClick();
    // On means above the middle of the normalised range. That also covers "level", a continuous
    // parameter without choices.
    EXPECT_GT (processor.param (c.companion).getValue(), 0.5f);
    EXPECT_EQ (gestures.ends, 1);
    EXPECT_EQ (button.getButtonText(), c.onText);
    EXPECT_TRUE (button.getToggleState());
    EXPECT_NEAR (slider.getAlpha(), 0.35f, 0.01f);

    // Both flags start as true, so reading false shows that the knob lets clicks pass. They then
    // land on the editor behind it, whose mouseDown() switches the companion off.
    bool self = true, children = true;
    slider.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_FALSE (children);
}

// "twin" shows its second choice in capitals. The second choice of "mute" is "Off", which reads
// OFF and takes the muted grey colours. "level" has no choices to name, so it falls back to
// BYPASS.
INSTANTIATE_TEST_SUITE_P (Companions,
                          EditorCompanion,
                          ::testing::Values (CompanionCase{"twin", "ON", qm::kBlue.getARGB(), 0xFFFFFFFF},
                                             CompanionCase{"mute", "OFF", 0xFF3A4050, 0xCCF7ECD2},
                                             CompanionCase{"level", "BYPASS", qm::kBlue.getARGB(), 0xFFFFFFFF}));

TEST_F (EditorFixture, QuestionMarkDimsTheKnobAndLetsClicksThrough)
{
    // "?" only changes how the knob starts out: faded and open to clicks, which reach the editor
    // and wake it. The dimmed flag tells mouseDown() that there is something to wake.
    auto editor = makeEditor (processor, {"?gain"});
    auto& control = *editor->controls[0];
    EXPECT_TRUE (control.dimmed);
    EXPECT_NEAR (control.slider->getAlpha(), 0.38f, 0.01f);
    EXPECT_NEAR (control.label.getAlpha(), 0.55f, 0.01f);
    bool self = true, children = true;
    control.slider->getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self || children);
}

//==============================================================================
TEST_F (EditorFixture, ResetButtonRestoresDefaultsInOneGestureEach)
{
    // The text before the colon is the caption and the rest is the list of ids. Spaces around an
    // id are ignored, and "nope", which is no parameter, is skipped without stopping the ones
    // after it.
    auto editor = makeEditor (processor, {"*Reset all: gain ,drive,nope, level", "gain"});
    ASSERT_EQ (editor->controls.size(), 2);
    auto& control = *editor->controls[0];
    ASSERT_NE (control.button, nullptr);
    EXPECT_EQ (control.button->getButtonText(), "Reset all");
    // The button stands for no single parameter, so its id is empty and its label is not added to
    // the editor.
    EXPECT_TRUE (control.paramID.isEmpty());
    EXPECT_EQ (control.label.getParentComponent(), nullptr);

    // Moves the three parameters off their defaults of 5, 2 and 0, so that a reset is visible in
    // each.
    processor.set ("gain", 17.0f);
    processor.set ("drive", 9.0f);
    processor.set ("level", 0.5f);
    GestureCounter gain (processor.param ("gain")), drive (processor.param ("drive")),
        level (processor.param ("level"));

    control.button->onClick();
    EXPECT_FLOAT_EQ (processor.value ("gain"), 5.0f);
    EXPECT_FLOAT_EQ (processor.value ("drive"), 2.0f);
    EXPECT_FLOAT_EQ (processor.value ("level"), 0.0f);
    for (auto* counter : {&gain, &drive, &level})
    {
        EXPECT_EQ (counter->begins, 1);
        EXPECT_EQ (counter->ends, 1);
    }
}

TEST_F (EditorFixture, ResetButtonWithoutListDoesNothing)
{
    // Without a colon the whole entry is the caption and there is nothing to reset.
    processor.set ("gain", 17.0f);
    auto editor = makeEditor (processor, {"*Solo"});
    EXPECT_EQ (editor->controls[0]->button->getButtonText(), "Solo");
    editor->controls[0]->button->onClick();
    EXPECT_FLOAT_EQ (processor.value ("gain"), 17.0f);
}

//==============================================================================
TEST_F (EditorFixture, PowerButtonIsFlatBlueAndTogglesInOneGesture)
{
    auto editor = makeEditor (processor, {"!twin", "gain"});
    ASSERT_NE (editor->powerButton, nullptr);
    auto& button = *editor->powerButton;
    EXPECT_EQ (button.getButtonText(), "BYPASS");
    EXPECT_TRUE (button.getProperties().contains ("qmFlat"));
    EXPECT_TRUE (button.getProperties().contains ("qmPower"));
    EXPECT_EQ (button.findColour (juce::TextButton::buttonOnColourId), qm::kBlue);
    EXPECT_EQ (button.getParentComponent(), editor.get());
    // The power button is kept in its own member. It is missing from controls and takes no cell.
    EXPECT_EQ (editor->controls.size(), 1);
    EXPECT_FALSE (button.getToggleState());

    expectClickTurnsTwinOn (processor, button);

    // A change from outside must put the light out as well; the button does not just remember its
    // own clicks.
    processor.set ("twin", 0.0f);
    EXPECT_FALSE (button.getToggleState());
}

TEST_F (EditorFixture, LaterPowerEntryReplacesTheEarlierOne)
{
    auto editor = makeEditor (processor, {"!twin", "!side"});
    int powerButtons = 0;
    // Counts the children by their marker property, because a replaced button must leave the
    // editor and not merely lose its pointer.
    for (auto* child : editor->getChildren())
        powerButtons += child->getProperties().contains ("qmPower") ? 1 : 0;
    EXPECT_EQ (powerButtons, 1);

    // "side" moves and "twin" stays, so the remaining button is bound to the later entry alone.
    editor->powerButton->onClick();
    EXPECT_EQ (processor.value ("side"), 1.0f);
    EXPECT_EQ (processor.value ("twin"), 0.0f);
}

TEST_F (EditorFixture, RealClickGoesThroughTheMessageLoop)
{
    auto editor = makeEditor (processor, {"twin"});
    GestureCounter gestures (processor.param ("twin"));
    // triggerClick() only posts the click. It arrives when the message loop runs, hence the 20 ms
    // on the next line.
    editor->controls[0]->button->triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (processor.value ("twin"), 1.0f);
    EXPECT_EQ (gestures.ends, 1);
}

//==============================================================================
TEST_F (EditorFixture, MistakenIdsAreSkippedAndKeepTheirCell)
{
    // The faulty entries cover each route a wrong id can take: power button, knob, fader, the
    // start of a group and an empty string. Each one except the "!" entry still takes a cell, so
    // "drive" stands in the fifth column at 4 * 104 = 416.
    auto editor = makeEditor (processor, {"!nope", "gain", "nope", "|missing", "[bad", "drive]", ""});
    EXPECT_EQ (editor->powerButton, nullptr);
    ASSERT_EQ (editor->controls.size(), 2);
    EXPECT_EQ (editor->columns, 5);
    EXPECT_EQ (controlFor (*editor, "gain").x, 0);
    EXPECT_EQ (controlFor (*editor, "drive").x, 416);
    // The unknown fader leaves the row at its normal height, so "drive" is 122 tall.
    EXPECT_EQ (controlFor (*editor, "drive").height, 122);
    // The control that should have opened the group does not exist, so the closing bracket has
    // nothing to close.
    EXPECT_TRUE (editor->groups.empty());
    // Six counted cells in five columns: the second row holds only the empty entry.
    EXPECT_EQ (editor->getHeight(), 126 * 2 + 56);

    // Nothing is compared here: the layout and a tick simply have to run through with these
    // entries left out.
    editor->resized();
    editor->timerCallback();
}

TEST_F (EditorFixture, MissingCompanionLeavesAPlainKnob)
{
    // Only the second id is wrong, so the knob stays and keeps its normal text box below.
    auto editor = makeEditor (processor, {"gain>nope"});
    auto& control = *editor->controls[0];
    EXPECT_EQ (control.paramID, "gain");
    EXPECT_EQ (control.button, nullptr);
    EXPECT_EQ (control.companion, nullptr);
    EXPECT_EQ (control.slider->getTextBoxPosition(), juce::Slider::TextBoxBelow);
}

TEST_F (EditorFixture, NeonSwitchReadsTheEnvironmentAtConstruction)
{
    ::unsetenv ("QM_NEON");
    EXPECT_FALSE (makeEditor (processor, {"gain"})->backdropPainter);

    ::setenv ("QM_NEON", "", 1);
    // What counts is that the variable exists; an empty value switches the backdrop on too. The
    // editor is kept because the variable is removed before the check.
    auto withEmptyValue = makeEditor (processor, {"gain"});
    ::unsetenv ("QM_NEON");
    EXPECT_TRUE (withEmptyValue->backdropPainter);
}

TEST_F (EditorFixture, NeonBackdropClearsItsCache)
{
    auto editor = makeEditor (processor, {"gain"});
    // Stands in for a picture cached earlier. If it were kept, the next paint could show the old
    // backdrop.
    editor->backdropImage = juce::Image (juce::Image::ARGB, 4, 4, true);
    editor->setNeonBackdrop (true);
    EXPECT_TRUE (editor->backdropImage.isNull());
    EXPECT_TRUE (editor->backdropPainter);
}

//==============================================================================
TEST (MiniToggleWidth, DependsOnTheNumberOfCharacters)
{
    // Up to 1 character needs 18 pixels, 2 to 4 need 32 and from 5 on the width is 40. The pairs
    // sit on both sides of each change.
    const std::pair<int, int> cases[] = {{0, 18}, {1, 18}, {2, 32}, {4, 32}, {5, 40}, {6, 40}};
    for (auto [n, w] : cases)
        EXPECT_EQ (qm::miniToggleWidth (n), w) << n;
}

class EditorMiniToggle : public EditorFixture
{
protected:
    /** A font size at which the caption measures the wanted width, rounded. */
    static juce::Font fontForWidth (const juce::String& caption, int wanted)
    {
        // Halves the range of font sizes until the caption rounds to the wanted width, relying on
        // text growing with its size. Fonts differ between machines, so a fixed size would not
        // give the same width everywhere.
        float lo = 4.0f, hi = 40.0f;
        for (int i = 0; i < 40; ++i)
        {
            const juce::Font font (juce::FontOptions ((lo + hi) / 2.0f));
            const auto width =
                (int) std::nearbyint (juce::GlyphArrangement::getStringBounds (font, caption).getWidth());
            if (width == wanted)
                return font;
            (width < wanted ? lo : hi) = (lo + hi) / 2.0f;
        }
        // No size matched exactly; this returns the closest one reached, and the caller asserts on
        // the width.
        return juce::Font (juce::FontOptions (lo));
    }
};

TEST_F (EditorMiniToggle, FirstSitsRightOfTheCaptionLaterOnesLeft)
{
    auto editor = makeEditor (processor, {"gain"});
    auto& label = editor->controls[0]->label;
    const juce::String caption ("Release");
    // A caption 40 wide, centred in the 104-wide label, covers x 32 to 72.
    label.setFont (fontForWidth (caption, 40));
    ASSERT_EQ ((int) std::nearbyint (juce::GlyphArrangement::getStringBounds (label.getFont(), caption).getWidth()),
               40);
    label.setText (caption, juce::dontSendNotification);
    label.setBounds (0, 48, 104, 18);

    editor->addMiniToggle ("gain", "twin", "AUTO");
    editor->addMiniToggle ("gain", "side", "HOLD");
    editor->addMiniToggle ("gain", "mute", "SOFT");
    ASSERT_EQ (editor->minis.size(), 3u);

    // The toggle starts at 76, four pixels after the caption, and ends at 108, four past the
    // label. The later ones start at -4 and end at 28, four before the caption. Vertically they
    // sit two pixels below the top of the label, at 48 + 2 = 50.
    EXPECT_EQ (editor->minis[0].button->getBounds(), juce::Rectangle<int> (76, 50, 32, 14));
    EXPECT_EQ (editor->minis[1].button->getBounds(), juce::Rectangle<int> (-4, 50, 32, 14));
    EXPECT_EQ (editor->minis[2].button->getBounds(), juce::Rectangle<int> (-4, 50, 32, 14));
}

TEST_F (EditorMiniToggle, WidthFollowsTheTextAndAWideCaptionPushesRight)
{
    auto editor = makeEditor (processor, {"gain", "drive", "level"});
    editor->resized();
    editor->addMiniToggle ("gain", "twin", "A");
    editor->addMiniToggle ("drive", "twin", "SIXSIX");
    EXPECT_EQ (editor->minis[0].button->getWidth(), 18);
    EXPECT_EQ (editor->minis[1].button->getWidth(), 40);

    auto& label = controlFor (*editor, "level").label;
    label.setText ("A very long caption for this knob", juce::dontSendNotification);
    editor->addMiniToggle ("level", "twin", "AUTO");
    // With a short caption a 32-pixel toggle sits at the right edge of the label less 28, which is
    // x 76 in the test above. A caption this long must push it further right.
    EXPECT_GT (editor->minis[2].button->getX(), label.getRight() - 32 + 4);
}

TEST_F (EditorMiniToggle, ClickTogglesTheParameterInOneGesture)
{
    auto editor = makeEditor (processor, {"gain"});
    editor->addMiniToggle ("gain", "twin", "AUTO");
    auto& button = *editor->minis[0].button;
    EXPECT_EQ (button.findColour (juce::TextButton::buttonOnColourId).getARGB(), 0xFFFF9F43);
    EXPECT_EQ (button.findColour (juce::TextButton::textColourOffId).getARGB(), 0x99F7ECD2);
    EXPECT_EQ (button.getParentComponent(), editor.get());

    expectClickTurnsTwinOn (processor, button);
}

TEST_F (EditorMiniToggle, UnknownControlOrParameterAddsNothing)
{
    auto editor = makeEditor (processor, {"gain"});
    // Both ids have to exist: the control it sits beside and the parameter it switches. If either
    // is missing, no half-built toggle is left in minis.
    editor->addMiniToggle ("nope", "twin", "AUTO");
    editor->addMiniToggle ("gain", "nope", "AUTO");
    EXPECT_TRUE (editor->minis.empty());
}

TEST_F (EditorMiniToggle, HiddenWhileCustomViewOrLabelHidden)
{
    auto editor = makeEditor (processor, {"gain"});
    editor->addMiniToggle ("gain", "twin", "AUTO");
    auto& button = *editor->minis[0].button;
    EXPECT_TRUE (button.isVisible());

    editor->customView = true;
    // Visibility is worked out in placeRings(), so changing customView or the label has no effect
    // on the toggle until this call.
    editor->placeRings();
    EXPECT_FALSE (button.isVisible());

    editor->customView = false;
    editor->controls[0]->label.setVisible (false);
    editor->placeRings();
    EXPECT_FALSE (button.isVisible());

    // Showing the label again brings the toggle back, so hiding is not permanent.
    editor->controls[0]->label.setVisible (true);
    editor->placeRings();
    EXPECT_TRUE (button.isVisible());
}

TEST_F (EditorFixture, RingsSurroundTheirKnobAndFollowItsVisibility)
{
    auto editor = makeEditor (processor, {"gain"});
    auto& slider = *editor->controls[0]->slider;
    // Fixed bounds make the result easy to follow: the ring is the knob's rectangle grown by 4 on
    // each side, so (10, 20, 104, 80) becomes (6, 16, 112, 88).
    slider.setBounds (10, 20, 104, 80);

    // The entry owns the ring and only points to the control, which belongs to the editor.
    editor->rings.push_back ({std::make_unique<qm::Editor::Ring>(), editor->controls[0]});
    auto& ring = *editor->rings[0].ring;
    editor->placeRings();
    EXPECT_EQ (ring.getBounds(), juce::Rectangle<int> (6, 16, 112, 88));
    EXPECT_TRUE (ring.isVisible());

    slider.setVisible (false);
    editor->placeRings();
    EXPECT_FALSE (ring.isVisible());
}

//==============================================================================
struct LatencyCase
{
    int samples;
    double sampleRate;
    const char* text;
};

class LatencyText : public ::testing::TestWithParam<LatencyCase>
{
};

TEST_P (LatencyText, ShowsMillisecondsWithOneDecimalBelowTen)
{
    const auto& c = GetParam();
    EXPECT_EQ (qm::latencyText (c.samples, c.sampleRate), c.text);
}

// 64 samples at 48000 Hz are 1.33 ms and read 1.3. From 10 ms on there is no decimal, so 600
// samples, 12.5 ms, read 12. The choice is made before rounding: 478 samples are 9.96 ms, still
// below ten, and read 10.0. A sample rate of 0 must give 0.0 instead of a division by zero.
INSTANTIATE_TEST_SUITE_P (Samples,
                          LatencyText,
                          ::testing::Values (LatencyCase{0, 48000.0, "ZERO LATENCY"},
                                             LatencyCase{-5, 48000.0, "ZERO LATENCY"},
                                             LatencyCase{64, 48000.0, "LATENCY 1.3 ms"},
                                             LatencyCase{480, 48000.0, "LATENCY 10 ms"},
                                             LatencyCase{600, 48000.0, "LATENCY 12 ms"},
                                             LatencyCase{478, 48000.0, "LATENCY 10.0 ms"},
                                             LatencyCase{64, 0.0, "LATENCY 0.0 ms"}));

class EditorTimer : public EditorFixture
{
protected:
    void watch (qm::Editor& editor)
    {
        // JUCE drops repaint requests for an invisible component before they reach the cached
        // image, so the spy would record nothing.
        editor.setVisible (true);
        spy = new RepaintSpy();
        editor.setCachedComponentImage (spy); // the editor owns it
        // Forgets the repaints caused by the set-up itself.
        spy->clear();
    }

    void paintOnce (qm::Editor& editor)
    {
        juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
        juce::Graphics g (image);
        // Goes straight to the editor's own painting and not through the spy, whose paint() does
        // nothing.
        editor.paintEntireComponent (g, true);
    }

    // Points to an object owned by the watched editor, so it must not be used once that editor is
    // gone.
    RepaintSpy* spy = nullptr;
};

TEST_F (EditorTimer, HeaderRepaintsOnlyWhenTheLatencyChanges)
{
    auto editor = makeEditor (processor, {"gain"});
    watch (*editor);
    const juce::Rectangle<int> header (0, 0, editor->getWidth(), 48);

    // Painting is what records the shown latency. Without this first paint the tick would have no
    // record of 0 to compare with.
    paintOnce (*editor);
    EXPECT_EQ (editor->shownLatency, 0);
    spy->clear();
    editor->timerCallback();
    EXPECT_FALSE (spy->contains (header));

    processor.setLatencySamples (64);
    // The processor now reports 64 while the last paint showed 0, so the header is asked for
    // again.
    editor->timerCallback();
    EXPECT_TRUE (spy->contains (header));

    paintOnce (*editor);
    EXPECT_EQ (editor->shownLatency, 64);
    spy->clear();
    // The paint has stored 64, which makes the two values equal and ends the repaints.
    editor->timerCallback();
    EXPECT_FALSE (spy->contains (header));
}

TEST_F (EditorTimer, RepaintsAroundTheBuiltInStripUnlessThereAreExtraStrips)
{
    auto editor = makeEditor (processor, {"gain"});
    editor->resized();
    watch (*editor);

    editor->timerCallback();
    EXPECT_FALSE (spy->whole);
    // JUCE clips a repaint area to the component before the cached image sees it, so the expected
    // rectangle is clipped in the same way.
    EXPECT_TRUE (spy->contains (editor->meterBounds.expanded (30, 22).getIntersection (editor->getLocalBounds())));

    // A single extra strip is enough to switch the tick from a small area to the whole editor.
    editor->meters.push_back ({});
    spy->clear();
    editor->timerCallback();
    EXPECT_TRUE (spy->whole);
}

TEST_F (EditorTimer, EnableRuleAppliesOnTheFirstTickAndThenOnlyOnChanges)
{
    auto editor = makeEditor (processor, {"gain", "twin", "drive>twin"});
    bool condition = true;
    // The -1 marks a rule that has not been applied yet. It equals neither false nor true, so the
    // first tick counts as a change.
    editor->enableRules.push_back ({"gain", [&condition] { return condition; }, -1});
    // This rule is false from the start but names a control without a knob, so it must not disable
    // the button.
    editor->enableRules.push_back ({"twin", [] { return false; }, -1});
    editor->enableRules.push_back ({"drive", [&condition] { return condition; }, -1});
    auto& gain = controlFor (*editor, "gain");
    auto& drive = controlFor (*editor, "drive");
    // An alpha the rule would not choose, to show that the first tick writes it even though the
    // knob was already enabled.
    gain.slider->setAlpha (0.5f);

    editor->timerCallback();
    EXPECT_FLOAT_EQ (gain.slider->getAlpha(), 1.0f);
    EXPECT_TRUE (gain.slider->isEnabled());
    // Controls without a knob are left alone.
    EXPECT_TRUE (controlFor (*editor, "twin").button->isEnabled());

    // The condition has not changed, so the tick must leave this alpha alone. Other code may fade
    // a knob in the meantime, and a rule written on every tick would undo that.
    gain.slider->setAlpha (0.7f);
    editor->timerCallback();
    EXPECT_NEAR (gain.slider->getAlpha(), 0.7f, 0.01f);

    condition = false;
    editor->timerCallback();
    EXPECT_FALSE (gain.slider->isEnabled());
    EXPECT_NEAR (gain.slider->getAlpha(), 0.3f, 0.01f);
    EXPECT_NEAR (gain.label.getAlpha(), 0.45f, 0.01f);
    // A knob's companion button is disabled and faded along with it.
    EXPECT_FALSE (drive.button->isEnabled());
    EXPECT_NEAR (drive.button->getAlpha(), 0.3f, 0.01f);
}

TEST_F (EditorTimer, LabelSourcesSetTextQuietlyOncePerControl)
{
    struct Counter : juce::Label::Listener
    {
        void labelTextChanged (juce::Label*) override { ++changes; }
        int changes = 0;
    } counter;

    // "gain" appears twice, so the source is asked once for each of its two controls, which makes
    // 2 calls. "drive" has no source and keeps its name.
    auto editor = makeEditor (processor, {"gain", "drive", "gain"});
    int calls = 0;
    editor->labelSources.push_back ({"gain",
                                     [&calls]
                                     {
                                         ++calls;
                                         return juce::String ("Gain Max");
                                     }});
    for (auto* c : editor->controls)
        c->label.addListener (&counter);

    editor->timerCallback();
    EXPECT_EQ (calls, 2);
    EXPECT_EQ (editor->controls[0]->label.getText(), "Gain Max");
    EXPECT_EQ (editor->controls[2]->label.getText(), "Gain Max");
    EXPECT_EQ (editor->controls[1]->label.getText(), "Drive");
    // The text is set without a notification; otherwise listeners would take every tick for an
    // edit by the user.
    EXPECT_EQ (counter.changes, 0);

    for (auto* c : editor->controls)
        c->label.removeListener (&counter);
}

TEST_F (EditorTimer, MeterRisesAtOnceAndFallsByPointEightPerTick)
{
    float source = 10.0f;
    qm::Editor editor (
        processor, processor.apvts, {"gain"}, "T", "GR", [&source] { return source; }, 20.0f, nullptr, 0, 0);

    editor.timerCallback();
    EXPECT_FLOAT_EQ (editor.meterLevel, 10.0f);
    source = 0.0f;
    editor.timerCallback();
    // Each tick keeps 80 percent of the old level while the source is lower: 10 becomes 8, and 8
    // becomes 6.4.
    EXPECT_FLOAT_EQ (editor.meterLevel, 8.0f);
    source = -4.0f; // negative values count as 0
    editor.timerCallback();
    EXPECT_FLOAT_EQ (editor.meterLevel, 6.4f);
    source = 15.0f;
    // Hiding affects only the drawing and layout, so the level still has to follow the source.
    editor.meterHidden = true;
    editor.timerCallback();
    EXPECT_FLOAT_EQ (editor.meterLevel, 15.0f);

    // With a bipolar range the sign is kept and the level goes straight from 15 to -3, without the
    // slow fall and without the limit at 0.
    editor.meterBipolarRange = [] { return 10.0f; };
    source = -3.0f;
    editor.timerCallback();
    EXPECT_FLOAT_EQ (editor.meterLevel, -3.0f);
}

TEST_F (EditorTimer, RingLevelsAreSmoothedFromTheirSource)
{
    auto editor = makeEditor (processor, {"gain"});
    float source = 5.0f;
    auto ring = std::make_unique<qm::Editor::Ring>();
    ring->source = [&source] { return source; };
    // The level is the source divided by the full scale: 5 / 10 = 0.5. It falls to 80 percent per
    // tick, giving 0.4, and a source of 40 is limited to 1.
    ring->fullScale = 10.0f;
    editor->rings.push_back ({std::move (ring), editor->controls[0]});
    auto& r = *editor->rings[0].ring;

    editor->timerCallback();
    EXPECT_FLOAT_EQ (r.level, 0.5f);
    source = 0.0f;
    editor->timerCallback();
    EXPECT_FLOAT_EQ (r.level, 0.4f);
    source = 40.0f;
    editor->timerCallback();
    EXPECT_FLOAT_EQ (r.level, 1.0f);
}

TEST_F (EditorTimer, AlertStatusBlinksOrangeAndNormalStatusRestoresColours)
{
    auto editor = makeEditor (processor, {"twin"});
    auto& button = *editor->controls[0]->button;
    // Taken before the first alert, since the alert overwrites these colours and the normal status
    // has to bring them back.
    const auto savedButton = button.findColour (juce::TextButton::buttonColourId);
    const auto savedText = button.findColour (juce::TextButton::textColourOffId);

    // The leading "!" marks an alert; it is not part of the text shown on the button.
    juce::String status ("!CLIP");
    editor->buttonStatuses.push_back ({"twin", [&status] { return status; }, 2, 0, false, {}, {}});

    // Uses the same clock and the same 400 ms steps as the blinking, so the test can tell which
    // colour to expect.
    auto phaseNow = [] { return (juce::Time::getMillisecondCounter() / 400) % 2; };
    auto orangeFor = [] (juce::uint32 phase)
    {
        // The two phases share hue and saturation and differ in brightness, full in phase 0 and
        // 0.45 in phase 1.
        return juce::Colour (
            qm::kOrange.getHue(), qm::kOrange.getSaturation(), phase == 0 ? 1.0f : 0.45f, (juce::uint8) 255);
    };

    // Tick away from a phase boundary so the phase seen by the tick is known.
    juce::uint32 phase = 0;
    for (int attempt = 0; attempt < 10; ++attempt)
    {
        phase = phaseNow();
        editor->timerCallback();
        // The same phase before and after the tick means that the tick saw it too. Otherwise the
        // boundary was crossed in between and the tick is repeated.
        if (phaseNow() == phase)
            break;
    }

    EXPECT_EQ (button.getButtonText(), "CLIP");
    EXPECT_EQ (button.findColour (juce::TextButton::buttonOnColourId), orangeFor (phase));
    EXPECT_EQ (button.findColour (juce::TextButton::buttonColourId), orangeFor (phase));
    // Both text colours agree during an alert, so the text reads the same whether the button is on
    // or off.
    EXPECT_EQ (button.findColour (juce::TextButton::textColourOffId),
               button.findColour (juce::TextButton::textColourOnId));
    EXPECT_EQ (orangeFor (0).getARGB(), 0xFFFF9F43);

    // Within the same phase the colours are left as they are.
    button.setColour (juce::TextButton::buttonColourId, juce::Colours::red);
    if (phaseNow() == phase)
    {
        editor->timerCallback();
        // Checked again after the tick, because a boundary crossed during it would rightly repaint
        // the button orange.
        if (phaseNow() == phase)
        {
            EXPECT_EQ (button.findColour (juce::TextButton::buttonColourId), juce::Colours::red);
        }
    }

    // The phase flips every 400 ms.
    juce::Thread::sleep (420);
    const auto later = phaseNow();
    editor->timerCallback();
    if (phaseNow() == later)
    {
        // After 420 ms the phase has normally flipped once. Should the sleep last long enough for
        // two flips, the phase is the old one again, no colours are written and the red stays.
        EXPECT_EQ (button.findColour (juce::TextButton::buttonColourId),
                   later != phase ? orangeFor (later) : juce::Colours::red);
    }

    status = "OK";
    editor->timerCallback();
    EXPECT_EQ (button.getButtonText(), "OK");
    // A status without "!" ends the alert: the lit colour is cyan, and the other two return to the
    // values saved above.
    EXPECT_EQ (button.findColour (juce::TextButton::buttonOnColourId), qm::kCyan);
    EXPECT_EQ (button.findColour (juce::TextButton::buttonColourId), savedButton);
    EXPECT_EQ (button.findColour (juce::TextButton::textColourOffId), savedText);

    // An empty status keeps the text.
    status = "";
    editor->timerCallback();
    EXPECT_EQ (button.getButtonText(), "OK");
}

//==============================================================================
TEST_F (EditorFixture, ResizedPlacesEveryKindOfControl)
{
    // Seven cells fill five columns, so the group of "level" and "mute" runs over the row break.
    // The second row holds "mute" and the fader.
    auto editor = makeEditor (processor, {"!side", "gain", "twin", "speed", "drive>twin", "[level", "mute]", "|gain"});
    // Two entries for one id add up, 20 + 10 = 30. The combo grows from 92 to 122 and extends to
    // the left, so its right edge stays where it was.
    editor->comboWidths.push_back ({"speed", 20});
    editor->comboWidths.push_back ({"speed", 10});
    editor->headerExtra = std::make_unique<juce::Component>();
    editor->resized();

    const int cols = 5;
    EXPECT_EQ (editor->ringArea, juce::Rectangle<int> (190, 48, cols * 104, editor->getHeight() - 56));
    EXPECT_EQ (editor->powerButton->getBounds(), juce::Rectangle<int> (cols * 104 + 84, 11, 98, 24));
    EXPECT_EQ (editor->headerExtra->getBounds(), juce::Rectangle<int> (cols * 104 - 2, 11, 88, 24));

    auto& gain = *editor->controls[0];
    EXPECT_EQ (gain.label.getBounds(), juce::Rectangle<int> (190, 48, 104, 18));
    // The label takes the top 18 pixels of the 122-pixel cell and leaves 104 for the knob.
    EXPECT_EQ (gain.slider->getBounds(), juce::Rectangle<int> (190, 66, 104, 104));

    auto& twin = *editor->controls[1];
    // Buttons and combos are centred on the middle of the knob area at 66 + 52 = 118: the button
    // covers 104 to 132. Its label moves down from the top of the cell to sit just above it.
    EXPECT_EQ (twin.button->getBounds(), juce::Rectangle<int> (294 + 6, 66 + 38, 92, 28));
    EXPECT_EQ (twin.label.getBounds(), juce::Rectangle<int> (294, 66 + 43 - 27, 104, 18));

    auto& speed = *editor->controls[2];
    const int cx = 398 + 6 - 30;
    EXPECT_EQ (speed.combo->getBounds(), juce::Rectangle<int> (cx, 66 + 39, 122, 26));
    // The label is centred on the widened combo, not on the cell: the middle is cx + 61, less half
    // the label's width of 104.
    EXPECT_EQ (speed.label.getBounds(), juce::Rectangle<int> (cx + 61 - 52, 66 + 52 - 36, 104, 18));

    auto& drive = *editor->controls[3];
    // The companion button needs 20 pixels under the knob, which shrinks from 104 to 84.
    EXPECT_EQ (drive.slider->getBounds(), juce::Rectangle<int> (502, 66, 104, 84));
    EXPECT_EQ (drive.button->getBounds(), juce::Rectangle<int> (502 + 14, 150, 76, 20));

    auto& mute = *editor->controls[5];
    ASSERT_TRUE (mute.inGroup);
    // Inside a group the side margin is 10 instead of 6, so the button narrows from 92 to 84 and
    // keeps clear of the frame.
    EXPECT_EQ (mute.button->getBounds(), juce::Rectangle<int> (190 + 10, 48 + 126 + 18 + 38, 84, 28));
    EXPECT_EQ (mute.label.getBounds(), juce::Rectangle<int> (190, 48 + 126 + 18 + 43 - 27, 104, 18));

    auto& fader = *editor->controls[6];
    // A fader cell is 206 tall; less 18 for the label, 188 remain.
    EXPECT_EQ (fader.slider->getBounds(), juce::Rectangle<int> (294, 48 + 126 + 18, 104, 188));
}

TEST_F (EditorFixture, StripsFillTheFreeWidthFromTheRight)
{
    auto editor = makeEditor (processor, {"gain"});
    editor->meters.resize (2);
    // Two strips of 76 widen the editor from 364 to 516. The last strip takes the rightmost 76
    // pixels and its bar starts 27 into them: 516 - 76 + 27 = 467.
    editor->setSize (editor->getWidth() + 2 * 76, 308);

    // 48 for the header and 44 for the space above and below the bar leave 216 pixels.
    const int h = 308 - 48 - 44;
    EXPECT_EQ (editor->meters[1].bounds, juce::Rectangle<int> (190 + 104 + 70 + 76 + 27, 66, 22, h));
    EXPECT_EQ (editor->meters[0].bounds, juce::Rectangle<int> (190 + 104 + 70 + 27, 66, 22, h));
    EXPECT_EQ (editor->meterBounds, juce::Rectangle<int> (190 + 104 + 24, 66, 22, h));

    editor->meterHidden = true;
    editor->resized();
    EXPECT_TRUE (editor->meterBounds.isEmpty());

    // Too narrow: strips shrink to nothing rather than to negative sizes.
    editor->setSize (200, 60);
    // The free space would be negative here, 60 - 48 - 44 in height, so both sizes stop at 0 and
    // the strip stays to the right of x 190.
    EXPECT_EQ (editor->meters[1].bounds, juce::Rectangle<int> (190 + 27, 66, 0, 0));
    EXPECT_EQ (editor->meters[0].bounds.getWidth(), 0);
}

//==============================================================================
class EditorMouse : public EditorFixture
{
protected:
    // Calls the editor's handler directly. JUCE's own hit testing is skipped, so a press on a knob
    // reaches the editor even where the knob would normally take it.
    void press (qm::Editor& e, juce::Point<int> p) { e.mouseDown (mouseAt (e, p)); }
    void drag (qm::Editor& e, juce::Point<int> p) { e.mouseDrag (mouseAt (e, p)); }
    void release (qm::Editor& e, juce::Point<int> p) { e.mouseUp (mouseAt (e, p)); }

    /** A draggable strip that logs its gestures and values. */
    qm::Editor::Meter draggable (std::vector<juce::String>& log, const juce::String& name)
    {
        qm::Editor::Meter m;
        m.value = [] { return 0.0f; };
        m.minValue = -20.0f;
        m.maxValue = 20.0f;
        // The log is captured by reference, and values are written with one decimal, so a whole
        // drag can be compared as a list of strings.
        m.onDrag = [&log, name] (float v) { log.push_back (name + " " + juce::String (v, 1)); };
        m.onGesture = [&log, name] (bool start) { log.push_back (name + (start ? " begin" : " end")); };
        return m;
    }
};

TEST_F (EditorMouse, PressOnDimmedKnobWakesItWithoutMovingIt)
{
    auto editor = makeEditor (processor, {"?gain"});
    editor->resized();
    auto& control = *editor->controls[0];
    GestureCounter gestures (processor.param ("gain"));

    press (*editor, control.slider->getBounds().getCentre());
    EXPECT_FALSE (control.dimmed);
    EXPECT_FLOAT_EQ (control.slider->getAlpha(), 1.0f);
    EXPECT_FLOAT_EQ (control.label.getAlpha(), 1.0f);
    // Both flags start as false, so reading true shows that the knob takes clicks again.
    bool self = false, children = false;
    control.slider->getInterceptsMouseClicks (self, children);
    EXPECT_TRUE (self && children);
    // The press that wakes the knob must not move it or tell the host about an edit.
    EXPECT_FLOAT_EQ (processor.value ("gain"), 5.0f);
    EXPECT_EQ (gestures.begins, 0);
}

TEST_F (EditorMouse, PressOnFadedKnobSwitchesTheCompanionOffInOneGesture)
{
    auto editor = makeEditor (processor, {"gain>twin"});
    editor->resized();
    auto& control = *editor->controls[0];
    const auto centre = control.slider->getBounds().getCentre();
    GestureCounter companion (processor.param ("twin")), knob (processor.param ("gain"));

    // Companion off: the press belongs to the knob itself, the editor leaves it alone.
    press (*editor, centre);
    // The companion parameter saw no gesture, so the editor did nothing with the press.
    EXPECT_EQ (companion.begins, 0);

    processor.set ("twin", 1.0f);
    press (*editor, centre);
    EXPECT_EQ (processor.value ("twin"), 0.0f);
    EXPECT_EQ (companion.begins, 1);
    EXPECT_EQ (companion.ends, 1);
    // The press that wakes the knob is used up by the companion; the knob's own parameter gets no
    // gesture and no strip is grabbed.
    EXPECT_EQ (knob.begins, 0);
    EXPECT_EQ (editor->dragMeter, -1);
    EXPECT_FLOAT_EQ (control.slider->getAlpha(), 1.0f);
}

TEST_F (EditorMouse, StripDragIsClampedToItsRange)
{
    auto editor = makeEditor (processor, {"gain"});
    std::vector<juce::String> log;
    editor->meters.push_back (draggable (log, "a"));
    // Adding a strip does not lay it out. The size change does, so the bounds are read after it.
    editor->setSize (editor->getWidth() + 76, 308);
    const auto b = editor->meters[0].bounds;

    press (*editor, {b.getCentreX(), b.getY() + b.getHeight() / 2});
    EXPECT_EQ (editor->dragMeter, 0);
    // 50 pixels past either end would map to values beyond the range, so they have to stop at 20
    // and -20.
    drag (*editor, {b.getCentreX(), b.getY() - 50});
    drag (*editor, {b.getCentreX(), b.getBottom() + 50});
    release (*editor, {b.getCentreX(), b.getBottom() + 50});

    // The press already sends a value, right after the begin. The bar is 216 tall, so its middle
    // is exactly 0 on the scale from -20 to 20.
    const std::vector<juce::String> expected{"a begin", "a 0.0", "a 20.0", "a -20.0", "a end"};
    EXPECT_EQ (log, expected);
    EXPECT_EQ (editor->dragMeter, -1);
}

struct HitCase
{
    // Distances from the outermost pixels of the bar: negative to the left or above, positive to
    // the right or below. A dy of 0 means the middle of the bar.
    int dx, dy;
    bool grabs;
};

class EditorStripHit : public EditorMouse, public ::testing::WithParamInterface<HitCase>
{
};

TEST_P (EditorStripHit, HitAreaReachesSixteenBesideAndEightAboveOrBelow)
{
    const auto& c = GetParam();
    auto editor = makeEditor (processor, {"gain"});
    std::vector<juce::String> log;
    editor->meters.push_back (draggable (log, "a"));
    // Fixed bounds replace the layout, so the bar covers x 400 to 421 and y 100 to 199. The area
    // that grabs then runs from x 384 to 437 and from y 92 to 207.
    editor->meters[0].bounds = {400, 100, 22, 100};

    const juce::Point<int> p (c.dx < 0 ? 400 + c.dx : 421 + c.dx, c.dy < 0 ? 100 + c.dy : c.dy > 0 ? 199 + c.dy : 150);
    press (*editor, p);
    EXPECT_EQ (editor->dragMeter, c.grabs ? 0 : -1);

    // The cursor must change in the same area that grabs, so that it shows where a drag can start.
    editor->mouseMove (mouseAt (*editor, p));
    EXPECT_EQ (editor->getMouseCursor() == juce::MouseCursor (juce::MouseCursor::UpDownResizeCursor), c.grabs);
}

INSTANTIATE_TEST_SUITE_P (Offsets,
                          EditorStripHit,
                          ::testing::Values (HitCase{-16, 0, true},
                                             HitCase{-17, 0, false},
                                             HitCase{16, 0, true},
                                             HitCase{17, 0, false},
                                             HitCase{0, -8, true},
                                             HitCase{0, -9, false},
                                             HitCase{0, 8, true},
                                             HitCase{0, 9, false}));

TEST_F (EditorMouse, LaterStripWinsWhereHitAreasOverlap)
{
    auto editor = makeEditor (processor, {"gain"});
    std::vector<juce::String> log;
    editor->meters.push_back (draggable (log, "a"));
    editor->meters.push_back (draggable (log, "b"));
    editor->meters[0].bounds = {400, 100, 22, 100};
    editor->meters[1].bounds = {440, 100, 22, 100};

    // The first strip is grabbed up to x 437 and the second from x 424, so 430 belongs to both.
    press (*editor, {430, 150});
    EXPECT_EQ (editor->dragMeter, 1);
    ASSERT_FALSE (log.empty());
    EXPECT_EQ (log.front(), "b begin");
}

TEST_F (EditorMouse, StripWithoutDragNeitherGrabsNorChangesTheCursor)
{
    auto editor = makeEditor (processor, {"gain"});
    // A strip without onDrag only displays a level. Its bounds are valid, so the missing handler
    // alone has to keep it from reacting.
    qm::Editor::Meter plain;
    plain.value = [] { return 0.0f; };
    plain.bounds = {400, 100, 22, 100};
    editor->meters.push_back (plain);

    press (*editor, {410, 150});
    EXPECT_EQ (editor->dragMeter, -1);
    editor->mouseMove (mouseAt (*editor, {410, 150}));
    EXPECT_TRUE (editor->getMouseCursor() == juce::MouseCursor());
}

TEST_F (EditorMouse, BarOfHeightZeroDividesByOne)
{
    auto editor = makeEditor (processor, {"gain"});
    std::vector<juce::String> log;
    editor->meters.push_back (draggable (log, "a"));
    // A height of 0 would make the position on the bar a division by zero. Counted as one pixel,
    // the bottom edge gives -20 and one pixel above it the full 20.
    editor->meters[0].bounds = {400, 100, 22, 0};

    press (*editor, {410, 100});
    drag (*editor, {410, 99});
    const std::vector<juce::String> expected{"a begin", "a -20.0", "a 20.0"};
    EXPECT_EQ (log, expected);
}

TEST_F (EditorMouse, CustomViewTakesPressesItAccepts)
{
    auto editor = makeEditor (processor, {"gain"});
    std::vector<int> phases;
    editor->customView = true;
    // The phase is 0 for a press, 1 for a drag and 2 for a release. Returning true accepts the
    // press, which sets customMouseActive until the release.
    editor->customMouse = [&phases] (const juce::MouseEvent&, int phase)
    {
        phases.push_back (phase);
        return true;
    };

    press (*editor, {300, 100});
    EXPECT_TRUE (editor->customMouseActive);
    drag (*editor, {301, 100});
    release (*editor, {301, 100});
    EXPECT_FALSE (editor->customMouseActive);
    EXPECT_EQ (phases, (std::vector<int>{0, 1, 2}));
}

//==============================================================================
TEST_F (EditorFixture, ChildrenStackInLayoutOrderWithMiniTogglesOnTop)
{
    auto editor = makeEditor (processor, {"gain>twin", "!side", "speed"});
    editor->addMiniToggle ("gain", "mute", "M");
    auto& gain = *editor->controls[0];
    auto& speed = *editor->controls[1];

    // JUCE draws later children in front of earlier ones, so this order decides what covers what.
    // Each control adds its label, then its knob or combo, then its button, in the order of the
    // layout. The mini toggle comes last and stays on top of the labels it overlaps.
    const std::vector<juce::Component*> expected{&gain.label,
                                                 gain.slider.get(),
                                                 gain.button.get(),
                                                 editor->powerButton.get(),
                                                 &speed.label,
                                                 speed.combo.get(),
                                                 editor->minis[0].button.get()};
    // Copied into a vector so that both lists can be compared in one step, including their length.
    std::vector<juce::Component*> actual (editor->getChildren().begin(), editor->getChildren().end());
    EXPECT_EQ (actual, expected);
}
