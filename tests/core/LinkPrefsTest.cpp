// The per-user preference store behind GLOBAL: file format, tolerant reading,
// safe writing.

#include "link/LinkTestKit.h"

#include "link/OsGlobalLink.h"
#include "link/SharedPrefs.h"

#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using merrow::linktest::entry;
using merrow::linktest::prefsDocument;
using merrow::linktest::sharedValues;
using merrow::linktest::TempFolder;

// Domain every store in these tests is built with; the file-name checks further down expect the
// same text followed by ".xml".
constexpr const char* kDomain = "com.fenworth.suite";

// Each call gives an independent store on the same folder, so two calls stand for two processes
// sharing one file.
std::unique_ptr<fw::SharedPrefs> prefsIn (const juce::File& folder)
{
    return std::make_unique<fw::SharedPrefs> (kDomain, folder);
}

// Turns readInt32's bool-plus-out-parameter result into an optional, so EXPECT_EQ can compare it
// with a number or with nullopt; a failed read gives nullopt whatever was left in value.
std::optional<std::int32_t> readKey (fw::SharedPrefs& prefs, const char* key)
{
    std::int32_t value = 0;
    if (prefs.readInt32 (key, value))
        return value;
    return std::nullopt;
}

// The arguments fill osGlobalSerial, osGlobalLive and osGlobalRender in that order, as the checks
// for 12, 3 and 5 in AcceptsTheFileItWritesAndReasonableVariants show.
std::string validDocument()
{
    return sharedValues ("12", "3", "5");
}

// Contents that must read as "no values" (or at least not as the three keys).
struct BadContent
{
    // Passed to SCOPED_TRACE, so a failing case names itself in the output.
    const char* what;
    // Raw file bytes, which may hold NUL and invalid UTF-8, so a std::string with an explicit
    // length is used.
    std::string bytes;
};

// Inputs that parseDocument must refuse, shared by the broken-file test and the fuzz entry test.
std::vector<BadContent> badContents()
{
    // The truncated cases slice this text, so they rely on it containing "val=\"3" and
    // "<PROPERTIES>"; for example find ("<PROPERTIES>") + 5 keeps only "<PROP", and find
    // ("val=\"3") + 6 cuts right after the 3, before its closing quote.
    const auto valid = validDocument();
    // Most cases carry a well-formed osGlobalSerial entry next to the flaw, so a parser that
    // tolerated the flaw would still have a value to hand back.
    std::vector<BadContent> cases = {
        { "empty", "" },
        { "whitespace", "   \n" },
        { "garbage", "\x01\x02 not xml at all <<<>>>" },
        { "truncated in the root", valid.substr (0, valid.size() - 8) },
        { "truncated in an attribute", valid.substr (0, valid.find ("val=\"3") + 6) },
        { "truncated after the header", valid.substr (0, valid.find ("<PROPERTIES>") + 5) },
        { "another root", "<?xml version=\"1.0\"?><SETTINGS>" + entry ("osGlobalSerial", "1") + "</SETTINGS>" },
        { "not UTF-8", prefsDocument (entry ("osGlobalSerial", "1") + entry ("x\xff\xfe", "2")) },
        // Lead bytes without continuation bytes: the parser would read past the end.
        { "malformed UTF-8 in a closing tag",
          "<PROPERTIES>" + entry ("osGlobalSerial", "1") + "</PRO" + std::string (120, '\xe8') + "PERTIES>" },
        // An instruction between texts sent the parser round in circles.
        { "instruction inside an element", "<\nOPRTI>RTI<?xm \"0e?>odinGS>>E>\nS\n\nOPRTI>E>S\n\n" },
        { "instruction hidden in an attribute the parser reads differently",
          "<PROPERTIES><!-- c --><V:LUme=\"a>&amp;b\" v name=\"osGlobalLivesGl<?>!--SeosGlobalLivesGl<?>!--Serial\" "
          "val=\"1\"/>\n</PROPERTSrial\" vPROPERTS>\n&33;Slt;\"/><X/>" },
        { "'<' in an attribute value", prefsDocument ("<VALUE name=\"osGlobalSerial\" val=\"1<2\"/>") },
        { "second declaration", prefsDocument (entry ("osGlobalSerial", "1") + "<?xml version=\"1.0\"?>") },
        // The parser reads past the end of an unterminated reference.
        { "unterminated reference at the end", validDocument() + "&#x" },
        { "reference to NUL", prefsDocument (entry ("osGlobalSerial", "&#0;")) },
        { "reference beyond Unicode", prefsDocument (entry ("osGlobalSerial", "&#x110000;")) },
        { "unknown entity", prefsDocument (entry ("osGlobalSerial", "&one;")) },
        { "bare ampersand", prefsDocument (entry ("osGlobalSerial", "1 & 2")) },
        { "control character", prefsDocument (entry ("os\x16Global", "1") + entry ("osGlobalSerial", "1")) },
        { "U+FFFF", prefsDocument (entry ("\xef\xbf\xbf", "1") + entry ("osGlobalSerial", "1")) },
        { "overlong UTF-8", prefsDocument (entry ("osGlobalSerial", "1") + entry ("\xc0\xaf", "2")) },
        { "UTF-8 surrogate", prefsDocument (entry ("osGlobalSerial", "1") + entry ("\xed\xa0\x80", "2")) },
        { "UTF-8 beyond U+10FFFF", prefsDocument (entry ("osGlobalSerial", "1") + entry ("\xf4\x90\x80\x80", "2")) },
        { "UTF-8 cut short", prefsDocument (entry ("osGlobalSerial", "1")) + "\xe2\x82" },
        { "a NUL byte", std::string (valid).insert (10, 1, '\0') },
        { "a DTD with entities",
          "<?xml version=\"1.0\"?><!DOCTYPE P [<!ENTITY a \"&a;&a;\">]><PROPERTIES>"
          "<VALUE name=\"osGlobalSerial\" val=\"&a;\"/></PROPERTIES>" },
        { "CDATA", prefsDocument ("<![CDATA[ <VALUE name=\"osGlobalSerial\" val=\"1\"/> ]]>") },
        { "unterminated comment", prefsDocument ("<!-- no end") },
        { "oversized",
          prefsDocument (entry ("osGlobalSerial", "12") + entry ("osGlobalLive", "3") + entry ("osGlobalRender", "5")
                         + "<!--" + std::string (fw::prefs::kMaxFileBytes, 'p') + "-->") },
    };

    // Nesting beyond the limit, and very deep nesting that could exhaust a stack.
    for (int depth : { fw::prefs::kMaxDepth + 1, 20000 })
    {
        // kMaxDepth + 1 sits just past the nesting limit; 20000 checks that depth alone cannot
        // exhaust the stack.
        std::string deep;
        for (int i = 0; i < depth; ++i)
            deep += "<a>";
        // Only the trace label depends on the 100: depth 20000 is always "deeply nested", and the
        // other depth gets "nested past the limit" while kMaxDepth + 1 is 100 or less.
        cases.push_back ({ depth > 100 ? "deeply nested" : "nested past the limit", prefsDocument (deep) });
    }

    // Quotes that would hide '>' from a careless scan do not hide nesting.
    std::string tricky;
    // Each repetition opens an element that is never closed; the "/>" inside the quoted value must
    // not count as a tag end, so the document stays unterminated.
    for (int i = 0; i < 50; ++i)
        tricky += "<a v=\"/>/>/>\">";
    cases.push_back ({ "fake tag ends in attributes", prefsDocument (tricky) });

    std::string many;
    // kMaxElements + 5 filler entries come before the real key, so the element limit is crossed
    // before osGlobalSerial is reached.
    for (int i = 0; i < fw::prefs::kMaxElements + 5; ++i)
        many += entry ("k" + std::to_string (i), "1");
    cases.push_back ({ "too many elements", prefsDocument (many + entry ("osGlobalSerial", "12")) });

    return cases;
}
} // namespace

TEST (LinkPrefs, WrittenValuesReachAnotherStoreAfterSynchronising)
{
    TempFolder temp;
    // Two stores on one folder, as two processes would have.
    auto writer = prefsIn (temp.folder);
    auto reader = prefsIn (temp.folder);

    // The int32 minimum checks that the most negative value survives the round trip through text.
    EXPECT_TRUE (writer->writeInt32 ("osGlobalLive", 3));
    EXPECT_TRUE (writer->writeInt32 ("osGlobalSerial", -7));
    EXPECT_TRUE (writer->writeInt32 ("osGlobalRender", std::numeric_limits<std::int32_t>::min()));

    // Visible to the writer at once, to others only after the writer synchronised.
    EXPECT_EQ (readKey (*writer, "osGlobalLive"), 3);
    // Before the writer synchronises, nothing exists on disk yet, so the reader finds no value and
    // no file.
    reader->synchronise();
    EXPECT_FALSE (readKey (*reader, "osGlobalLive").has_value());
    EXPECT_FALSE (temp.prefsFile().exists());

    // The writer's synchronise writes the file; only the reader's later synchronise loads it.
    writer->synchronise();
    reader->synchronise();
    EXPECT_EQ (readKey (*reader, "osGlobalLive"), 3);
    EXPECT_EQ (readKey (*reader, "osGlobalSerial"), -7);
    EXPECT_EQ (readKey (*reader, "osGlobalRender"), std::numeric_limits<std::int32_t>::min());
    EXPECT_FALSE (readKey (*reader, "osGlobalOther").has_value());

    // One file named after the domain, private to the user, nothing else left over.
    EXPECT_EQ (writer->getFile(), temp.prefsFile());
    struct stat info {};
    ASSERT_EQ (::stat (temp.prefsFile().getFullPathName().toRawUTF8(), &info), 0);
    // Masked to the permission bits, 0600 means only the owner can read or write.
    EXPECT_EQ (info.st_mode & 0777, 0600u);
    // Writing must leave nothing else in the folder; on failure the stray names are printed.
    EXPECT_TRUE (temp.strayFiles().isEmpty()) << temp.strayFiles().joinIntoString (", ");
}

TEST (LinkPrefs, WritingKeepsKeysOfOtherPluginsAndOtherProcesses)
{
    TempFolder temp;
    // Seeds a key that this code never writes, with an escaped ampersand, to check that foreign
    // entries are kept and re-escaped.
    merrow::linktest::writeText (temp.prefsFile(), prefsDocument (entry ("otherPlugin", "hello &amp; bye") + entry ("osGlobalLive", "1")));

    auto a = prefsIn (temp.folder);
    auto b = prefsIn (temp.folder);
    a->synchronise();
    b->synchronise();

    a->writeInt32 ("osGlobalLive", 4);
    a->synchronise();
    b->writeInt32 ("osGlobalSerial", 9); // b never saw a's write: it must not undo it
    // Afterwards the file holds a's 4 as well as b's 9, so b's synchronise cannot just write out
    // its stale copy.
    b->synchronise();

    juce::MemoryBlock bytes;
    ASSERT_TRUE (temp.prefsFile().loadFileAsData (bytes));
    // Parses the file bytes directly, so the check does not depend on SharedPrefs reading its own
    // output.
    const auto values = fw::prefs::parseDocument (bytes.getData(), bytes.getSize());
    ASSERT_TRUE (values.has_value());
    // The stored "&amp;" must come back as a plain '&'.
    EXPECT_EQ (values->at ("otherPlugin"), "hello & bye");
    EXPECT_EQ (values->at ("osGlobalLive"), "4");
    EXPECT_EQ (values->at ("osGlobalSerial"), "9");
}

TEST (LinkPrefs, ValuesMustBeWholeThirtyTwoBitNumbers)
{
    struct Case
    {
        const char* text;
        std::optional<std::int32_t> value;
    };
    // Leading zeros are accepted, '-' is the only sign, and whitespace, '+', fractions, hex and
    // anything past the int32 range are refused; for example 2147483648 is the int32 maximum plus
    // one.
    const Case cases[] = {
        { "0", 0 },
        { "42", 42 },
        { "-3", -3 },
        { "007", 7 },
        { "2147483647", 2147483647 },
        { "-2147483648", std::numeric_limits<std::int32_t>::min() },
        { "2147483648", std::nullopt },
        { "-2147483649", std::nullopt },
        { "99999999999999999999999", std::nullopt },
        { "", std::nullopt },
        { "-", std::nullopt },
        { "3.0", std::nullopt },
        { "3.5", std::nullopt },
        { " 3", std::nullopt },
        { "3 ", std::nullopt },
        { "+3", std::nullopt },
        { "0x10", std::nullopt },
        { "three", std::nullopt },
    };

    for (const auto& c : cases)
        EXPECT_EQ (fw::prefs::parseInt32 (c.text), c.value) << '"' << c.text << '"';

    // The same rule through the store.
    TempFolder temp;
    // One bad value per key for the first two keys, to show that a bad value does not spoil the
    // valid render key.
    merrow::linktest::writeText (temp.prefsFile(), sharedValues ("3.5", "abc", "4"));
    auto prefs = prefsIn (temp.folder);
    prefs->synchronise();
    EXPECT_FALSE (readKey (*prefs, "osGlobalSerial").has_value());
    EXPECT_FALSE (readKey (*prefs, "osGlobalLive").has_value());
    EXPECT_EQ (readKey (*prefs, "osGlobalRender"), 4);
}

TEST (LinkPrefs, BrokenFilesReadAsNoValuesAndLeaveTheStoreUnchanged)
{
    for (const auto& bad : badContents())
    {
        SCOPED_TRACE (bad.what);
        TempFolder temp;
        merrow::linktest::writeText (temp.prefsFile(), bad.bytes);

        // The parser itself must refuse; the store checks below then show what the link makes of
        // the same file.
        EXPECT_FALSE (fw::prefs::parseDocument (bad.bytes.data(), bad.bytes.size()).has_value());

        // A fresh OsRack starts at live 2 and render 4, so those values show that nothing was
        // adopted.
        fw::OsRack store;
        fw::OsGlobalLink link (store, prefsIn (temp.folder));
        link.poll();
        EXPECT_EQ (store.live.load(), 2);
        EXPECT_EQ (store.render.load(), 4);
        EXPECT_EQ (link.getChangeCount(), 0);
        // A sequence of 0 means no serial was taken from the broken file.
        EXPECT_EQ (link.getLastSequence(), 0);

        // Publishing repairs the file.
        link.publish (1, 6);
        auto reader = prefsIn (temp.folder);
        reader->synchronise();
        EXPECT_EQ (readKey (*reader, "osGlobalLive"), 1);
        EXPECT_EQ (readKey (*reader, "osGlobalRender"), 6);
        EXPECT_EQ (readKey (*reader, "osGlobalSerial"), 1);
        // Replacing the broken file leaves no extra file behind.
        EXPECT_TRUE (temp.strayFiles().isEmpty());
    }
}

TEST (LinkPrefs, AcceptsTheFileItWritesAndReasonableVariants)
{
    struct Case
    {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        { "plain", validDocument() },
        { "byte order mark", "\xef\xbb\xbf" + validDocument() },
        { "no header", "<PROPERTIES>" + entry ("osGlobalSerial", "12") + entry ("osGlobalLive", "3") + entry ("osGlobalRender", "5") + "</PROPERTIES>" },
        { "comments and other elements",
          prefsDocument ("<!-- written by hand -->" + entry ("osGlobalSerial", "12") + "<NOTE text=\"x\"/>"
                         + entry ("osGlobalLive", "1") + entry ("osGlobalLive", "3") + entry ("osGlobalRender", "5")) },
        { "other scripts in other keys",
          prefsDocument (entry ("caf\xc3\xa9", "\xf0\x9f\x8e\x9a \xe2\x82\xac &amp;&lt;&gt;&quot;&apos;&#233;&#x1F39A;")
                         + entry ("osGlobalSerial", "12")
                         + entry ("osGlobalLive", "3") + entry ("osGlobalRender", "5")) },
        { "single quotes", prefsDocument ("<VALUE name='osGlobalSerial' val='12'/><VALUE val='3' name='osGlobalLive'/>"
                                          "<VALUE name='osGlobalRender' val='5'></VALUE>") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder temp;
        merrow::linktest::writeText (temp.prefsFile(), c.bytes);
        auto prefs = prefsIn (temp.folder);
        prefs->synchronise();
        EXPECT_EQ (readKey (*prefs, "osGlobalSerial"), 12);
        EXPECT_EQ (readKey (*prefs, "osGlobalLive"), 3);
        EXPECT_EQ (readKey (*prefs, "osGlobalRender"), 5);
    }
}

TEST (LinkPrefs, OddThingsAtTheFilePlaceAreNotReadAndNeverBlock)
{
    struct Case
    {
        const char* what;
        // Prepares the file path in a fresh folder for one case.
        std::function<void (const TempFolder&)> make;
    };

    const Case cases[] = {
        { "missing", [] (const TempFolder&) {} },
        { "a folder", [] (const TempFolder& t) { ASSERT_TRUE (t.prefsFile().createDirectory()); } },
        { "a named pipe", [] (const TempFolder& t) { ASSERT_EQ (::mkfifo (t.prefsFile().getFullPathName().toRawUTF8(), 0600), 0); } },
        { "a symlink to a valid file",
          [] (const TempFolder& t)
          {
              // Even a symlink to a valid file is not read: the expectations below stay at the
              // defaults 2 and 4.
              const auto elsewhere = t.folder.getChildFile ("elsewhere.xml");
              merrow::linktest::writeText (elsewhere, sharedValues ("12", "3", "5"));
              ASSERT_EQ (::symlink (elsewhere.getFullPathName().toRawUTF8(), t.prefsFile().getFullPathName().toRawUTF8()), 0);
          } },
        { "a symlink to an endless device",
          [] (const TempFolder& t) { ASSERT_EQ (::symlink ("/dev/zero", t.prefsFile().getFullPathName().toRawUTF8()), 0); } },
        { "a dangling symlink",
          [] (const TempFolder& t) { ASSERT_EQ (::symlink ("nowhere.xml", t.prefsFile().getFullPathName().toRawUTF8()), 0); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder temp;
        c.make (temp);

        fw::OsRack store;
        // Construction and poll both run, so neither step may adopt or hang on the odd path.
        fw::OsGlobalLink link (store, prefsIn (temp.folder));
        link.poll();
        EXPECT_EQ (store.live.load(), 2);
        EXPECT_EQ (store.render.load(), 4);
        EXPECT_EQ (link.getChangeCount(), 0);
    }
}

TEST (LinkPrefs, WritingReplacesASymlinkInsteadOfWritingThroughIt)
{
    TempFolder temp;
    TempFolder outside;
    const auto victim = outside.folder.getChildFile ("victim.txt");
    merrow::linktest::writeText (victim, "precious");
    // The prefs path is a symlink into another folder, pointing at a file that must not change.
    ASSERT_EQ (::symlink (victim.getFullPathName().toRawUTF8(), temp.prefsFile().getFullPathName().toRawUTF8()), 0);

    fw::OsRack store;
    fw::OsGlobalLink link (store, prefsIn (temp.folder));
    link.publish (3, 5);

    EXPECT_EQ (victim.loadFileAsString(), "precious");
    struct stat info {};
    // lstat does not follow links, so S_ISREG shows that the link itself was replaced by a regular
    // file.
    ASSERT_EQ (::lstat (temp.prefsFile().getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISREG (info.st_mode));

    auto reader = prefsIn (temp.folder);
    reader->synchronise();
    EXPECT_EQ (readKey (*reader, "osGlobalLive"), 3);
    // The outside folder still holds only the victim, so no temporary file was written through the
    // link.
    EXPECT_TRUE (outside.strayFiles().size() == 1); // only the victim
}

TEST (LinkPrefs, AReadOnlyFileIsReadButNotReplacedAndAPublishIsNotUndone)
{
    TempFolder temp;
    const auto original = sharedValues ("7", "1", "1");
    merrow::linktest::writeText (temp.prefsFile(), original);
    // Read-only, so the file can be read at creation but cannot be replaced.
    ASSERT_EQ (::chmod (temp.prefsFile().getFullPathName().toRawUTF8(), 0444), 0);

    fw::OsRack store;
    fw::OsGlobalLink link (store, prefsIn (temp.folder));
    EXPECT_EQ (store.live.load(), 1); // adopted at creation
    // The serial 7 from the file becomes the link's sequence.
    EXPECT_EQ (link.getLastSequence(), 7);

    link.publish (3, 5);
    // The refused write leaves the original bytes untouched.
    EXPECT_EQ (temp.prefsFile().loadFileAsString().toStdString(), original);
    EXPECT_TRUE (temp.strayFiles().isEmpty()) << temp.strayFiles().joinIntoString (", ");

    // The file still says 7/1/1, but this process published 3/5 since: the
    // poll must not take the older values back.
    link.poll();
    link.poll();
    EXPECT_EQ (store.live.load(), 3);
    EXPECT_EQ (store.render.load(), 5);
    // 8 is the 7 read at creation plus one for the publish.
    EXPECT_EQ (link.getLastSequence(), 8);

    // Once the file can be written again, the publish reaches it.
    ASSERT_EQ (::chmod (temp.prefsFile().getFullPathName().toRawUTF8(), 0600), 0);
    // After the permission is restored, this poll is what brings the pending publish to the file,
    // as the reader below shows.
    link.poll();
    auto reader = prefsIn (temp.folder);
    reader->synchronise();
    EXPECT_EQ (readKey (*reader, "osGlobalSerial"), 8);
    EXPECT_EQ (readKey (*reader, "osGlobalLive"), 3);
}

TEST (LinkPrefs, AFolderThatCannotBeWrittenOnlyKeepsTheValuesInProcess)
{
    // Nothing can be created in /proc, not even by root.
    fw::OsRack store;
    // Files cannot be created under /proc/self, so every write fails.
    fw::OsGlobalLink link (store, prefsIn (juce::File ("/proc/self")));
    // 9 and -2 arrive in the store limited to 4 and 0, and they still count as one change with
    // sequence 1.
    link.publish (9, -2);

    EXPECT_EQ (store.live.load(), 4);
    EXPECT_EQ (store.render.load(), 0);
    EXPECT_EQ (link.getChangeCount(), 1);
    EXPECT_EQ (link.getLastSequence(), 1);

    // A poll against the unwritable folder must not revert the in-process values.
    link.poll();
    EXPECT_EQ (store.live.load(), 4);
    EXPECT_EQ (link.getChangeCount(), 1);
    EXPECT_FALSE (juce::File ("/proc/self/com.fenworth.suite.xml").exists());

    // A folder that does not exist yet is created.
    TempFolder temp;
    const auto nested = temp.folder.getChildFile ("not/yet");
    temp.otherPrefsFolders = { nested, juce::File ("/proc/self") };
    // Two folder levels are missing, and the publish has to create both.
    fw::OsGlobalLink other (store, prefsIn (nested));
    other.publish (2, 2);
    EXPECT_TRUE (nested.getChildFile ("com.fenworth.suite.xml").existsAsFile());
}

TEST (LinkPrefs, DomainNamesCannotLeaveTheFolder)
{
    // Empty names, path separators, "..", a leading dot, spaces and non-ASCII letters are all
    // refused.
    const char* bad[] = { "", "../evil", "a/b", ".hidden", "com fenworth", "dom\xc3\xa4n" };
    for (const char* name : bad)
        EXPECT_FALSE (fw::SharedPrefs::isValidDomain (juce::String::fromUTF8 (name))) << name;
    EXPECT_TRUE (fw::SharedPrefs::isValidDomain ("com.fenworth.suite"));

    TempFolder temp;
    // A store built with an invalid domain still takes writes and synchronise calls without error.
    fw::SharedPrefs prefs ("../escape", temp.folder);
    prefs.writeInt32 ("osGlobalLive", 1);
    prefs.synchronise();
    // Nothing lands beside the folder either, as "../escape" would suggest.
    EXPECT_FALSE (temp.folder.getParentDirectory().getChildFile ("escape.xml").exists());
    EXPECT_TRUE (temp.strayFiles().isEmpty());
}

TEST (LinkPrefs, DefaultFolderFollowsAnAbsoluteXdgConfigHome)
{
    // Saved so the variable can be restored after the cases below.
    const auto saved = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});

    ::setenv ("XDG_CONFIG_HOME", "/tmp/somewhere/conf", 1);
    // An absolute value is used exactly as given.
    EXPECT_EQ (fw::SharedPrefs::defaultFolder().getFullPathName(), "/tmp/somewhere/conf");

    const auto homeConfig = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");
    // A relative path, a "~" prefix (which is not expanded) and an empty value all fall back to
    // ~/.config.
    for (const char* ignored : { "relative/conf", "~/conf", "" })
    {
        ::setenv ("XDG_CONFIG_HOME", ignored, 1);
        EXPECT_EQ (fw::SharedPrefs::defaultFolder(), homeConfig) << ignored;
    }

    ::setenv ("XDG_CONFIG_HOME", saved.toRawUTF8(), 1);

    // The test binary itself keeps to a private folder.
    EXPECT_TRUE (saved.startsWith ("/tmp/merrow-link-home-" + juce::String (::getpid()) + "-")) << saved;
}

TEST (LinkPrefs, FuzzEntryPointSurvivesMutatedFiles)
{
    for (const auto& bad : badContents())
        EXPECT_EQ (merrowFuzzPrefsFile (reinterpret_cast<const std::uint8_t*> (bad.bytes.data()), bad.bytes.size()), 0);

    // A null pointer with zero length must also be handled.
    EXPECT_EQ (merrowFuzzPrefsFile (nullptr, 0), 0);

    // Byte flips, insertions and cuts of a valid file, from a fixed seed.
    const auto seed = prefsDocument (entry ("osGlobalSerial", "12") + entry ("osGlobalLive", "3")
                                     + entry ("note", "a&amp;b &lt;c&gt; &#233;") + "<!-- c -->");
    // A fixed seed makes the 3000 rounds the same on every run.
    std::mt19937 random (1234);
    // The alphabet contains an embedded NUL; sizeof - 1 drops only the literal's terminator, and
    // the length-taking constructor keeps the NUL that a C-string constructor would stop at.
    const char kAlphabet[] = "<>/\"'=&;!-?[]x \n\x80\xc3\xa9\x00";
    const std::string alphabet (kAlphabet, sizeof (kAlphabet) - 1);
    int parsed = 0;

    for (int round = 0; round < 3000; ++round)
    {
        std::string bytes = seed;
        // Between one and four edits per round.
        const int edits = 1 + (int) (random() % 4);
        // Stops early once erasures have emptied the string, since a position would then be taken
        // modulo zero.
        for (int e = 0; e < edits && ! bytes.empty(); ++e)
        {
            const auto at = random() % bytes.size();
            switch (random() % 3)
            {
                case 0: bytes[at] = alphabet[random() % alphabet.size()]; break;
                case 1: bytes.insert (at, 1, alphabet[random() % alphabet.size()]); break;
                // Removes 1 to 8 bytes; erase stops at the end of the string when fewer remain.
                default: bytes.erase (at, 1 + random() % 8); break;
            }
        }

        EXPECT_EQ (merrowFuzzPrefsFile (reinterpret_cast<const std::uint8_t*> (bytes.data()), bytes.size()), 0);
        // Counts the mutants the parser still accepts.
        parsed += fw::prefs::parseDocument (bytes.data(), bytes.size()).has_value() ? 1 : 0;
    }

    // The mutations exercise both the accepting and the refusing paths.
    EXPECT_GT (parsed, 100);
    // Both bounds together make sure that the accepting path and the refusing path each ran many
    // times.
    EXPECT_LT (parsed, 2900);
}
