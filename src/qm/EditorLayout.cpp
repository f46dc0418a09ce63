/*
 * Places the controls and meter strips in pixels, and on each timer tick brings them in line with
 * the processor. resized() takes strips from the right edge and sends each grid cell through
 * layOutControl(). placeRings() relies on the slider and label bounds set there, so it has to run
 * after a layout. timerCallback() then applies enable rules, captions, ring levels, button
 * statuses and the built-in meter level before it asks for a repaint. The strip bounds stored here
 * also serve painting and mouse hits.
 */
#include "qm/Editor.h"

#include "qm/Palette.h"

#include <cmath>

namespace qm
{
    // Depends on the character count alone: 0 or 1 gives 18 pixels, 2 to 4 give 32 and longer
    // texts 40.
    int miniToggleWidth (int numCharacters) noexcept
    {
        if (numCharacters < 2)
            return 18;
        return numCharacters <= 4 ? 32 : 40;
    }

    //==============================================================================
    void Editor::resized()
    {
        // The cache key covers size, latency, view, title and whether a backdrop exists, but not
        // sections, groups or the logo. Dropping the image here makes changes to those show up.
        staticLayer = juce::Image(); // headings and frames may have moved
        const int w = getWidth();
        const int h = getHeight();
        const int left = juce::jmin (w, kLeftPanel);
        const int top = juce::jmin (h, kHeader);

        // Ends 8 pixels above the bottom edge, as the 56 is the 48-pixel header plus that margin.
        ringArea = {kLeftPanel, kHeader, columns * kCellWidth, h - 56};

        if (headerExtra != nullptr)
            headerExtra->setBounds (columns * kCellWidth - 2, 11, 88, 24);

        // Strips fill the free width from the right: the extra ones first, the built-in one left of them.
        int free = w - left;
        // Of the 44 pixels, 18 lie above the bar for its readout and 26 below it for the caption.
        const int stripHeight = juce::jmax (h - top - 44, 0);

        for (auto it = meters.rbegin(); it != meters.rend(); ++it)
        {
            // A full column holds a 22-pixel bar set in by 27. At an editor width of 752 with one
            // extra strip, free is 562, the bar starts at 703 and 486 pixels remain. When space
            // runs out the column shrinks and the bar width stops at 0.
            const int c = juce::jmin (free, kMeterColumn);
            it->bounds = {left + free - c + 27, top + 18, juce::jmax (c - 54, 0), stripHeight};
            free -= c;
        }

        if (meterHidden)
        {
            meterBounds = {};
        }
        else
        {
            // With the 486 pixels left in the example above, this bar starts at 630 and is also 22
            // wide.
            const int c = juce::jmin (free, kBuiltInMeterColumn);
            meterBounds = {left + free - c + 24, top + 18, juce::jmax (c - 48, 0), stripHeight};
        }

        if (powerButton != nullptr)
            powerButton->setBounds (columns * kCellWidth + 84, 11, 98, 24);

        for (auto* control : controls)
            layOutControl (*control);
    }

    // Here r is the top of the area under the caption and m the height left in it: 104 for a
    // normal cell, 188 for a fader. The caption is placed at the cell top first, and the button
    // and combo branches may move it, so they have to come later.
    void Editor::layOutControl (Control& control)
    {
        const int ox = juce::jmin (getWidth(), kLeftPanel) + control.x;
        const int top = juce::jmin (getHeight(), kHeader) + control.y;
        int m = control.height;

        const int lh = juce::jmin (m, 18);
        control.label.setBounds (ox, top, kCellWidth, lh);
        const int r = top + lh;
        m -= lh;

        if (control.hasCompanionButton)
        {
            // With m at 104, the slider gets the upper 84 pixels and the button the 20 below.
            const int bh = juce::jmin (m, 20);
            m -= bh;
            control.button->setBounds (ox + 14, r + m - (20 - bh) / 2, 76, 20);
            if (control.slider != nullptr)
                control.slider->setBounds (ox, r, kCellWidth, m);
        }
        else
        {
            if (control.slider != nullptr)
                control.slider->setBounds (ox, r, kCellWidth, m);

            if (control.button != nullptr)
            {
                // For m = 104 the button starts 38 pixels below r and the caption 16 below r,
                // which leaves 4 pixels between them.
                const int by = r + (m - 28) / 2;
                const int ly = r + (m - 18) / 2 - 27;
                control.button->setBounds (ox + 6, by, 92, 28);

                if (control.slider == nullptr)
                    control.label.setBounds (ox, ly, kCellWidth, 18);

                if (control.inGroup)
                {
                    control.button->setBounds (ox + 10, by, 84, 28);
                    control.label.setBounds (ox, ly, kCellWidth, 18);
                }
            }
        }

        if (control.combo != nullptr)
        {
            int cx = ox + 6;
            const int cy = r + (m - 26) / 2;
            int cw = 92;

            // Extra width grows to the left and the right edge stays put: an extra of 20 changes
            // the start from ox + 6 to ox - 14 and the width from 92 to 112, both ending at ox +
            // 98. Several entries for one id add up.
            for (const auto& [id, extra] : comboWidths)
            {
                if (id == control.paramID)
                {
                    cw = juce::jmax (cw + extra, 0);
                    cx -= extra;
                }
            }

            control.combo->setBounds (cx, cy, cw, 26);
            // Subtracting half the caption width, 52, keeps the caption centred on the box after
            // widening.
            control.label.setBounds (cx + cw / 2 - 52, r + m / 2 - 36, kCellWidth, 18);
        }
    }

    //==============================================================================
    void Editor::placeRings()
    {
        for (auto& ref : rings)
        {
            if (ref.ring == nullptr || ref.control == nullptr || ref.control->slider == nullptr)
                continue;

            const auto& slider = *ref.control->slider;
            ref.ring->setBounds (slider.getBounds().expanded (4));
            ref.ring->setVisible (slider.isVisible() && ! customView);
        }

        // Captions are measured on each call because label sources can change them. The timer
        // calls this before applyLabelSources(), so a toggle follows a new caption one tick later.
        for (size_t i = 0; i < minis.size(); ++i)
        {
            auto& mini = minis[i];
            const auto& label = mini.control->label;

            const int w = miniToggleWidth (mini.button->getButtonText().length());
            const auto bounds = label.getBounds();
            const auto textWidth =
                juce::GlyphArrangement::getStringBounds (label.getFont(), label.getText()).getWidth();
            const int tw = (int) std::nearbyint (textWidth);
            // With a caption box 104 wide at x = 0, text 60 wide and a 32-pixel toggle, the
            // right-hand toggle starts at 86 and the left-hand one at -14. Short text lets them
            // sit at 76 and -4, overhanging the box by 4 pixels.
            const int cx = bounds.getX() + bounds.getWidth() / 2;
            const int half = tw / 2;

            bool earlier = false;
            for (size_t j = 0; j < i && ! earlier; ++j)
                earlier = minis[j].control == mini.control;

            // The first toggle sits right of the caption, later ones to its left.
            const int x = earlier ? juce::jmin (cx - half - w - 4, bounds.getX() - 4)
                                  : juce::jmax (bounds.getRight() - w + 4, cx + half + 4);

            mini.button->setBounds (x, bounds.getY() + 2, w, 14);
            mini.button->setVisible (label.isVisible() && ! customView);
        }
    }

    //==============================================================================
    void Editor::timerCallback()
    {
        // Only paint() updates shownLatency, so this repeats until a paint has picked up the new
        // value. That paint also finds a changed key and renders the static layer again.
        if (processor.getLatencySamples() != shownLatency && getWidth() > 0 && getHeight() > 0)
            repaint (0, 0, getWidth(), juce::jmin (getHeight(), kHeader));

        placeRings();
        applyEnableRules();
        applyLabelSources();
        updateRings();
        updateButtonStatuses();
        updateBuiltInMeter();

        // Strips and arcs read their values while painting and can lie outside the built-in
        // meter's area, so they need a full repaint. Otherwise the margin covers the built-in
        // readout and caption, which reach 24 pixels sideways and 18 up and down.
        if (meters.empty() && endArcOverlays.empty() && ringOverlays.empty() && startArcOverlays.empty())
            repaint (meterBounds.expanded (30, 22));
        else
            repaint();
    }

    void Editor::applyEnableRules()
    {
        for (auto& rule : enableRules)
        {
            // A missing condition counts as false. The initial lastState of -1 equals neither
            // result, so the first tick applies the rule and later ticks act only on a change.
            const int s = rule.condition != nullptr && rule.condition() ? 1 : 0;
            if (s == rule.lastState)
                continue;

            rule.lastState = s;
            const bool enabled = s == 1;

            for (auto* control : controls)
            {
                if (control->paramID != rule.paramID || control->slider == nullptr)
                    continue;

                control->slider->setEnabled (enabled);
                control->slider->setAlpha (enabled ? 1.0f : 0.3f);
                control->label.setAlpha (enabled ? 1.0f : 0.45f);

                if (control->button != nullptr)
                {
                    control->button->setEnabled (enabled);
                    control->button->setAlpha (enabled ? 1.0f : 0.3f);
                }
            }
        }
    }

    void Editor::applyLabelSources()
    {
        for (const auto& [id, text] : labelSources)
        {
            if (text == nullptr)
                continue;

            for (auto* control : controls)
            {
                if (control->paramID != id)
                    continue;

                const auto t = text();
                if (control->label.getText() != t)
                    control->label.setText (t, juce::dontSendNotification);
            }
        }
    }

    void Editor::updateRings()
    {
        for (auto& ref : rings)
        {
            if (ref.ring == nullptr)
                continue;

            auto& ring = *ref.ring;
            // A full scale of 0 reads as level 0 instead of dividing by it.
            const float raw = ring.source != nullptr && ring.fullScale != 0.0f ? ring.source() / ring.fullScale : 0.0f;
            const float v = juce::jlimit (0.0f, 1.0f, raw);
            // Rises at once and falls by a fifth of the distance per tick: from 1 with the source
            // at 0 it goes 0.8, 0.64, 0.512.
            ring.level = ring.level < v ? v : 0.8f * ring.level + 0.2f * v;
            ring.repaint();
        }
    }

    void Editor::updateButtonStatuses()
    {
        for (auto& bs : buttonStatuses)
        {
            if (bs.status == nullptr)
                continue;

            for (auto* control : controls)
            {
                if (control->paramID != bs.paramID || control->button == nullptr)
                    continue;

                auto& button = *control->button;
                auto t = bs.status();
                const bool alert = t.startsWithChar ('!');
                if (alert)
                    t = t.substring (1);

                // An empty status keeps the current text, so a bare "!" blinks the button without
                // renaming it.
                if (t.isNotEmpty() && t != button.getButtonText())
                {
                    button.setButtonText (t);
                    button.repaint();
                }

                // Taken from the system counter, so buttons on alert blink in step, 400 ms bright
                // and 400 ms dim.
                const auto phase = (juce::uint8) ((juce::Time::getMillisecondCounter() / 400) % 2);
                juce::Colour colour;

                if (alert)
                {
                    colour = juce::Colour (
                        kOrange.getHue(), kOrange.getSaturation(), phase == 0 ? 1.0f : 0.45f, (juce::uint8) 255);
                    // lastBlink holds the opposite of the phase last drawn; a mismatch means that
                    // phase is still showing.
                    if (bs.lastAlert == 1 && phase != bs.lastBlink)
                        continue;
                }
                else
                {
                    // The initial lastAlert of 2 lets the first status through; after that a calm
                    // button is recoloured only when an alert ends.
                    if (bs.lastAlert == 0)
                        continue;
                    colour = kCyan;
                }

                // Has to precede the first setColour() below, or the alert orange would be stored
                // as the normal colour.
                if (! bs.coloursSaved)
                {
                    bs.savedButtonColour = button.findColour (juce::TextButton::buttonColourId);
                    bs.savedTextColour = button.findColour (juce::TextButton::textColourOffId);
                    bs.coloursSaved = true;
                }

                bs.lastAlert = alert ? 1 : 0;
                bs.lastBlink = (juce::uint8) (1 - phase);

                button.setColour (juce::TextButton::buttonOnColourId, colour);
                button.setColour (juce::TextButton::buttonColourId, alert ? colour : bs.savedButtonColour);
                button.setColour (juce::TextButton::textColourOffId,
                                  alert ? button.findColour (juce::TextButton::textColourOnId) : bs.savedTextColour);
                button.repaint();
            }
        }
    }

    void Editor::updateBuiltInMeter()
    {
        const float source = meterSource != nullptr ? meterSource() : 0.0f;

        if (meterBipolarRange != nullptr)
        {
            // A bipolar value keeps its sign and skips the smoothing, which works only on levels
            // from 0 up.
            meterLevel = source;
            return;
        }

        const float v = juce::jmax (source, 0.0f);
        meterLevel = meterLevel < v ? v : 0.8f * meterLevel + 0.2f * v;
    }
} // namespace qm
