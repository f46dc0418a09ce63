// Writes the plug-in's parameter model as a JavaScript module for the page, so the page reads the
// same identifiers, ranges, defaults and choices as the plug-in instead of a copy of them.

#include "Parameters/ParameterModel.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <iostream>
#include <string>

namespace
{
    /** The shortest text that reads back as the same float, so Math.fround gives the plug-in's value. */
    std::string number (float value)
    {
        char text[32];
        // Without a format argument to_chars picks the shortest form that round-trips, so 0.1f
        // becomes 0.1, and it uses a decimal point in any locale. It writes no terminating zero,
        // so the string is cut at result.ptr.
        const auto result = std::to_chars (text, text + sizeof (text), value);
        return std::string (text, result.ptr);
    }

    // Adds the quotes and escapes nothing, so the text must hold no quote, backslash or line
    // break.
    std::string quoted (std::string_view text) { return "\"" + std::string (text) + "\""; }

    // Builds one object literal: a choice parameter lists its choices, any other its range, unit
    // and decimals, and both end with the default as a number.
    std::string entry (const ParameterModel::Parameter& p)
    {
        std::string s = "    { id: " + quoted (p.id) + ", name: " + quoted (p.name);

        if (p.isChoice)
        {
            s += ", choices: [";
            for (int i = 0; i < p.numChoices; ++i)
                s += (i > 0 ? ", " : "") + quoted (p.choice (i));
            s += "]";
        }
        else
        {
            s += ", start: " + number (p.start) + ", end: " + number (p.end) + ", interval: " + number (p.interval) +
                 ", skew: " + number (p.skew) + ", unit: " + quoted (p.unit) +
                 ", decimals: " + std::to_string (ParameterModel::decimalPlaces (p.interval));
        }

        return s + ", defaultValue: " + number (p.defaultValue) + " },\n";
    }
} // namespace

int main (int argc, char** argv)
{
    // Wrong usage returns 2, while an output file that cannot be opened returns 1.
    if (argc != 2)
    {
        std::cerr << "usage: " << argv[0] << " OUTPUT.js\n";
        return 2;
    }

    namespace ID = ParameterModel::ID;
    std::string js = "// Written from the plug-in's parameter model when the page is built.\n\n"
                     "/** The ten parameters in the plug-in's order. */\n"
                     "export const PARAMETERS = [\n";

    for (const auto& p : ParameterModel::parameters)
        js += entry (p);

    js += "];\n\n/** Parameter identifiers by role. */\nexport const ID = {\n";

    // The roles are written out by hand, so a new parameter needs a line here, while the table
    // above follows the model by itself. The first element names std::pair so that the list's type
    // can be deduced.
    for (const auto& [role, id] : {std::pair{"bypass", ID::bypass},
                                   {"threshold", ID::threshold},
                                   {"ratio", ID::ratio},
                                   {"attack", ID::attack},
                                   {"release", ID::release},
                                   {"autoRelease", ID::autoRelease},
                                   {"scHpf", ID::scHpf},
                                   {"makeup", ID::makeup},
                                   {"mix", ID::mix},
                                   {"mode", ID::mode}})
        js += "    " + std::string (role) + ": " + quoted (id) + ",\n";

    js += "};\n";

    // Binary mode keeps the line ends as they are on every platform.
    std::ofstream out (argv[1], std::ios::binary);
    out << js;
    return out.good() ? 0 : 1;
}
