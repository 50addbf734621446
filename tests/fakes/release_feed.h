#pragma once
// The fake release feed: a loopback server under "/caldrow-dl" with release archives signed by a
// minisign key made for the test (the real minisign program signs them).

#include <filesystem>
#include <string>

#include "fakes/http_recorder.h"
#include "support/json.h"
#include "support/temp_home.h"

namespace caldrow::testing {

struct ReleaseArchive {
    std::string bytes;      // the .tar.gz
    std::string signature;  // Base64 of the .minisig file
    std::string url;        // where the feed serves it
};

class ReleaseFeed {
public:
    ReleaseFeed();

    std::string base() const { return server.base() + "/caldrow-dl"; }
    // Base64 of the two-line public key file.
    const std::string& public_key() const { return public_key_; }

    // An archive holding "caldrow" (with `program` as its bytes) and "VERSION" (`packed_version`,
    // default `version`), signed and served.
    ReleaseArchive make_archive(const std::string& version, const std::string& program,
                                const std::string& packed_version = "");
    // Signs `bytes` with this feed's key; Base64 of the signature file.
    std::string sign(const std::string& bytes) const;
    // Serves `bytes` at `name` under the feed; answers its address.
    std::string serve(const std::string& name, const std::string& bytes, bool length = true);
    // Serves a manifest offering `archive` as `version` for this machine.
    void publish(const std::string& file, const std::string& version, const ReleaseArchive& archive,
                 const std::string& notes = "");

    HttpRecorder server;

private:
    TempDir dir_;
    std::string public_key_;
};

}  // namespace caldrow::testing
