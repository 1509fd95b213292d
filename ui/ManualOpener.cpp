#include "ui/ManualOpener.h"

namespace merrow::editor
{
ManualPlaces ManualPlaces::forThisSystem()
{
    ManualPlaces places;

   #if JUCE_MAC || JUCE_WINDOWS
    auto documentation = [] (juce::File::SpecialLocationType type)
    {
        auto base = juce::File::getSpecialLocation (type);
       #if JUCE_MAC
        base = base.getChildFile ("Application Support");
       #endif
        return base.getChildFile ("FENWORTH").getChildFile ("Documentation");
    };
    places.system = documentation (juce::File::commonApplicationDataDirectory);
    places.user = documentation (juce::File::userApplicationDataDirectory);
   #else
    // The package's documentation folder, then the user's data folder
    // ($XDG_DATA_HOME when it is an absolute path, else ~/.local/share). A
    // system that leaves out /usr/share/doc gets the user's copy.
    places.system = juce::File ("/usr/share/doc/merrow");

    const auto xdg = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    const auto dataHome = juce::File::isAbsolutePath (xdg)
                              ? juce::File (xdg)
                              : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share");
    places.user = dataHome.getChildFile ("FENWORTH").getChildFile ("Documentation");
   #endif

    return places;
}

bool openManual (const ManualPlaces& places, const char* fileName, const void* data, size_t size,
                 const std::function<bool (const juce::File&)>& open)
{
    const auto systemCopy = places.system.getChildFile (fileName);
    if (systemCopy.existsAsFile())
    {
        open (systemCopy);
        return true;
    }

    const auto userCopy = places.user.getChildFile (fileName);
    if (userCopy.existsAsFile())
    {
        open (userCopy);
        return true;
    }

    if (places.user == juce::File() || ! userCopy.getParentDirectory().createDirectory())
        return false;

    // Write the embedded copy next to its final place, then move it there in
    // one step, so that a half-written manual is never left behind: it would
    // never be replaced.
    juce::TemporaryFile temporary (userCopy);
    bool written = false;
    {
        juce::FileOutputStream out (temporary.getFile(), 8192);
        if (out.openedOk())
        {
            written = out.write (data, size);
            out.flush();
            written = written && out.getStatus().wasOk();
        }
    }

    if (written && temporary.overwriteTargetFileWithTemporary())
    {
        if (userCopy.existsAsFile())
            open (userCopy);
        return true;
    }

    temporary.deleteTemporaryFile();
    return false;
}
} // namespace merrow::editor
