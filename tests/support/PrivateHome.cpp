// Linked into every test program that runs the plug-in or a host: the program
// starts with a private home folder, so that
//  - nothing the tests, the plug-in or the programs they start write under ~
//    (the manual, the shared oversampling preferences, the Standalone's
//    settings, WebKit's caches) touches the user's own folders, and
//  - the plug-ins the user installed (~/.vst3, ~/.lv2) are invisible to the
//    framework's plug-in hosts, which would otherwise load an installed
//    bundle in place of the one just built.
// Temporary files go into it too (TMPDIR): the framework's LV2 host leaves a
// folder of LV2 vocabulary bundles (atom.lv2, urid.lv2 ...) there at every
// instance, and a killed host leaves the web view's helper there.
// The folder is made before main() and removed, with everything in it, at
// exit. Tests that need their own XDG folders still set them, before main()
// or during the run.

#include <cstdlib>
#include <ftw.h>
#include <stdio.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
class PrivateHome
{
public:
    PrivateHome()
    {
        char pattern[] = "/tmp/merrow-test-home-XXXXXX";
        if (::mkdtemp (pattern) == nullptr)
            return;
        dir = pattern;
        owner = ::getpid();
        ::setenv ("HOME", dir.c_str(), 1);
        const auto tmp = dir + "/tmp";
        if (::mkdir (tmp.c_str(), 0700) == 0)
            ::setenv ("TMPDIR", tmp.c_str(), 1);
        for (const char* name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME" })
            ::unsetenv (name);
    }

    ~PrivateHome()
    {
        // Only the process that made it removes it (not a forked child).
        if (dir.empty() || ::getpid() != owner)
            return;
        ::nftw (dir.c_str(), [] (const char* path, const struct stat*, int, struct FTW*) { return ::remove (path); },
                16, FTW_DEPTH | FTW_PHYS);
    }

private:
    std::string dir;
    pid_t owner = 0;
};

// Made before the other static objects of the program (some tests point
// XDG_CONFIG_HOME at folders of their own from their static objects; those
// must come after this) and so removed after them.
__attribute__ ((init_priority (101))) PrivateHome privateHome;
} // namespace
