/*
 * Checks the files built into the program, the content type worked out from a path, and the
 * built-in application context. The asset tests build an AssetTable of their own, list its keys
 * and read entries through get, which gives an empty result for an unknown path. The page is the
 * starting point: what it refers to must be in the same table. The context tests pin fixed values
 * such as version, window size and list lengths, so a deliberate change to one of those has to be
 * made here too.
 */
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

#include "context/assets.h"
#include "context/context.h"
#include "updates/feed.h"

namespace caldrow {
namespace {

TEST(Assets, IndexHtmlIsThePageAndItsScriptAndStyleAreInTheTable) {
    AssetTable assets;
    auto index = assets.get("/index.html");
    ASSERT_TRUE(index);
    EXPECT_NE(index->find("<div id=\"root\">"), std::string::npos);
    EXPECT_NE(index->find("<title>Caldrow</title>"), std::string::npos);
    // Every file the page names by absolute path is there.
    std::regex reference(R"((?:src|href)="(/[^"]+)\")");
    // Counts the references, because the loop alone would pass on a page where the pattern matches
    // nothing.
    int found = 0;
    for (auto it = std::sregex_iterator(index->begin(), index->end(), reference); it != std::sregex_iterator(); ++it) {
        // Group 1 is the path without the attribute name and quotes, so src="/a.js" is looked up
        // as /a.js.
        EXPECT_TRUE(assets.contains((*it)[1].str())) << (*it)[1];
        ++found;
    }
    EXPECT_GT(found, 0);
}

TEST(Assets, EveryEntryDecompressesAndKeysMatchExactly) {
    AssetTable assets;
    const auto keys = assets.keys();
    // An empty table would make the loop below pass without checking a single entry.
    ASSERT_FALSE(keys.empty());
    for (auto key : keys) {
        EXPECT_TRUE(key.starts_with("/")) << key;
        EXPECT_TRUE(assets.get(key)) << key;
    }
    // Lookup neither folds case nor mends slashes: another letter case, a missing leading slash,
    // an extra trailing slash and the empty key all find nothing.
    EXPECT_FALSE(assets.get("/INDEX.html"));
    EXPECT_FALSE(assets.get("index.html"));
    EXPECT_FALSE(assets.get("/index.html/"));
    EXPECT_FALSE(assets.get(""));
}

TEST(Assets, TheFontsTheirLicenceTheIllustrationsAndTheIconAreEmbedded) {
    AssetTable assets;
    int geist = 0, mono = 0, symbols = 0;
    std::map<std::string, int> illustrations;
    for (auto key : assets.keys()) {
        // The longer prefix has to be tried first. A key such as /assets/geist-mono-x also starts
        // with /assets/geist-, so in the other order mono would stay at 0.
        if (key.starts_with("/assets/geist-mono-")) ++mono;
        else if (key.starts_with("/assets/geist-")) ++geist;
        else if (key.find("NerdFont") != std::string_view::npos && key.ends_with(".woff2")) ++symbols;
        // Eight characters must stand between the name and .webp, so /assets/chat-Ab12_-9z.webp
        // counts under "chat". The expression is static so that it is compiled once, not for each
        // key.
        static const std::regex illustration(R"(/assets/(app|home|chat|new-workspace)-[A-Za-z0-9_-]{8}\.webp)");
        // The keys are string views, so std::smatch, which works on std::string iterators, doesn't
        // fit here.
        std::match_results<std::string_view::const_iterator> match;
        if (std::regex_match(key.begin(), key.end(), match, illustration)) ++illustrations[match[1].str()];
    }
    // A table with a single entry has no fonts or pictures to count, so the test is skipped, not
    // failed.
    if (!assets.contains("/assets") && assets.keys().size() == 1) GTEST_SKIP() << "placeholder page embedded";
    EXPECT_GE(geist, 5);
    EXPECT_GE(mono, 6);
    EXPECT_EQ(symbols, 1);
    const auto licence = assets.get("/fonts/SymbolsNerdFont-LICENSE");
    ASSERT_TRUE(licence);
    EXPECT_NE(licence->find("MIT License"), std::string::npos);
    // Comparing whole maps catches a missing picture, which has no entry, as well as one embedded
    // twice, which would count 2.
    EXPECT_EQ(illustrations, (std::map<std::string, int>{{"app", 1}, {"chat", 1}, {"home", 1}, {"new-workspace", 1}}));
    const auto icon = assets.get("/app-icon.png");
    ASSERT_TRUE(icon);
    // The first eight bytes are the PNG signature. They include a carriage return, a line feed and
    // a byte above 0x7f, so this also shows that the data came through without text conversion.
    EXPECT_EQ(icon->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // The page names it as its icon.
    EXPECT_NE(assets.get("/index.html")->find(R"(href="/app-icon.png")"), std::string::npos);
}

TEST(Assets, ContentTypes) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/index-abc.js", "text/javascript; charset=utf-8"},
        {"/assets/index-abc.css", "text/css; charset=utf-8"},
        {"/assets/geist-latin-wght-normal-x.woff2", "font/woff2"},
        {"/fonts/SymbolsNerdFontMono-Regular.ttf", "font/ttf"},
        {"/assets/app-x.webp", "image/webp"},
        {"/app-icon.png", "image/png"},
        {"/logo.svg", "image/svg+xml"},
        {"/fonts/SymbolsNerdFont-LICENSE", "text/plain; charset=utf-8"},
    };
    // The type follows the file extension, and the licence, which has none, is served as plain
    // text.
    for (const auto& [key, type] : cases) EXPECT_EQ(content_type_for(key), type) << key;
}

TEST(Context, IdentityWindowAndSettings) {
    auto context = build_context_on_big_stack();
    ASSERT_TRUE(context) << context.error().message;
    // The first star opens the result, the second follows the pointer inside it. The assertion
    // above must come first, since a failed build has nothing to open.
    const auto& c = **context;
    EXPECT_EQ(c.product_name, "Caldrow");
    EXPECT_EQ(c.version, "0.3.13");
    EXPECT_EQ(c.identifier, "dev.caldrow.app");
    ASSERT_EQ(c.windows.size(), 1u);
    const WindowConfig* main = find_window(c, "main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->title, "Caldrow");
    EXPECT_EQ(main->url, "index.html");
    // Compares the four numbers at once: 1200 by 760 to start with, and never smaller than 860 by
    // 540.
    EXPECT_EQ(std::tie(main->width, main->height, main->min_width, main->min_height),
              std::make_tuple(1200, 760, 860, 540));
    EXPECT_EQ(find_window(c, "other"), nullptr);
    // The release feed is a build setting, empty by default; one that is set is the feed folder.
    EXPECT_LE(c.updater.endpoints.size(), 1u);
    // With no endpoint set the loop runs zero times, so builds with and without a feed both pass.
    for (const auto& endpoint : c.updater.endpoints) EXPECT_TRUE(feed_base_from_setting(endpoint).ends_with("/caldrow-dl"));
    EXPECT_EQ(c.updater.pubkey.size(), 152u);
    EXPECT_EQ(c.granted_plugin_commands.size(), 127u);
}

TEST(Context, TitleBarStyleReadsAnyLetterCase) {
    EXPECT_EQ(title_bar_style_from("Overlay"), TitleBarStyle::overlay);
    EXPECT_EQ(title_bar_style_from("TRANSPARENT"), TitleBarStyle::transparent);
    EXPECT_EQ(title_bar_style_from("visible"), TitleBarStyle::visible);
    // A word that names no style falls back to visible; it is not an error.
    EXPECT_EQ(title_bar_style_from("sideways"), TitleBarStyle::visible);
}

}  // namespace
}  // namespace caldrow
