// What the editor serves to its web view, the embedded resources, the pages
// the view may show, and how the manual is found, installed and opened.

#include "plugin/PluginProcessor.h"
#include "ui/WebUiEditor.h"

#include <BinaryData.h>

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Decodes the page with its explicit byte count, so the text ends at the resource's length and not
// at the first zero byte.
juce::String pageText()
{
    return juce::String::fromUTF8 (BinaryData::Merrow_embed_html, BinaryData::Merrow_embed_htmlSize);
}
} // namespace

TEST (EditorResources, ProviderServesThePageOnlyForPageLikePaths)
{
    // Paths without a file name, including empty, root and nested ones, all get the page. A dot in
    // an earlier segment, as in /a.b/page, is still served.
    for (auto* path : { "/", "", "panel", "/panel", "/a.b/page", "/deep/er/path" })
    {
        const auto r = WebUiEditor::provide (path);
        ASSERT_TRUE (r.has_value()) << path;
        EXPECT_EQ (r->mimeType, "text/html; charset=utf-8");
        // The page behind a UTF-8 byte-order mark, so that the web view can't
        // decode it as Latin-1.
        ASSERT_EQ (r->data.size(), (size_t) BinaryData::Merrow_embed_htmlSize + 3);
        EXPECT_EQ (r->data[0], std::byte { 0xef });
        EXPECT_EQ (r->data[1], std::byte { 0xbb });
        EXPECT_EQ (r->data[2], std::byte { 0xbf });
        // Together with the size check, this compares everything after the three leading bytes, so
        // the body must match the embedded page byte for byte.
        EXPECT_EQ (std::memcmp (r->data.data() + 3, BinaryData::Merrow_embed_html, r->data.size() - 3), 0);
    }

    // Paths whose last segment holds a dot, such as favicon.ico, index.html, .. or .hidden, get no
    // resource at all.
    for (auto* path : { "/index.html", "favicon.ico", "/x/favicon.ico", "index.html", "/..", "/.hidden" })
        EXPECT_FALSE (WebUiEditor::provide (path).has_value()) << path;
}

TEST (EditorResources, EmbedsExactlyThePageAndTheManualUnderTheirNames)
{
    // Pins both the generated identifiers and the source filenames, so adding a third resource or
    // renaming either file fails here.
    ASSERT_EQ (BinaryData::namedResourceListSize, 2);
    EXPECT_STREQ (BinaryData::namedResourceList[0], "Merrow_embed_html");
    EXPECT_STREQ (BinaryData::namedResourceList[1], "Merrow_User_Manual_pdf");
    EXPECT_STREQ (BinaryData::originalFilenames[0], "Merrow embed.html");
    EXPECT_STREQ (BinaryData::originalFilenames[1], "Merrow User Manual.pdf");

    // The size is set to -1 before each failed lookup, so the test sees that a miss writes 0
    // rather than leaving it alone. The prefix Merrow_embed must not match a longer name.
    int size = -1;
    EXPECT_EQ (BinaryData::getNamedResource (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);
    size = -1;
    EXPECT_EQ (BinaryData::getNamedResource ("", size), nullptr);
    EXPECT_EQ (size, 0);
    size = -1;
    EXPECT_EQ (BinaryData::getNamedResource ("Merrow_embed", size), nullptr);
    EXPECT_EQ (size, 0);

    // The size still holds 0 from the last miss, so this checks that a hit overwrites it with the
    // manual's real length.
    EXPECT_EQ (BinaryData::getNamedResource ("Merrow_User_Manual_pdf", size), BinaryData::Merrow_User_Manual_pdf);
    EXPECT_EQ (size, BinaryData::Merrow_User_Manual_pdfSize);
    EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename ("Merrow_User_Manual_pdf"), "Merrow User Manual.pdf");
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename ("nope"), nullptr);

    // The page fills the view and installs the functions the editor calls; the manual is a PDF.
    EXPECT_TRUE (pageText().contains ("mw-root"));
    EXPECT_TRUE (pageText().contains ("setParam"));
    // Compares raw bytes rather than text because the PDF is binary; five bytes covers the header.
    EXPECT_EQ (std::memcmp (BinaryData::Merrow_User_Manual_pdf, "%PDF-", 5), 0);
}

TEST (EditorResources, TheEmbeddedPageIsThePanelWhereverTheBuildMadeIt)
{
    // The stand-in page (a table of values, for builds without npm) marks
    // itself; the panel carries its typeface and the glass's functions. A
    // build that made the panel must embed it, and only a Debug build may
    // go without it.
    const auto page = pageText();
    // The marker must match exactly, attribute order and quoting included, or a panel build's page
    // would count as the table page.
    const bool standIn = page.contains ("<meta name=\"merrow-page\" content=\"stand-in\">");
   #if MERROW_PANEL_PAGE
    EXPECT_FALSE (standIn);
    EXPECT_TRUE (page.contains ("Hanken Grotesk"));
    EXPECT_TRUE (page.contains ("@font-face"));
    EXPECT_TRUE (page.contains ("assistResult"));
    EXPECT_TRUE (page.contains ("setCurve"));
    // The size floor guards against a panel build that embedded only a shell without its fonts.
    EXPECT_GT (BinaryData::Merrow_embed_htmlSize, 100000);
   #else
    EXPECT_TRUE (standIn);
   #if NDEBUG
    // Only an optimised build fails outright. A Debug build without the panel passes as long as
    // the marker is present.
    ADD_FAILURE() << "an optimised build with the stand-in page";
   #endif
   #endif
}

TEST (EditorResources, TheViewStaysOnItsOwnPage)
{
    // Any path under the provider root counts as the editor's own, as does about:blank.
    const auto root = juce::WebBrowserComponent::getResourceProviderRoot();
    EXPECT_TRUE (WebUiEditor::isOwnPage (root));
    EXPECT_TRUE (WebUiEditor::isOwnPage (root + "panel"));
    EXPECT_TRUE (WebUiEditor::isOwnPage ("about:blank"));

    // The rejected addresses include a host that merely begins with the backend's name and an
    // empty string, so a prefix match on the host is not enough.
    for (auto* url : { "https://fenworth.example/", "http://juce.backend/", "file:///etc/passwd",
                       "juce://juce.backend.evil/", "javascript:alert(1)", "data:text/html,hi", "" })
        EXPECT_FALSE (WebUiEditor::isOwnPage (url)) << url;
}

//==============================================================================
class EditorManual : public ::testing::Test
{
protected:
    // The temporary file only supplies a unique path: SetUp makes it a directory and TearDown
    // removes it with everything inside.
    juce::TemporaryFile folder;
    MerrowProcessor processor;
    std::vector<juce::String> opened;
    std::unique_ptr<WebUiController> controller;
    // Eleven characters plus the terminating zero fill twelve bytes. SetUp passes sizeof minus
    // one, so an installed copy holds exactly %PDF-manual without the zero.
    const char bytes[12] = "%PDF-manual";

    void SetUp() override
    {
        folder.getFile().createDirectory();
        WebUiController::Seam seam;
        // Records each path or address and reports success, so tests can read what would have been
        // opened without launching anything.
        seam.openExternal = [this] (const juce::String& s) { opened.push_back (s); return true; };
        controller = std::make_unique<WebUiController> (processor, std::move (seam), [] { return 0.0; });
        // Neither folder exists at the start. The user one appears only when openManual installs a
        // copy there.
        controller->manualPlaces = { folder.getFile().getChildFile ("system/FENWORTH/Documentation"),
                                     folder.getFile().getChildFile ("user/FENWORTH/Documentation") };
        controller->manualData = bytes;
        controller->manualSize = sizeof (bytes) - 1;
    }

    void TearDown() override { folder.getFile().deleteRecursively(); }

    juce::File systemCopy() const { return controller->manualPlaces.system.getChildFile ("Merrow User Manual.pdf"); }
    juce::File userCopy() const { return controller->manualPlaces.user.getChildFile ("Merrow User Manual.pdf"); }
};

// With a copy in both places, the system folder's copy is the one opened.
TEST_F (EditorManual, SystemCopyComesFirst)
{
    ASSERT_TRUE (systemCopy().getParentDirectory().createDirectory());
    ASSERT_TRUE (userCopy().getParentDirectory().createDirectory());
    ASSERT_TRUE (systemCopy().replaceWithText ("system"));
    ASSERT_TRUE (userCopy().replaceWithText ("user"));

    controller->openManual();
    ASSERT_EQ (opened.size(), 1u);
    EXPECT_EQ (opened[0], systemCopy().getFullPathName());
}

TEST_F (EditorManual, InstallsTheUserCopyOnceThenOpensItAsItIs)
{
    controller->openManual();
    ASSERT_EQ (opened.size(), 1u);
    EXPECT_EQ (opened[0], userCopy().getFullPathName());
    EXPECT_EQ (userCopy().loadFileAsString(), "%PDF-manual");

    // An existing copy is never rewritten.
    ASSERT_TRUE (userCopy().replaceWithText ("edited"));
    controller->openManual();
    ASSERT_EQ (opened.size(), 2u);
    EXPECT_EQ (opened[1], userCopy().getFullPathName());
    EXPECT_EQ (userCopy().loadFileAsString(), "edited");

    // A directory where the manual should be is not a manual.
    ASSERT_TRUE (systemCopy().createDirectory());
    controller->openManual();
    EXPECT_EQ (opened.back(), userCopy().getFullPathName());
}

TEST_F (EditorManual, ThePageEventOpensTheManualAndOnlyByItsExactName)
{
    auto event = [this] (const char* bind)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("bind", bind);
        o->setProperty ("value", 1);
        controller->handleEvent (juce::var (o));
    };

    // Neither a case difference nor a trailing space is accepted; only the exact lowercase name
    // opens the manual.
    event ("Help.Manual");
    event ("help.manual ");
    EXPECT_TRUE (opened.empty());

    event ("help.manual");
    ASSERT_EQ (opened.size(), 1u);
    EXPECT_EQ (opened[0], userCopy().getFullPathName());
}

TEST_F (EditorManual, SiteWhenTheUserFolderCannotBeMade)
{
    // A file stands where the user folder's parent should be.
    ASSERT_TRUE (folder.getFile().getChildFile ("user").replaceWithText ("in the way"));
    controller->openManual();
    ASSERT_EQ (opened.size(), 1u);
    EXPECT_EQ (opened[0], "https://fenworth.example/merrow?from=merrow");
    EXPECT_FALSE (userCopy().exists());
}

TEST_F (EditorManual, SiteCarriesTheQuery)
{
    controller->openSite();
    ASSERT_EQ (opened.size(), 1u);
    EXPECT_TRUE (opened[0].startsWith ("https://"));
    EXPECT_TRUE (opened[0].endsWith ("?from=merrow"));

    // The page's event names the action, never the address.
    auto* o = new juce::DynamicObject();
    o->setProperty ("bind", "brand.site");
    o->setProperty ("value", "https://elsewhere.example/");
    controller->handleEvent (juce::var (o));
    ASSERT_EQ (opened.size(), 2u);
    EXPECT_EQ (opened[1], opened[0]);
}

TEST (EditorManualPlaces, LinuxFollowsTheDataFolders)
{
   #if JUCE_LINUX
    // Saved so the variable can be restored or unset at the end. An empty value is treated as
    // unset.
    const auto saved = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    const bool had = saved.isNotEmpty();

    setenv ("XDG_DATA_HOME", "/tmp/merrow-data", 1);
    auto places = WebUiController::ManualPlaces::forThisSystem();
    EXPECT_EQ (places.system.getFullPathName(), "/usr/share/doc/merrow");
    EXPECT_EQ (places.user.getFullPathName(), "/tmp/merrow-data/FENWORTH/Documentation");

    // A relative value is ignored.
    setenv ("XDG_DATA_HOME", "relative/dir", 1);
    places = WebUiController::ManualPlaces::forThisSystem();
    // A relative value falls back to .local/share under the home directory.
    EXPECT_EQ (places.user, juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share/FENWORTH/Documentation"));

    if (had)
        setenv ("XDG_DATA_HOME", saved.toRawUTF8(), 1);
    else
        unsetenv ("XDG_DATA_HOME");
   #else
    // On other systems the test is reported as skipped rather than passed, since these places are
    // only checked for Linux.
    GTEST_SKIP();
   #endif
}
