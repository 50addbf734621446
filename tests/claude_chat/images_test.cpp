/*
 * Runs the image and clipboard commands through the chat fixture and compares whole replies, error
 * text included. Sample images are made by ImageMagick's convert, and XDG_RUNTIME_DIR points at a
 * temporary folder so that pasted files can be inspected there. One test swaps the clipboard for
 * an in-memory one and changes its contents between calls. The last two tests skip the commands
 * and call the clipboard holder and the type sniffer directly.
 */
#include <sys/stat.h>

#include <cstdlib>

#include "chat_fixture.h"
#include "claude_chat/images.h"
#include "platform/clipboard.h"
#include "support/codec.h"

namespace caldrow {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

class FakeClipboard final : public Clipboard {
public:
    std::string text;
    // No value means the clipboard holds no image; the command then answers null and saves
    // nothing.
    std::optional<std::string> png;
    Result<std::string> read_text() override { return text; }
    Result<void> write_text(const std::string& value) override {
        text = value;
        return {};
    }
    Result<std::optional<std::string>> read_png() override { return png; }
};

class ImagesTest : public ChatFixture {
protected:
    testing::EnvGuard runtime{{"XDG_RUNTIME_DIR"}};
    testing::TempDir run_dir;
    void SetUp() override {
        ::chmod(run_dir.path().c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", run_dir.path().c_str(), 1);
    }
    // convert picks the output format from the path's extension. The path is single-quoted for the
    // shell but spec is not, so neither a quote in the path nor a space in spec would survive. A
    // failed ASSERT here only leaves this helper: the test is marked failed, yet its caller goes
    // on.
    void image(const fs::path& path, const std::string& spec = "xc:red") {
        fs::create_directories(path.parent_path());
        ASSERT_EQ(std::system(("convert -size 4x4 " + spec + " '" + path.string() + "' 2>/dev/null").c_str()), 0);
    }
    // Folds success and failure into one string, so a single comparison checks both the outcome
    // and the exact message.
    std::string read(const std::string& command, const std::string& path) {
        auto reply = h.call(command, {{"path", path}});
        return reply.ok ? reply.value.get<std::string>() : "error: " + reply.error();
    }
};

TEST_F(ImagesTest, ReadsImagesFromAllowedFoldersAsDataUrls) {
    // A JPEG saved under a .PNG name: the type follows the bytes in attachment mode.
    image(work.path() / "real.jpg");
    fs::create_directories(home.path() / "Desktop");
    fs::copy_file(work.path() / "real.jpg", home.path() / "Desktop/a.PNG");
    const std::string jpeg = read_text(work.path() / "real.jpg");
    EXPECT_EQ(read("read_image_attachment", "~/Desktop/a.PNG"), "data:image/jpeg;base64," + base64_encode(jpeg));
    // Preview goes by the name instead: the same JPEG bytes come back labelled image/png, with
    // .PNG matched in upper case.
    EXPECT_EQ(read("read_image_preview", (home.path() / "Desktop/a.PNG").string()), "data:image/png;base64," + base64_encode(jpeg));

    // The literal is split because an f right after \x18 would be read as another hex digit. The
    // length, 4 + 8 = 12, keeps the leading NULs, at which a plain C string would end.
    write_text(home.path() / "p.heic", std::string("\0\0\0\x18" "ftypheic", 12) + "rest");
    EXPECT_TRUE(read("read_image_attachment", (home.path() / "p.heic").string()).starts_with("data:image/heic;base64,"));
    EXPECT_EQ(read("read_image_preview", (home.path() / "p.heic").string()), "error: unsupported image extension: heic");
    write_text(home.path() / "v.svg", "<svg/>");
    EXPECT_EQ(read("read_image_preview", (home.path() / "v.svg").string()), "data:image/svg+xml;base64," + base64_encode("<svg/>"));
    EXPECT_EQ(read("read_image_attachment", (home.path() / "v.svg").string()), "error: unsupported image extension: svg");

    // The table only names paths; the files behind them are made below and must exist before the
    // loop reads them.
    struct Case {
        std::string command;
        fs::path path;
        std::string error;
    } cases[] = {
        {"read_image_attachment", home.path() / "text.png", "not an image (its contents aren't a .png)"},
        {"read_image_attachment", home.path() / "noext", "no file extension"},
        {"read_image_attachment", home.path() / "dir.png", "not a file"},
        {"read_image_attachment", home.path() / "huge.png", "image too large (41943040 bytes; cap is 33554432)"},
        {"read_image_attachment", home.path() / "away.png", "path outside allowed roots"},
        {"read_image_preview", work.path() / "real.jpg", "path outside allowed roots"},  // /tmp: attachments only
    };
    write_text(home.path() / "text.png", "hello");
    write_text(home.path() / "noext", "x");
    fs::create_directories(home.path() / "dir.png");
    // The comma expression first creates the file, since resize_file needs an existing one. It
    // grows to 40 MiB against a cap of 32 MiB, and its zero bytes are no PNG either, so the
    // expected message also pins that size is reported before contents.
    fs::resize_file((write_text(home.path() / "huge.png", ""), home.path() / "huge.png"), 41943040);
    // The process id keeps runs at the same time from sharing this file, which lies outside the
    // fixture's own folders.
    fs::path outside = "/var/tmp/caldrow-images-test-" + std::to_string(::getpid()) + ".png";
    image(outside);
    // The link sits in an allowed folder and leads to a real PNG, so only the target's location
    // can cause the refusal.
    fs::create_symlink(outside, home.path() / "away.png");
    for (const auto& c : cases) EXPECT_EQ(read(c.command, c.path.string()), "error: " + c.error) << c.path;
    fs::remove(outside);
    // The temporary folder may lie elsewhere on some machines, and then this check is skipped.
    if (work.path().string().starts_with("/tmp/")) {
        EXPECT_TRUE(read("read_image_attachment", (work.path() / "real.jpg").string()).starts_with("data:image/jpeg"));
    }
}

TEST_F(ImagesTest, PastedAndDroppedImagesGoToAPrivateFolder) {
    auto dropped = h.call("save_dropped_image", {{"bytes", {1, 2, 3}}, {"ext", "JPG"}});
    ASSERT_TRUE(dropped.ok) << dropped.error();
    const fs::path path = dropped.value.get<std::string>();
    EXPECT_EQ(path.parent_path(), run_dir.path() / "caldrow-pastes");
    EXPECT_TRUE(path.filename().string().starts_with("paste-"));
    EXPECT_EQ(path.extension(), ".jpg");
    EXPECT_EQ(read_text(path), "\x01\x02\x03");
    struct stat st {};
    ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // An extension that isn't accepted falls back to .png rather than failing the call.
    EXPECT_EQ(fs::path(h.call("save_dropped_image", {{"bytes", {1}}, {"ext", "tiff"}}).value.get<std::string>()).extension(), ".png");

    auto clipboard = std::make_unique<FakeClipboard>();
    // Taken before the move, so the test can still change the clipboard once ClipboardAccess holds
    // it.
    FakeClipboard& fake = *clipboard;
    h.state.get<ClipboardAccess>().install(std::move(clipboard));
    const auto before = std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator());
    EXPECT_TRUE(h.call("save_clipboard_image").value.is_null());
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), before);
    fake.png = std::string("\x89PNG rest");
    const fs::path pasted = h.call("save_clipboard_image").value.get<std::string>();
    EXPECT_EQ(pasted.extension(), ".png");
    EXPECT_EQ(read_text(pasted), "\x89PNG rest");

    ASSERT_TRUE(h.call("write_clipboard_text", {{"text", "copied"}}).ok);
    EXPECT_EQ(h.call("read_clipboard_text").value, "copied");

    // A folder planted in the paste folder's place (a link) is refused, never written through.
    fs::remove_all(run_dir.path() / "caldrow-pastes");
    testing::TempDir trap;
    fs::create_symlink(trap.path(), run_dir.path() / "caldrow-pastes");
    auto refused = h.call("save_dropped_image", {{"bytes", {1}}, {"ext", "png"}});
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(fs::is_empty(trap.path()));
}

TEST(ClipboardAccess, AnswersUnavailableWithoutADesktop) {
    // With nothing installed, get() still gives an object to call, and the failure arrives as an
    // ordinary error result.
    ClipboardAccess access;
    EXPECT_EQ(access.get().read_text().error().message, "clipboard unavailable");
}

TEST(SniffImageType, KnowsTheMagicNumbers) {
    EXPECT_EQ(sniff_image_type("GIF89a..."), "image/gif");
    EXPECT_EQ(sniff_image_type("RIFF\0\0\0\0WEBPVP8"), std::nullopt);  // a C string stops at the NUL
    // The explicit length, 4 + 4 + 7 = 15, carries the bytes past the NULs, where WEBP tells this
    // type from other RIFF files.
    EXPECT_EQ(sniff_image_type(std::string("RIFF\0\0\0\0WEBPVP8", 15)), "image/webp");
    EXPECT_EQ(sniff_image_type("BM.."), "image/bmp");
    EXPECT_EQ(sniff_image_type(std::string("MM\0*", 4)), "image/tiff");
    EXPECT_EQ(sniff_image_type("hello"), std::nullopt);
}

}  // namespace
}  // namespace caldrow
