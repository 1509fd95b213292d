// The framework's Linux event loop, as the stand-alone application and the
// hosts in the tests run it: one turn calls back every descriptor that is
// ready, and a callback may take another one away (a plug-in unloaded from a
// timer takes its host-side run loop, and that loop's descriptors, with it).

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <unistd.h>

#include <array>
#include <memory>
#include <utility>

namespace
{
struct Pipe
{
    Pipe() { ok = ::pipe (fds.data()) == 0; }
    ~Pipe()
    {
        if (ok)
            for (auto fd : fds)
                ::close (fd);
    }
    int readEnd() const { return fds[0]; }
    void ring() const { [[maybe_unused]] auto n = ::write (fds[1], "x", 1); }
    static void drain (int fd)
    {
        char c = 0;
        [[maybe_unused]] auto n = ::read (fd, &c, 1);
    }

    std::array<int, 2> fds {};
    bool ok = false;
};
} // namespace

TEST (FrameworkEventLoop, ACallbackTakenAwayByAnEarlierOneInTheSameTurnIsNotCalled)
{
    auto lower = std::make_unique<Pipe>();
    auto higher = std::make_unique<Pipe>();
    ASSERT_TRUE (lower->ok && higher->ok);
    if (lower->readEnd() > higher->readEnd())
        std::swap (lower, higher);  // the loop calls back in descriptor order

    // The second callback's owner, as the first callback deletes it.
    auto owner = std::make_unique<int> (1);
    bool removed = false;
    int calledAfterRemoval = 0;

    juce::LinuxEventLoop::registerFdCallback (lower->readEnd(), [&] (int fd)
    {
        Pipe::drain (fd);
        if (! std::exchange (removed, true))
        {
            juce::LinuxEventLoop::unregisterFdCallback (higher->readEnd());
            owner.reset();
        }
    });
    juce::LinuxEventLoop::registerFdCallback (higher->readEnd(), [&] (int fd)
    {
        Pipe::drain (fd);
        if (owner == nullptr)
            ++calledAfterRemoval;
    });

    // Both ready before the loop looks: one turn finds both.
    higher->ring();
    lower->ring();
    for (int i = 0; i < 50 && ! removed; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    juce::LinuxEventLoop::unregisterFdCallback (lower->readEnd());

    ASSERT_TRUE (removed);
    EXPECT_EQ (calledAfterRemoval, 0);
}
