/*
 * Makes signed release archives and update manifests with the real minisign and tar programs and
 * serves them over HTTP. The constructor creates the key pair that later signatures use;
 * make_archive packs, signs and serves one version, and publish then offers the url and signature
 * it returned. Working files stay under dir_, and a command that fails throws instead of leaving a
 * half-made release.
 */
#include "fakes/release_feed.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "support/codec.h"
#include "support/read_file.h"
#include "updates/feed.h"

namespace caldrow::testing {
namespace {

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

void write(const std::filesystem::path& path, const std::string& bytes) {
    // The unnamed stream closes at the end of the statement, so the bytes are on file before
    // minisign or tar opens it.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string slurp(const std::filesystem::path& path) { return read_file(path).value(); }

}  // namespace

ReleaseFeed::ReleaseFeed() {
    // The key has no password and standard input is empty, so minisign cannot stop a test at a
    // prompt.
    run(fmt::format("minisign -G -W -q -p '{0}/key.pub' -s '{0}/key.sec' </dev/null >/dev/null", dir_.path().string()));
    public_key_ = base64_encode(slurp(dir_.path() / "key.pub"));
}

std::string ReleaseFeed::sign(const std::string& bytes) const {
    const auto file = dir_.path() / "to-sign";
    write(file, bytes);
    run(fmt::format("minisign -S -q -s '{0}/key.sec' -m '{1}' -x '{1}.minisig' -t 'caldrow test release' </dev/null",
                    dir_.path().string(), file.string()));
    return base64_encode(slurp(file.string() + ".minisig"));
}

std::string ReleaseFeed::serve(const std::string& name, const std::string& bytes, bool length) {
    server.route("/caldrow-dl/" + name, 200, bytes, length);
    return base() + "/" + name;
}

ReleaseArchive ReleaseFeed::make_archive(const std::string& version, const std::string& program,
                                         const std::string& packed_version) {
    const auto content = dir_.path() / ("release-" + version);
    std::filesystem::create_directories(content);
    write(content / "caldrow", program);
    // The two versions may differ: "2.0.0" with packed_version "1.9.0" is served as
    // caldrow-2.0.0.tar.gz while its VERSION reads 1.9.0.
    write(content / "VERSION", (packed_version.empty() ? version : packed_version) + "\n");
    const auto archive = dir_.path() / ("caldrow-" + version + ".tar.gz");
    run(fmt::format("tar -czf '{}' -C '{}' caldrow VERSION", archive.string(), content.string()));
    ReleaseArchive out;
    out.bytes = slurp(archive);
    out.signature = sign(out.bytes);
    out.url = serve(archive.filename().string(), out.bytes);
    return out;
}

void ReleaseFeed::publish(const std::string& file, const std::string& version, const ReleaseArchive& archive,
                          const std::string& notes) {
    Json manifest = {{"version", version}, {"pub_date", "2026-10-29T12:00:00Z"}};
    if (!notes.empty()) manifest["notes"] = notes;
    manifest["platforms"][update_platform()] = {{"url", archive.url}, {"signature", archive.signature}};
    server.route("/caldrow-dl/" + file, 200, manifest.dump());
}

}  // namespace caldrow::testing
