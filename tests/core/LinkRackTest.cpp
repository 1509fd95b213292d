// The process-wide oversampling store, the audio side of GLOBAL, the page's
// oversampling tokens, and what an editor adopts.

#include "link/LinkTestKit.h"

#include "link/OsGlobalLink.h"
#include "link/OsRack.h"
#include "link/OsTokens.h"

#include <cmath>
#include <limits>

namespace
{
using fw::OsRack;
using fw::os::AudioSideMemory;

// One instance's view: its own parameters and what it remembers between calls.
struct Instance
{
    AudioSideMemory memory;
    int live = 2;
    int render = 4;
    bool global = false;

    fw::os::Effective select (OsRack& store) { return fw::os::applyAudioSide (live, render, global, memory, store); }
};

void setStore (OsRack& store, int live, int render)
{
    store.live.store (live);
    store.render.store (render);
}
} // namespace

TEST (LinkRack, StartsAtFourTimesLiveAndSixteenTimesRenderAndIsOnePerProcess)
{
    OsRack fresh;
    EXPECT_EQ (fresh.live.load(), 2);
    EXPECT_EQ (fresh.render.load(), 4);
    EXPECT_EQ (&OsRack::global(), &OsRack::global());
    EXPECT_TRUE (OsRack::global().live.is_lock_free());
}

TEST (LinkAudioSide, GlobalOffUsesOwnChoiceAndNeverTouchesTheStore)
{
    OsRack store;
    setStore (store, 3, 6); // another instance's choice

    Instance a;
    a.live = 1;
    a.render = 5;
    auto effective = a.select (store);
    EXPECT_EQ (effective.live, 1);
    EXPECT_EQ (effective.render, 5);

    // Its own choice changes: still private, and limited for use.
    a.live = 9;
    a.render = -2;
    effective = a.select (store);
    EXPECT_EQ (effective.live, 4);
    EXPECT_EQ (effective.render, 0);

    EXPECT_EQ (store.live.load(), 3);
    EXPECT_EQ (store.render.load(), 6);
}

TEST (LinkAudioSide, GlobalOnSharesChoicesBetweenInstancesOfOneProcess)
{
    OsRack store;
    Instance a, b;
    a.global = b.global = true;
    a.live = 1;
    a.render = 3;
    b.live = 2;
    b.render = 4;

    // A fresh instance with GLOBAL on puts its own choice into the store on
    // its first call (GLOBAL counts as off before it).
    auto ea = a.select (store);
    EXPECT_EQ (store.live.load(), 1);
    EXPECT_EQ (store.render.load(), 3);
    EXPECT_EQ (ea.live, 1);
    EXPECT_EQ (ea.render, 3);

    auto eb = b.select (store);
    EXPECT_EQ (eb.live, 2); // B's first call wins
    EXPECT_EQ (eb.render, 4);

    // A has not changed its own choice: it now follows B's, although its own
    // parameters still read 1 and 3.
    ea = a.select (store);
    EXPECT_EQ (ea.live, 2);
    EXPECT_EQ (ea.render, 4);
    EXPECT_EQ (store.live.load(), 2);

    // Another instance (or a poll of the preferences) sets 8x live: both
    // follow at their next call without writing anything back.
    store.live.store (3);
    EXPECT_EQ (a.select (store).live, 3);
    EXPECT_EQ (b.select (store).live, 3);
    EXPECT_EQ (store.live.load(), 3);

    // The host automates A's live choice: the store follows at A's next call,
    // limited, and B processes with it from its next call.
    a.live = 7;
    ea = a.select (store);
    EXPECT_EQ (store.live.load(), 4);
    EXPECT_EQ (store.render.load(), 3); // A's own render goes in with it
    EXPECT_EQ (ea.live, 4);
    eb = b.select (store);
    EXPECT_EQ (eb.live, 4);
    EXPECT_EQ (eb.render, 3);
}

TEST (LinkAudioSide, SwitchingGlobalBackOnPutsTheOwnChoiceIntoTheStore)
{
    OsRack store;
    Instance a;
    a.global = true;
    a.live = 1;
    a.render = 2;
    a.select (store);

    a.global = false;
    setStore (store, 4, 7); // others move on meanwhile
    EXPECT_EQ (a.select (store).live, 1);
    EXPECT_EQ (store.live.load(), 4);

    a.global = true;
    const auto effective = a.select (store);
    EXPECT_EQ (store.live.load(), 1);
    EXPECT_EQ (store.render.load(), 2);
    EXPECT_EQ (effective.live, 1);
    EXPECT_EQ (effective.render, 2);
}

TEST (LinkAudioSide, OutOfRangeStoreValuesAreLimitedForUse)
{
    // Values adopted from the preferences are stored as read.
    struct Case
    {
        int storedLive, storedRender, live, render;
    };
    const Case cases[] = {
        { 9, 12, 4, 7 },
        { -3, -1, 0, 0 },
        { std::numeric_limits<int>::max(), std::numeric_limits<int>::min(), 4, 0 },
        { 4, 7, 4, 7 },
    };

    for (const auto& c : cases)
    {
        OsRack store;
        Instance a;
        a.global = true;
        a.select (store); // first call writes its own choice
        setStore (store, c.storedLive, c.storedRender);

        const auto effective = a.select (store);
        EXPECT_EQ (effective.live, c.live) << c.storedLive;
        EXPECT_EQ (effective.render, c.render) << c.storedRender;
        EXPECT_EQ (store.live.load(), c.storedLive); // reading does not rewrite
    }
}

TEST (LinkAudioSide, RawParameterValuesAreTruncatedAndGlobalIsOnFromOneHalf)
{
    struct Case
    {
        float live, render, global;
        int effectiveLive, effectiveRender, storeLive;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        { 2.9f, 6.99f, 0.0f, 2, 6, 0 },
        { 3.0f, 1.0f, 0.5f, 3, 1, 3 },    // on at exactly 0.5
        { 3.0f, 1.0f, 0.49f, 3, 1, 0 },   // off just below
        { nan, inf, 1.0f, 0, 0, 0 },      // values that are not finite read as 0
        { -0.9f, 1.0e12f, 1.0f, 0, 7, 0 },
        { 1.0f, 1.0f, nan, 1, 1, 0 },     // a broken switch value counts as off
    };

    for (const auto& c : cases)
    {
        OsRack store;
        store.live.store (0);
        AudioSideMemory memory;
        const auto effective = fw::os::applyAudioSide (c.live, c.render, c.global, memory, store);
        EXPECT_EQ (effective.live, c.effectiveLive) << c.live << " " << c.global;
        EXPECT_EQ (effective.render, c.effectiveRender) << c.render;
        EXPECT_EQ (store.live.load(), c.storeLive) << c.live << " " << c.global;
    }
}

TEST (LinkTokens, LabelsBecomeTokensWithTheMultiplicationSign)
{
    const juce::String times = juce::CharPointer_UTF8 ("\xc3\x97");
    struct Case
    {
        const char* label;
        juce::String token;
    };
    const Case cases[] = {
        { "Off", "Off" },
        { "2x", "2" + times },
        { "16x", "16" + times },
        { "128x", "128" + times },
        { "8X", "8" + times },        // either case
        { "x2x", "x2" + times },      // cut at the last x
        { "Auto", "Auto" },           // no x: unchanged
    };

    for (const auto& c : cases)
        EXPECT_EQ (fw::os::indexToToken (c.label), c.token) << c.label;

    // The sign is U+00D7, two bytes in UTF-8.
    EXPECT_STREQ (fw::os::indexToToken ("4x").toRawUTF8(), "4\xc3\x97");
}

TEST (LinkTokens, TokensBecomeIndicesByTheirDigits)
{
    const juce::String times = juce::CharPointer_UTF8 ("\xc3\x97");
    struct Case
    {
        juce::String token;
        int index;
    };
    const Case cases[] = {
        { "Off", 0 },
        { "1" + times, 0 },
        { "2" + times, 1 },
        { "3" + times, 1 },
        { "4" + times, 2 },
        { "16" + times, 4 },
        { "128" + times, 7 },
        { "256" + times, 8 },  // not limited here
        { "", 0 },
        { "0", 0 },
        { "x1x2", 3 },         // digits 12
        { "99999999999999999999999999" + times, 62 }, // saturates instead of overflowing
        { juce::CharPointer_UTF8 ("\xd9\xa4\xc3\x97"), 0 }, // an Arabic-Indic four is not an ASCII digit
    };

    for (const auto& c : cases)
        EXPECT_EQ (fw::os::tokenToIndex (c.token), c.index) << c.token;

    // Every choice survives the trip to the page and back.
    for (int index = 0; index <= 7; ++index)
        EXPECT_EQ (fw::os::tokenToIndex (fw::os::indexToToken (fw::os::labelForIndex (index))), index);

    EXPECT_EQ (fw::os::labelForIndex (12), "128x");
    EXPECT_EQ (fw::os::labelForIndex (-1), "Off");
}

TEST (LinkFollower, AdoptsOnceForEveryChangeAndOnlyWithGlobalOn)
{
    merrow::linktest::TempFolder temp;
    OsRack store;
    fw::OsGlobalLink link (store, std::make_unique<fw::SharedPrefs> ("com.fenworth.suite", temp.folder));
    fw::OsGlobalFollower follower;

    // A new editor's first tick always goes on.
    auto choice = follower.check (false, true, link);
    ASSERT_TRUE (choice.has_value());
    EXPECT_EQ (choice->live, 2);
    EXPECT_EQ (choice->render, 4);

    EXPECT_FALSE (follower.check (false, true, link).has_value()); // nothing new

    link.publish (3, 5);
    choice = follower.check (false, true, link);
    ASSERT_TRUE (choice.has_value());
    EXPECT_EQ (choice->live, 3);
    EXPECT_EQ (choice->render, 5);

    // GLOBAL off: the change is seen but nothing is adopted ...
    link.publish (1, 1);
    EXPECT_FALSE (follower.check (false, false, link).has_value());
    EXPECT_FALSE (follower.check (false, true, link).has_value());

    // ... until the page switches GLOBAL on, which adopts at once.
    choice = follower.check (true, true, link);
    ASSERT_TRUE (choice.has_value());
    EXPECT_EQ (choice->live, 1);

    // Out-of-range values from the preferences are limited for the parameters.
    store.live.store (11);
    store.render.store (-4);
    choice = follower.check (true, true, link);
    ASSERT_TRUE (choice.has_value());
    EXPECT_EQ (choice->live, 4);
    EXPECT_EQ (choice->render, 0);
}
