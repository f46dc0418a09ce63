#pragma once

#include "Parameters/ParameterReading.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <string_view>

/** The plug-in's ten parameters: the one place their identifiers, names, ranges, defaults,
    units and choices are written, and the rules that tie one parameter to another.

    Framework-free, so the processor's layout, the editor's configuration, the renderer, the
    browser engine and the tests all read the same table. The identifiers are what hosts store
    in projects and presets: renaming one loses every saved setting of that parameter.
*/
namespace ParameterModel
{
    /** Parameter identifiers. */
    namespace ID
    {
        inline constexpr const char* bypass = "bypass";
        inline constexpr const char* threshold = "thr";
        inline constexpr const char* ratio = "ratio";
        inline constexpr const char* attack = "att";
        inline constexpr const char* release = "rel";
        inline constexpr const char* autoRelease = "auto";
        inline constexpr const char* scHpf = "schpf";
        inline constexpr const char* makeup = "makeup";
        inline constexpr const char* mix = "mix";
        inline constexpr const char* mode = "mode";
    } // namespace ID

    /** One parameter as the host sees it. Continuous parameters have a range (start, end,
        interval, skew) and a unit; choice parameters have their choices, and their raw value
        is the choice's index. */
    struct Parameter
    {
        const char* id;
        const char* name;
        bool isChoice;
        float start, end, interval, skew;
        float defaultValue; // raw: the index for a choice
        const char* unit;
        std::array<const char*, 3> choices;
        int numChoices;

        constexpr std::string_view choice (int index) const noexcept { return choices[(size_t) index]; }
    };

    namespace Detail
    {
        constexpr Parameter continuous (const char* id,
                                        const char* name,
                                        float start,
                                        float end,
                                        float interval,
                                        float skew,
                                        float defaultValue,
                                        const char* unit)
        {
            return {id, name, false, start, end, interval, skew, defaultValue, unit, {}, 0};
        }

        constexpr Parameter
        choice (const char* id, const char* name, std::array<const char*, 3> choices, int count, int defaultIndex)
        {
            return {id, name, true, 0.0f, (float) (count - 1), 1.0f, 1.0f, (float) defaultIndex, "", choices, count};
        }
    } // namespace Detail

    /** The "ratio" choices by index. */
    enum RatioChoice
    {
        ratio2to1,
        ratio4to1,
        ratio10to1
    };

    /** The ratio each "ratio" choice stands for. */
    inline constexpr std::array<float, 3> ratios{2.0f, 4.0f, 10.0f};

    /** All ten, in the order hosts list them. */
    inline constexpr std::array<Parameter, 10> parameters{{
        Detail::choice (ID::bypass, "Bypass", {"Active", "Bypass"}, 2, 0),
        Detail::continuous (ID::threshold, "Threshold", -40.0f, 0.0f, 0.1f, 2.0f, 0.0f, "dB"),
        Detail::choice (ID::ratio, "Ratio", {"2:1", "4:1", "10:1"}, 3, ratio4to1),
        Detail::continuous (ID::attack, "Attack", 0.1f, 30.0f, 0.1f, 0.4f, 10.0f, "ms"),
        Detail::continuous (ID::release, "Release", 0.1f, 1.2f, 0.01f, 0.6f, 0.3f, "s"),
        Detail::choice (ID::autoRelease, "Auto Release", {"Off", "On"}, 2, 1),
        Detail::continuous (ID::scHpf, "SC HPF", 20.0f, 200.0f, 1.0f, 0.5f, 20.0f, "Hz"),
        Detail::continuous (ID::makeup, "Makeup", 0.0f, 20.0f, 0.1f, 1.0f, 0.0f, "dB"),
        Detail::continuous (ID::mix, "Mix", 0.0f, 100.0f, 0.1f, 1.0f, 100.0f, "%"),
        Detail::choice (ID::mode, "Mode", {"Classic", "Selective", "Vari-Mu"}, 3, 0),
    }};

    /** The ten identifiers, in the order hosts list them. */
    inline constexpr auto ids = []
    {
        std::array<const char*, parameters.size()> result{};
        for (size_t i = 0; i < parameters.size(); ++i)
            result[i] = parameters[i].id;
        return result;
    }();

    /** The parameter with this identifier, or nullptr. */
    constexpr const Parameter* find (std::string_view id) noexcept
    {
        for (const auto& p : parameters)
            if (id == p.id)
                return &p;

        return nullptr;
    }

    /** The parameter with this identifier; the identifier must be one of ID's. */
    constexpr const Parameter& get (std::string_view id) noexcept { return *find (id); }

    /** The decimals a value is shown with: as many as the parameter's interval has, counted as
        the framework's float parameter counts them (1 for 0.1, 2 for 0.01, 0 for whole steps). */
    inline int decimalPlaces (float interval) noexcept
    {
        if (std::abs (interval - std::floor (interval)) == 0.0f)
            return 0;

        int decimals = 7;
        auto digits = std::abs (std::lround (interval * std::pow (10.0, decimals)));

        while (digits % 10 == 0 && decimals > 0)
        {
            --decimals;
            digits /= 10;
        }

        return decimals;
    }

    //==============================================================================
    /** The ratio a raw "ratio" value selects: the nearest index, clamped to the table. */
    inline float ratioOf (float rawRatio) noexcept
    {
        return ratios[(size_t) ParameterReading::clampedChoiceIndex (rawRatio, (int) ratios.size() - 1)];
    }

    /** Auto release replaces the release setting: while it is on, "rel" changes nothing, so
        the editor greys its knob and reports name the release "auto". */
    inline bool releaseIsInert (float rawAutoRelease) noexcept { return ParameterReading::isOn (rawAutoRelease); }

    //==============================================================================
    /** Sets a parameter of a parameter tree (a juce::AudioProcessorValueTreeState) to a raw
        value, a choice's index or a value in the parameter's unit, as host automation does:
        snapped to the range, listeners and the host told. */
    template <typename ParameterTree>
    void setRawValue (ParameterTree& tree, const char* id, float rawValue)
    {
        auto* parameter = tree.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (rawValue));
    }

    /** A parameter's current raw value. */
    template <typename ParameterTree>
    float rawValue (const ParameterTree& tree, const char* id)
    {
        return tree.getRawParameterValue (id)->load();
    }
} // namespace ParameterModel
