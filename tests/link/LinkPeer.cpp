// A second process for the oversampling-link tests: it runs the process-wide
// link against the preferences folder it is given and reports on stdout.
//
//   merrow_link_peer <config-folder> state
//       prints "state <live> <render> <lastSequence> <changeCount>" right after
//       the link was created (what a newly started host would see)
//   merrow_link_peer <config-folder> publish <live> <render> [times]
//       publishes, then prints "published <lastSequence>"
//   merrow_link_peer <config-folder> watch <timeout-ms> [count]
//       prints the state line, then "ready", then runs the message loop and
//       prints "adopted <live> <render> <lastSequence> <epoch-ms>" whenever the
//       link adopts something, until it has done so [count] times (default 1);
//       "timeout" if the time runs out first
//   merrow_link_peer <config-folder> stress <count> <id>
//       publishes <count> times and, after each, writes the key "peer<id>"
//       through a second store object; prints "done"
//
// The folder becomes XDG_CONFIG_HOME before the link exists, so the link finds
// its preferences the way it does in a host.

#include "link/OsGlobalLink.h"

#include <cstdio>
#include <cstdlib>

namespace
{
void say (const juce::String& line)
{
    std::fputs ((line + "\n").toRawUTF8(), stdout);
    std::fflush (stdout);
}

juce::String stateLine (fw::OsGlobalLink& link)
{
    auto& store = link.getStore();
    return "state " + juce::String (store.live.load()) + " " + juce::String (store.render.load()) + " "
         + juce::String (link.getLastSequence()) + " " + juce::String (link.getChangeCount());
}

int run (const juce::StringArray& args)
{
    if (args.size() < 2)
        return 2;

    const auto& command = args[1];
    auto& link = fw::OsGlobalLink::instance();

    if (command == "state")
    {
        say (stateLine (link));
        return 0;
    }

    if (command == "publish" && args.size() >= 4)
    {
        const int times = args.size() >= 5 ? juce::jmax (1, args[4].getIntValue()) : 1;
        for (int i = 0; i < times; ++i)
            link.publish (args[2].getIntValue(), args[3].getIntValue());
        say ("published " + juce::String (link.getLastSequence()));
        return 0;
    }

    if (command == "watch" && args.size() >= 3)
    {
        const int timeoutMs = juce::jlimit (0, 60000, args[2].getIntValue());
        const int wanted = args.size() >= 4 ? juce::jlimit (1, 1000, args[3].getIntValue()) : 1;
        auto seen = link.getChangeCount();
        say (stateLine (link));
        say ("ready");

        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
        for (int adopted = 0; adopted < wanted;)
        {
            if (juce::Time::getMillisecondCounterHiRes() >= deadline)
            {
                say ("timeout");
                return 1;
            }

            juce::MessageManager::getInstance()->runDispatchLoopUntil (2);

            if (link.getChangeCount() != seen)
            {
                seen = link.getChangeCount();
                ++adopted;
                auto& store = link.getStore();
                say ("adopted " + juce::String (store.live.load()) + " " + juce::String (store.render.load()) + " "
                     + juce::String (link.getLastSequence()) + " " + juce::String (juce::Time::currentTimeMillis()));
            }
        }
        return 0;
    }

    if (command == "stress" && args.size() >= 4)
    {
        const int count = juce::jlimit (1, 100000, args[2].getIntValue());
        const auto key = "peer" + args[3];
        fw::SharedPrefs own (fw::OsGlobalLink::kDomain);

        for (int i = 0; i < count; ++i)
        {
            link.publish (i % 5, i % 8);
            own.writeInt32 (key, i);
            own.synchronise();
        }

        // A write that met the lock held too long waits for the next
        // synchronise, as it would at the next poll in a host.
        link.poll();
        own.synchronise();

        say ("done");
        return 0;
    }

    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::fputs ("usage: merrow_link_peer <config-folder> <command> [arguments]\n", stderr);
        return 2;
    }

    ::setenv ("XDG_CONFIG_HOME", argv[1], 1);

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    juce::ScopedJuceInitialiser_GUI juce;
    return run (args);
}
