// The oversampling link: adopting and publishing through the shared
// preferences, within one process and between real processes.

#include "link/LinkTestKit.h"

#include "link/OsGlobalLink.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
using merrow::linktest::sharedValues;
using merrow::linktest::TempFolder;

constexpr const char* kDomain = "com.fenworth.suite";

std::unique_ptr<fw::SharedPrefs> prefsIn (const juce::File& folder)
{
    return std::make_unique<fw::SharedPrefs> (kDomain, folder);
}

struct Shared
{
    std::optional<std::int32_t> serial, live, render;
};

Shared readFolder (const juce::File& folder)
{
    fw::SharedPrefs prefs (kDomain, folder);
    prefs.synchronise();
    Shared shared;
    std::int32_t v = 0;
    if (prefs.readInt32 ("osGlobalSerial", v)) shared.serial = v;
    if (prefs.readInt32 ("osGlobalLive", v)) shared.live = v;
    if (prefs.readInt32 ("osGlobalRender", v)) shared.render = v;
    return shared;
}

// Another process's publish, written straight into the preferences.
void writeShared (const juce::File& folder, int serial, int live, int render)
{
    fw::SharedPrefs prefs (kDomain, folder);
    prefs.writeInt32 ("osGlobalLive", live);
    prefs.writeInt32 ("osGlobalRender", render);
    prefs.writeInt32 ("osGlobalSerial", serial);
    prefs.synchronise();
}

// The ids of this process's threads.
std::set<juce::String> threadIds()
{
    std::set<juce::String> ids;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*",
                                                            juce::File::findDirectories))
        ids.insert (entry.getFile().getFileName());
    return ids;
}

// Runs the message loop until the link's change count moves or the time is up;
// returns the milliseconds it took, or -1.
double waitForChange (fw::OsGlobalLink& link, int timeoutMs)
{
    const auto before = link.getChangeCount();
    const auto start = juce::Time::getMillisecondCounterHiRes();
    while (juce::Time::getMillisecondCounterHiRes() - start < timeoutMs)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
        if (link.getChangeCount() != before)
            return juce::Time::getMillisecondCounterHiRes() - start;
    }
    return -1.0;
}

// Timing: the best of a few rounds must lie within one poll period plus a
// margin for scheduling, which keeps a loaded machine from deciding.
constexpr int kTimingRounds = 3;
constexpr double kPollBoundMs = fw::OsGlobalLink::kPollMs + 150.0;

std::string describe (const std::vector<double>& values)
{
    juce::StringArray parts;
    for (double v : values)
        parts.add (juce::String (v, 1));
    return parts.joinIntoString (" ").toStdString();
}

// A peer process, started with the given folder and command.
struct Peer
{
    juce::ChildProcess process;

    bool start (const juce::File& folder, const juce::StringArray& command)
    {
        const auto program = merrow::linktest::peerProgram();
        if (! program.existsAsFile())
        {
            ADD_FAILURE() << "peer program missing: " << program.getFullPathName()
                          << " (build the target merrow_link_peer, or set MERROW_LINK_PEER)";
            return false;
        }

        juce::StringArray args { program.getFullPathName(), folder.getFullPathName() };
        args.addArray (command);
        return process.start (args, juce::ChildProcess::wantStdOut);
    }

    // Everything the peer printed, once it has finished; empty if it hangs.
    juce::StringArray finish (int timeoutMs = 20000)
    {
        if (! process.waitForProcessToFinish (timeoutMs))
        {
            process.kill();
            ADD_FAILURE() << "peer did not finish";
            return {};
        }
        EXPECT_EQ (process.getExitCode(), 0u);
        return juce::StringArray::fromLines (process.readAllProcessOutput().trim());
    }
};

juce::StringArray words (const juce::String& line)
{
    return juce::StringArray::fromTokens (line, " ", {});
}
} // namespace

TEST (LinkGlobal, CreationAdoptsCompleteSharedValuesOnce)
{
    struct Case
    {
        const char* what;
        std::string file; // empty: no file
        int live, render, sequence, changes;
    };
    const Case cases[] = {
        { "no preferences", "", 2, 4, 0, 0 },
        { "complete", sharedValues ("41", "3", "6"), 3, 6, 41, 1 },
        { "stored as read, out of range", sharedValues ("5", "9", "-2"), 9, -2, 5, 1 },
        { "no serial", merrow::linktest::prefsDocument (merrow::linktest::entry ("osGlobalLive", "3") + merrow::linktest::entry ("osGlobalRender", "6")), 2, 4, 0, 0 },
        { "no render", merrow::linktest::prefsDocument (merrow::linktest::entry ("osGlobalSerial", "3") + merrow::linktest::entry ("osGlobalLive", "3")), 2, 4, 0, 0 },
        { "serial not a number", sharedValues ("x", "3", "6"), 2, 4, 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder temp;
        if (! c.file.empty())
            merrow::linktest::writeText (temp.prefsFile(), c.file);

        fw::OsRack store;
        fw::OsGlobalLink link (store, prefsIn (temp.folder));
        EXPECT_EQ (store.live.load(), c.live);
        EXPECT_EQ (store.render.load(), c.render);
        EXPECT_EQ (link.getLastSequence(), c.sequence);
        EXPECT_EQ (link.getChangeCount(), c.changes);

        // Creating reads only: the file is not written.
        EXPECT_EQ (temp.prefsFile().exists(), ! c.file.empty());
    }
}

TEST (LinkGlobal, PollAdoptsAnyOtherSequenceNumberAndIgnoresIncompleteValues)
{
    TempFolder temp;
    writeShared (temp.folder, 10, 1, 1);
    fw::OsRack store;
    fw::OsGlobalLink link (store, prefsIn (temp.folder));
    ASSERT_EQ (link.getLastSequence(), 10);
    ASSERT_EQ (link.getChangeCount(), 1);

    link.poll(); // same number: nothing
    EXPECT_EQ (link.getChangeCount(), 1);

    writeShared (temp.folder, 11, 3, 5);
    link.poll();
    EXPECT_EQ (store.live.load(), 3);
    EXPECT_EQ (store.render.load(), 5);
    EXPECT_EQ (link.getChangeCount(), 2);

    writeShared (temp.folder, 4, 0, 7); // smaller, but different: adopted too
    link.poll();
    EXPECT_EQ (store.live.load(), 0);
    EXPECT_EQ (store.render.load(), 7);
    EXPECT_EQ (link.getLastSequence(), 4);

    // Another process's audio side moved this process's store: a poll without
    // news leaves it alone.
    store.live.store (2);
    link.poll();
    EXPECT_EQ (store.live.load(), 2);

    merrow::linktest::writeText (temp.prefsFile(), merrow::linktest::prefsDocument (merrow::linktest::entry ("osGlobalSerial", "99")));
    link.poll();
    EXPECT_EQ (store.live.load(), 2);
    EXPECT_EQ (link.getLastSequence(), 4);
    EXPECT_EQ (link.getChangeCount(), 3);
}

TEST (LinkGlobal, PublishLimitsStoresAndWritesTheNextSequenceNumber)
{
    TempFolder temp;
    writeShared (temp.folder, 20, 1, 1);
    fw::OsRack store;
    fw::OsGlobalLink link (store, prefsIn (temp.folder));
    const auto changes = link.getChangeCount();

    link.publish (9, -2);
    EXPECT_EQ (store.live.load(), 4);
    EXPECT_EQ (store.render.load(), 0);
    EXPECT_EQ (link.getLastSequence(), 21);
    EXPECT_EQ (link.getChangeCount(), changes + 1);

    auto shared = readFolder (temp.folder);
    EXPECT_EQ (shared.serial, 21);
    EXPECT_EQ (shared.live, 4);
    EXPECT_EQ (shared.render, 0);

    // Choosing 8x live keeps the render choice and moves the number on by one.
    link.publish (3, store.render.load());
    shared = readFolder (temp.folder);
    EXPECT_EQ (shared.serial, 22);
    EXPECT_EQ (shared.live, 3);
    EXPECT_EQ (shared.render, 0);

    // Its own publish is not adopted again by the next poll.
    link.poll();
    EXPECT_EQ (link.getChangeCount(), changes + 2);
}

TEST (LinkGlobal, SequenceNumberWrapsAtTheTopOfItsRange)
{
    TempFolder temp;
    writeShared (temp.folder, std::numeric_limits<std::int32_t>::max(), 1, 1);
    fw::OsRack store;
    fw::OsGlobalLink link (store, prefsIn (temp.folder));

    link.publish (2, 2);
    EXPECT_EQ (link.getLastSequence(), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ (readFolder (temp.folder).serial, std::numeric_limits<std::int32_t>::min());
}

TEST (LinkGlobal, ItsOwnTimerPicksUpAnotherWriterWithinThePollPeriod)
{
    TempFolder temp;
    fw::OsRack store;
    fw::OsGlobalLink link (store, prefsIn (temp.folder));

    // The timer starts on the next turn of the message loop.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_TRUE (link.isPolling());

    // Three rounds: on a busy machine one late timer must not decide.
    std::vector<double> waited;
    for (int round = 1; round <= kTimingRounds; ++round)
    {
        writeShared (temp.folder, round, round % 5, 7 - round);
        const double ms = waitForChange (link, 3000);
        ASSERT_GE (ms, 0.0) << "no adoption within 3 s";
        EXPECT_EQ (store.live.load(), round % 5);
        EXPECT_EQ (store.render.load(), 7 - round);
        waited.push_back (ms);
    }

    RecordProperty ("adoption_ms", describe (waited));
    EXPECT_LE (*std::min_element (waited.begin(), waited.end()), kPollBoundMs) << describe (waited);
}

TEST (LinkGlobal, ALinkDestroyedBeforeTheMessageLoopRunsStartsNoTimer)
{
    TempFolder temp;
    fw::OsRack store;
    {
        fw::OsGlobalLink link (store, prefsIn (temp.folder));
    }
    // The deferred start finds the link gone and does nothing.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    SUCCEED();
}

TEST (LinkGlobal, ProcessLinkUsesTheGlobalStoreAndTheUsersConfigFolder)
{
    auto& link = fw::OsGlobalLink::instance();
    EXPECT_EQ (&link, &fw::OsGlobalLink::instance());
    EXPECT_EQ (&link.getStore(), &fw::OsRack::global());

    link.publish (1, 6);
    EXPECT_EQ (fw::OsRack::global().live.load(), 1);
    EXPECT_EQ (fw::OsRack::global().render.load(), 6);

    // In this binary the user's folder is a private one.
    const auto home = juce::File (juce::String (merrow::linktest::privateConfigHome.path));
    const auto shared = readFolder (home);
    EXPECT_EQ (shared.live, 1);
    EXPECT_EQ (shared.render, 6);
    EXPECT_EQ (shared.serial, link.getLastSequence());

    link.publish (2, 4); // back to the defaults for the tests that follow
}

TEST (LinkGlobal, ProcessLinkStopsWithTheFrameworkAndStartsAgainAfterIt)
{
    // A host removing the last instance shuts the framework down (its
    // shutdown objects are deleted before the message manager); the process
    // link's timer must not run on into that, and must run again once the
    // framework is back. Nor may the link keep the framework's timer thread
    // alive: that thread posts to the message manager's queue, so it has to
    // be joined before the queue is closed, and only the last timer's
    // destruction joins it.
    // A sanitizer's runtime starts a thread of its own with the process's
    // first new thread: have that happen before the count.
    std::thread ([] {}).join();
    const auto before = threadIds();
    auto& link = fw::OsGlobalLink::instance();
    for (int i = 0; i < 50 && ! link.isPolling(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    ASSERT_TRUE (link.isPolling());
    std::vector<juce::String> started;  // the timer thread among them
    std::ranges::set_difference (threadIds(), before, std::back_inserter (started));

    juce::DeletedAtShutdown::deleteAll();
    EXPECT_FALSE (link.isPolling());
    const auto after = threadIds();
    for (const auto& id : started)
        EXPECT_FALSE (after.contains (id)) << "thread " << id << " outlived the shutdown";

    EXPECT_EQ (&fw::OsGlobalLink::instance(), &link);
    for (int i = 0; i < 50 && ! link.isPolling(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    EXPECT_TRUE (link.isPolling());
}

//==============================================================================
TEST (LinkProcesses, ANewProcessStartsFromTheSharedValuesOrFromTheDefaults)
{
    TempFolder temp;

    Peer empty;
    ASSERT_TRUE (empty.start (temp.folder, { "state" }));
    EXPECT_EQ (empty.finish(), juce::StringArray ({ "state 2 4 0 0" }));

    fw::OsRack store;
    fw::OsGlobalLink link (store, prefsIn (temp.folder));
    link.publish (3, 7);

    Peer later;
    ASSERT_TRUE (later.start (temp.folder, { "state" }));
    EXPECT_EQ (later.finish(), juce::StringArray ({ "state 3 7 1 1" }));
}

TEST (LinkProcesses, APublishReachesAWatchingProcessWithinThePollPeriod)
{
    TempFolder temp;
    fw::OsRack store;
    fw::OsGlobalLink link (store, prefsIn (temp.folder));
    link.publish (2, 5);

    Peer watcher;
    ASSERT_TRUE (watcher.start (temp.folder, { "watch", "10000", juce::String (kTimingRounds) }));
    EXPECT_EQ (merrow::linktest::readLine (watcher.process), "state 2 5 1 1");
    ASSERT_EQ (merrow::linktest::readLine (watcher.process), "ready");
    juce::Thread::sleep (50);

    std::vector<double> latencies;
    for (int round = 1; round <= kTimingRounds; ++round)
    {
        // Instance A chooses 8x live (then 16x, 2x): B sees it with A's render
        // choice and the sequence number one above the previous one.
        const int live = round == 2 ? 4 : (round == 3 ? 1 : 3);
        const auto publishedAt = juce::Time::currentTimeMillis();
        link.publish (live, store.render.load());

        const auto adopted = words (merrow::linktest::readLine (watcher.process));
        ASSERT_EQ (adopted.size(), 5) << adopted.joinIntoString (" ");
        EXPECT_EQ (adopted[0], "adopted");
        EXPECT_EQ (adopted[1], juce::String (live));
        EXPECT_EQ (adopted[2], "5");
        EXPECT_EQ (adopted[3], juce::String (1 + round));
        latencies.push_back ((double) (adopted[4].getLargeIntValue() - publishedAt));
    }

    EXPECT_TRUE (watcher.finish().isEmpty());
    RecordProperty ("latency_ms", describe (latencies));
    EXPECT_GE (*std::min_element (latencies.begin(), latencies.end()), 0.0);
    EXPECT_LE (*std::min_element (latencies.begin(), latencies.end()), kPollBoundMs) << describe (latencies);
}

TEST (LinkProcesses, AnotherProcessesPublishReachesThisOneWithinThePollPeriod)
{
    TempFolder temp;
    fw::OsRack store;
    fw::OsGlobalLink link (store, prefsIn (temp.folder));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    ASSERT_TRUE (link.isPolling());

    std::vector<double> waited;
    for (int round = 1; round <= kTimingRounds; ++round)
    {
        Peer publisher;
        ASSERT_TRUE (publisher.start (temp.folder, { "publish", juce::String (round), "6" }));

        // This thread is the message thread: nothing is adopted before it
        // runs the loop again.
        EXPECT_EQ (publisher.finish(), juce::StringArray ({ "published " + juce::String (round) }));
        ASSERT_EQ (link.getChangeCount(), round - 1);

        const double ms = waitForChange (link, 3000);
        ASSERT_GE (ms, 0.0) << "no adoption within 3 s";
        EXPECT_EQ (store.live.load(), round);
        EXPECT_EQ (store.render.load(), 6);
        EXPECT_EQ (link.getLastSequence(), round);
        waited.push_back (ms);
    }

    RecordProperty ("adoption_ms", describe (waited));
    EXPECT_LE (*std::min_element (waited.begin(), waited.end()), kPollBoundMs) << describe (waited);
}

TEST (LinkProcesses, ProcessesPublishingAtOnceLeaveAValidFileAndLoseNoKeys)
{
    TempFolder temp;
    constexpr int kPeers = 4;
    constexpr int kRounds = 60;

    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < kPeers; ++i)
    {
        peers.push_back (std::make_unique<Peer>());
        ASSERT_TRUE (peers.back()->start (temp.folder, { "stress", juce::String (kRounds), juce::String (i) }));
    }

    // Meanwhile this process keeps reading: it must only ever see complete files.
    fw::SharedPrefs reader (kDomain, temp.folder);
    int completeReads = 0;
    for (int i = 0; i < 200; ++i)
    {
        if (temp.prefsFile().existsAsFile())
        {
            juce::MemoryBlock bytes;
            if (temp.prefsFile().loadFileAsData (bytes))
            {
                EXPECT_TRUE (fw::prefs::parseDocument (bytes.getData(), bytes.getSize()).has_value())
                    << bytes.toString();
                ++completeReads;
            }
        }
        juce::Thread::sleep (2);
    }

    for (auto& peer : peers)
        EXPECT_EQ (peer->finish (60000), juce::StringArray ({ "done" }));

    // Every peer's last write to its own key survived the others' rewrites.
    reader.synchronise();
    for (int i = 0; i < kPeers; ++i)
    {
        std::int32_t value = -1;
        EXPECT_TRUE (reader.readInt32 ("peer" + juce::String (i), value)) << i;
        EXPECT_EQ (value, kRounds - 1) << i;
    }

    const auto shared = readFolder (temp.folder);
    ASSERT_TRUE (shared.serial && shared.live && shared.render);
    EXPECT_GE (*shared.serial, 1);
    EXPECT_LE (*shared.serial, kPeers * kRounds);
    EXPECT_EQ (*shared.live, (kRounds - 1) % 5);
    EXPECT_EQ (*shared.render, (kRounds - 1) % 8);
    EXPECT_TRUE (temp.strayFiles().isEmpty()) << temp.strayFiles().joinIntoString (", ");
    EXPECT_GT (completeReads, 0);
}
