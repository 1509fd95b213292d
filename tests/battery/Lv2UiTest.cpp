// The built LV2's UI as a host such as Ardour instantiates it (instance access,
// a parent window, write function and ui:touch of the host's own, idle calls
// from the host's UI thread), with audio running on a thread of its own: the
// changes the plug-in makes itself reach the host's control ports through the
// write function, and the values the host sets are never written back. The
// host here does what a host does with a UI's write: it sets the port, which
// the plug-in sees at its next run. Needs a display (Xvfb).

#include "support/BareLv2.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using merrow::test::BareLv2;
using merrow::test::UridMap;

namespace
{
// The host's side: its control ports, changed from its UI thread (the test's
// thread) through a queue that the audio thread drains before each run.
class Host
{
public:
    explicit Host (BareLv2& p) : plugin (p)
    {
        audio = std::thread ([this] {
            while (! stop.load())
            {
                {
                    const std::lock_guard<std::mutex> guard (lock);
                    for (const auto& [index, value] : pending)
                        plugin.controls[index] = value;
                    pending.clear();
                    // The host's own automation, every block.
                    plugin.control ("pitch") = (float) (blocks.load() % 2);
                    plugin.control ("eqPhase") = (float) ((blocks.load() / 2) % 2);
                }
                plugin.run();
                blocks.fetch_add (1);
                std::this_thread::sleep_for (std::chrono::microseconds (300));
            }
        });
    }

    ~Host()
    {
        stop = true;
        audio.join();
    }

    void set (const juce::String& id, float value)
    {
        static merrow::host::ParameterTable table;
        const std::lock_guard<std::mutex> guard (lock);
        pending.emplace_back ((size_t) table.indexOf (id), value);
    }

    // The UI's write function: what the host records and applies to the port.
    void written (uint32_t port, float value)
    {
        const std::lock_guard<std::mutex> guard (lock);
        writes.emplace_back (port, value);
        pending.emplace_back ((size_t) (port - BareLv2::kFirstControlPort), value);
    }

    void touched (uint32_t port, bool grabbed)
    {
        const std::lock_guard<std::mutex> guard (lock);
        touches.emplace_back (port, grabbed);
    }

    std::vector<std::pair<uint32_t, float>> takeWrites()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return std::exchange (writes, {});
    }

    std::vector<std::pair<uint32_t, bool>> takeTouches()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return std::exchange (touches, {});
    }

    std::atomic<long> blocks { 0 };

private:
    BareLv2& plugin;
    std::mutex lock;
    std::vector<std::pair<size_t, float>> pending;
    std::vector<std::pair<uint32_t, float>> writes;
    std::vector<std::pair<uint32_t, bool>> touches;
    std::atomic<bool> stop { false };
    std::thread audio;
};

class Ui
{
public:
    Ui (BareLv2& plugin, UridMap& urids, Host& hostIn) : host (hostIn)
    {
        // The host's window that the UI embeds itself into.
        // X errors are the window system's to report, not to end the process:
        // a host application installs a handler that logs them (the
        // framework's own applications do), and the plug-in's windows ask for
        // atoms that a bare X server without a window manager doesn't have.
        XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
        display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return;
        parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 400, 300, 0, 0, 0);
        XMapWindow (display, parent);
        XFlush (display);
        auto* entry = reinterpret_cast<const LV2UI_Descriptor* (*) (uint32_t)> (dlsym (plugin.module(), "lv2ui_descriptor"));
        if (entry == nullptr || (descriptor = entry (0)) == nullptr)
            return;
        idle = static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface));

        touch = { this, [] (LV2UI_Feature_Handle h, uint32_t port, bool grabbed) { static_cast<Ui*> (h)->host.touched (port, grabbed); } };
        const LV2_Feature instanceAccess { LV2_INSTANCE_ACCESS_URI, plugin.instance() };
        const LV2_Feature parentFeature { LV2_UI__parent, reinterpret_cast<void*> (parent) };
        const LV2_Feature mapFeature { LV2_URID__map, &urids.feature };
        const LV2_Feature touchFeature { LV2_UI__touch, &touch };
        const LV2_Feature idleFeature { LV2_UI__idleInterface, nullptr };
        const LV2_Feature* features[] { &instanceAccess, &parentFeature, &mapFeature, &touchFeature, &idleFeature, nullptr };

        const auto bundle = juce::File::addTrailingSeparator (juce::File (MERROW_LV2_PATH).getFullPathName());
        handle = descriptor->instantiate (descriptor, merrow::test::kLv2Uri, bundle.toRawUTF8(),
                                          [] (LV2UI_Controller c, uint32_t port, uint32_t size, uint32_t protocol, const void* data)
                                          {
                                              if (protocol == 0 && size == sizeof (float))
                                                  static_cast<Ui*> (c)->host.written (port, *static_cast<const float*> (data));
                                          },
                                          this, &widget, features);
    }

    ~Ui()
    {
        if (handle != nullptr)
            descriptor->cleanup (handle);
        if (display != nullptr)
        {
            XDestroyWindow (display, parent);
            XCloseDisplay (display);
        }
    }

    bool ok() const { return handle != nullptr && idle != nullptr; }

    // The host's UI thread for a while: idle calls about 60 times a second.
    void runFor (int ms)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
        while (juce::Time::getMillisecondCounter() < end)
        {
            idle->idle (handle);
            while (XPending (display) > 0)
            {
                XEvent event;
                XNextEvent (display, &event);
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (16));
        }
    }

private:
    Host& host;
    Display* display = nullptr;
    Window parent = 0;
    const LV2UI_Descriptor* descriptor = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;
    LV2UI_Handle handle = nullptr;
    LV2UI_Widget widget = nullptr;
    LV2UI_Touch touch {};
};

uint32_t portOf (const juce::String& id)
{
    static merrow::host::ParameterTable table;
    return BareLv2::kFirstControlPort + (uint32_t) table.indexOf (id);
}
} // namespace

// Each round switches LINK off, gives the first deck new values, switches
// LINK on: the plug-in copies the first deck onto the second on its own timer,
// while the host keeps applying values of its own on the audio thread. Every
// copied value must reach the host (inside a touch), and none of the host's
// own values may come back.
TEST (BatteryLv2Ui, ThePlugInsOwnChangesReachTheHostAndTheHostsAreNotEchoed)
{
    UridMap urids;
    BareLv2 plugin (urids);
    ASSERT_TRUE (plugin.ok());
    Host host (plugin);
    Ui ui (plugin, urids, host);
    ASSERT_TRUE (ui.ok());
    ui.runFor (1500);  // the page loads
    host.takeWrites();
    host.takeTouches();

    const char* copied[] { "LowGain", "Mid1Gain", "Mid2Gain", "HighGain", "Trim" };
    const std::set<uint32_t> hostsOwn { portOf ("pitch"), portOf ("eqPhase"), portOf ("link") };
    int missed = 0, echoed = 0, untouched = 0;
    std::string firstMiss;
    for (int round = 0; round < 8; ++round)
    {
        host.set ("link", 0.0f);
        ui.runFor (300);  // the plug-in sees LINK off (and copies, if anything differs)
        const float value = -9.0f + (float) round;
        for (auto* name : copied)
            host.set (juce::String ("l") + name, value);
        host.set ("link", 1.0f);
        ui.runFor (500);

        std::map<uint32_t, float> told;
        for (const auto& [port, v] : host.takeWrites())
        {
            told[port] = v;
            if (hostsOwn.count (port) != 0 || port == portOf (juce::String ("l") + copied[0]))
                ++echoed;
        }
        std::set<uint32_t> grabbed, released;
        for (const auto& [port, g] : host.takeTouches())
            (g ? grabbed : released).insert (port);

        for (auto* name : copied)
        {
            const auto port = portOf (juce::String ("r") + name);
            const auto it = told.find (port);
            if (it == told.end() || std::abs (it->second - value) > 1e-3f)
            {
                ++missed;
                if (firstMiss.empty())
                    firstMiss = std::string ("r") + name + " in round " + std::to_string (round);
            }
            if (grabbed.count (port) == 0 || released.count (port) == 0)
                ++untouched;
        }
    }
    EXPECT_EQ (missed, 0) << "copied values the host never heard of, first " << firstMiss;
    EXPECT_EQ (echoed, 0) << "values the host set were written back to it";
    EXPECT_EQ (untouched, 0) << "copies written without ui:touch around them";
    EXPECT_GT (host.blocks.load(), 100);

    // What the plug-in holds agrees with the host's ports (which the writes set).
    const auto held = plugin.savedValues();
    for (auto* name : copied)
        EXPECT_NEAR (held.at (juce::String ("r") + name), -2.0f, 1e-3f) << name;
}
