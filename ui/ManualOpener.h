#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace merrow::editor
{
// The two folders searched for the installed manual: the system-wide one
// first, then the user's own, where a missing manual is installed.
struct ManualPlaces
{
    juce::File system;
    juce::File user;

    static ManualPlaces forThisSystem();
};

// Opens the installed manual, fileName in the system folder, else in the
// user's; when neither has it, the embedded copy (data, size) is installed in
// the user's folder first. False when no copy could be put in place: the
// caller then offers the web site instead.
bool openManual (const ManualPlaces& places, const char* fileName, const void* data, size_t size,
                 const std::function<bool (const juce::File&)>& open);
} // namespace merrow::editor
