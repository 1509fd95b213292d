/*
 * Lists, finds and applies the factory presets. listPresets and findPreset only read the preset
 * table. applyPreset drives a HostSession: LINK first, then every other parameter, pumping
 * messages after each stage.
 */
#include "FactoryPresets.h"

#include <ostream>

namespace merrow::cli
{
void listPresets (const Settings& settings, std::ostream& out)
{
    const auto& table = settings.table();
    for (const auto& preset : presets::factory())
    {
        // The first deck's settings stand for both (the presets are linked).
        juce::StringArray changes;
        for (const auto& s : preset.settings)
        {
            const int index = table.indexOf (s.id);
            // Ids missing from the table are skipped, as are the second deck's "r" ids, LINK and
            // auto_output, so that only the first deck's values are listed.
            if (index < 0 || s.id.startsWith ("r") || s.id == "link" || s.id == "auto_output")
                continue;
            changes.add (s.id + "=" + settings.format (index, s.value));
        }
        out << preset.name.paddedRight (' ', 16)
            << (changes.isEmpty() ? juce::String ("(every parameter at its default)") : changes.joinIntoString (" "))
            << "\n";
    }
}

// Gives the preset's index; on failure it fills error with every preset's name, quoted.
std::optional<int> findPreset (const juce::String& name, juce::String& error)
{
    const int index = presets::find (name);
    if (index >= 0)
        return index;
    juce::StringArray names;
    for (const auto& p : presets::factory())
        names.add ("\"" + p.name + "\"");
    error = "no preset called \"" + name + "\" (there are " + names.joinIntoString (", ") + ")";
    return std::nullopt;
}

void applyPreset (HostSession& session, int preset)
{
    const auto& p = presets::factory()[(size_t) preset];
    const auto& table = session.settings().table();

    // LINK first, and let the plug-in settle on it, so that its mirroring
    // does not overwrite second-deck values set after it.
    session.set ("link", presets::valueFor (p, table.at (table.indexOf ("link"))));
    session.processSilence();
    HostSession::pump (50);

    // assist_run is skipped because raising it is the trigger that starts ASSIST listening; LINK
    // was already set above.
    for (int i = 0; i < table.size(); ++i)
    {
        const auto id = table.idAt (i);
        if (id != "link" && id != "assist_run")
            session.set (i, presets::valueFor (p, table.at (i)));
    }
    // A block of silence carries the new values into the plug-in; the pump then lets its
    // notifications reach the host.
    session.processSilence();
    HostSession::pump (30);
}
} // namespace merrow::cli
