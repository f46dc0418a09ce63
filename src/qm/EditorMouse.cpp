/*
 * Routes mouse input on the editor's own surface to the custom view, to knobs that let clicks
 * through, or to draggable meter strips. mouseDown() picks the target in that order and records it
 * in customMouseActive or dragMeter, which mouseDrag() and mouseUp() follow until release.
 */
#include "qm/Editor.h"

namespace qm
{
    namespace
    {
        // A draggable bar is easy to grab a little beside or above it.
        juce::Rectangle<int> hitArea (const Editor::Meter& meter) { return meter.bounds.expanded (16, 8); }
    } // namespace

    int Editor::meterAt (juce::Point<int> position) const
    {
        int hit = -1;
        for (size_t i = 0; i < meters.size(); ++i)
            if (meters[i].onDrag != nullptr && hitArea (meters[i]).contains (position))
                hit = (int) i; // strips drawn later win where hit areas overlap

        return hit;
    }

    void Editor::mouseMove (const juce::MouseEvent& e)
    {
        const auto position = e.getPosition();
        for (const auto& meter : meters)
        {
            if (meter.onDrag != nullptr && hitArea (meter).contains (position))
            {
                setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
                return;
            }
        }

        setMouseCursor (juce::MouseCursor());
    }

    void Editor::mouseDown (const juce::MouseEvent& e)
    {
        // Cleared first, so that the early returns below cannot leave an old strip selected for
        // mouseDrag().
        dragMeter = -1;

        // Only a true result claims the gesture; on false the press goes on to the knobs and
        // strips.
        if (customView && customMouse != nullptr && customMouse (e, 0))
        {
            customMouseActive = true;
            repaint();
            return;
        }

        const auto position = e.getPosition();
        for (auto* control : controls)
        {
            if (control->slider == nullptr || ! control->slider->getBounds().contains (position))
                continue;

            if (control->dimmed)
            {
                // Waking a dimmed knob does not move it; the next press operates it.
                control->dimmed = false;
                control->slider->setAlpha (1.0f);
                control->label.setAlpha (1.0f);
                // From now on the slider receives presses itself instead of passing them to the
                // editor.
                control->slider->setInterceptsMouseClicks (true, true);
                return;
            }

            // A press on a knob whose companion is on switches the companion off, as one complete
            // host gesture.
            if (control->companion != nullptr && control->companion->getValue() > 0.5f &&
                control->buttonAttachment != nullptr)
            {
                control->buttonAttachment->setValueAsCompleteGesture (0.0f);
                return;
            }
        }

        dragMeter = meterAt (position);

        if (dragMeter != -1)
        {
            // onGesture(true) comes before the first onDrag value and mouseUp() sends the matching
            // false. Calling mouseDrag() at once moves the value to the pressed spot.
            if (auto& onGesture = meters[(size_t) dragMeter].onGesture)
                onGesture (true);

            mouseDrag (e);
        }
    }

    void Editor::mouseDrag (const juce::MouseEvent& e)
    {
        if (customMouseActive)
        {
            if (customMouse != nullptr)
                customMouse (e, 1);
            repaint();
            return;
        }

        if (dragMeter < 0 || dragMeter >= (int) meters.size())
            return;

        auto& meter = meters[(size_t) dragMeter];
        const auto& b = meter.bounds;
        // Measured from the bar's bottom and clamped: for -60 to 0 on a 300-pixel bar, 75 pixels
        // up gives t = 0.25 and a value of -45. The minimum height of 1 prevents a division by
        // zero.
        const float t =
            juce::jlimit (0.0f, 1.0f, (float) (b.getBottom() - e.y) / (float) juce::jmax (b.getHeight(), 1));

        if (meter.onDrag != nullptr)
            meter.onDrag (meter.minValue + (meter.maxValue - meter.minValue) * t);

        repaint();
    }

    void Editor::mouseUp (const juce::MouseEvent& e)
    {
        if (customMouseActive)
        {
            if (customMouse != nullptr)
                customMouse (e, 2);
            customMouseActive = false;
            repaint();
            return;
        }

        if (dragMeter >= 0 && dragMeter < (int) meters.size())
            if (auto& onGesture = meters[(size_t) dragMeter].onGesture)
                onGesture (false);

        dragMeter = -1;
    }
} // namespace qm
