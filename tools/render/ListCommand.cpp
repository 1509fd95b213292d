/*
 * Prints a table of every parameter in the settings, one padded row each: identifier, bind (or "-"
 * when unbound), the default value in real units, and a description of its values.
 */
#include "Commands.h"

#include <iostream>

namespace merrow::cli
{
int listCommand (const Settings& settings)
{
    const auto& table = settings.table();
    std::cout << juce::String ("identifier").paddedRight (' ', 18) << juce::String ("bind").paddedRight (' ', 19)
              << juce::String ("default").paddedRight (' ', 10) << "values\n";
    for (int i = 0; i < table.size(); ++i)
    {
        const auto id = table.idAt (i);
        auto& p = table.at (i);
        // The stored default is normalised to 0..1, so it is converted back to real units before
        // it is formatted.
        const auto def = settings.format (i, p.convertFrom0to1 (p.getDefaultValue()));
        auto bind = settings.bindOf (id);
        if (bind.isEmpty())
            bind = "-";
        auto values = settings.describe (i);
        if (id == "assist_run")
            values = "(momentary trigger: use --assist)";
        // The widths 18, 19 and 10 match the header paddings above so the columns line up.
        std::cout << id.paddedRight (' ', 18) << bind.paddedRight (' ', 19) << def.paddedRight (' ', 10) << values << "\n";
    }
    return 0;
}
} // namespace merrow::cli
