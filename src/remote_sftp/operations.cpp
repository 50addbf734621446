/*
 * Carries out remote list, create, rename and delete requests by sending batches of sftp commands
 * through a session opened for the request. A batch returns one group of lines per command, which
 * becomes entries, a result word such as "missing", or a sentence for the user. The session has a
 * current folder, and names are mostly sent as "./name" relative to it, so the order of cd
 * commands decides what a later command touches. Deleting a tree therefore reads and checks it
 * completely before removing anything, and compares the reported folder with the expected one at
 * each step down or up.
 */
#include "remote_sftp/operations.h"

#include <ctime>
#include <optional>

#include "support/text.h"

namespace caldrow {
namespace {

using Status = SftpStatus::Kind;
using Entries = std::vector<RemoteEntry>;

std::unexpected<RemoteError> error_of(RemoteError e) { return std::unexpected(std::move(e)); }
std::unexpected<RemoteError> word(const char* w) { return error_of(RemoteError::outcome(w)); }
std::unexpected<RemoteError> message(std::string m) { return error_of(RemoteError::message(std::move(m))); }
std::unexpected<RemoteError> server(const SftpStatus& s) { return error_of(RemoteError::server(sftp_status_text(s))); }

// A Closed batch as the server's status text; other session errors converted as usual.
std::unexpected<RemoteError> batch_error(const SftpError& e) {
    if (e.kind == SftpError::Kind::Closed) return server(classify_sftp_output(e.lines));
    return error_of(sftp_error_to_remote(e));
}

const std::string kServerSilent =
    " — the server refused without saying why (SFTP servers don't; the disk may be full or read-only).";

// A root parent gives "/name", not "//name". The result is compared with what pwd reports, so a
// doubled slash would look like a different folder.
std::string join_remote(const std::string& parent, std::string_view name) {
    return parent.ends_with('/') ? parent + std::string(name) : parent + "/" + std::string(name);
}

// The prefix keeps a name such as "-r" from being read as an option.
std::string dot_slash(std::string_view name) { return "./" + std::string(name); }

// sftp shows characters it can't print as "\ooo", so such a name may not be the real one.
bool looks_escaped(std::string_view name) {
    // A match needs a backslash and three octal digits, the first at most 3 because a byte ends at
    // \377. A real name may contain those four characters, so true means doubt, not proof.
    for (std::size_t i = 0; i + 3 < name.size(); ++i) {
        if (name[i] != '\\') continue;
        char a = name[i + 1], b = name[i + 2], c = name[i + 3];
        if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') return true;
    }
    return false;
}

std::string escape_sentence(std::string_view name) {
    if (name.find('\n') != std::string_view::npos)
        return "“" + std::string(name) + "” has a line break in its name, which SFTP commands can't carry.";
    return "“" + std::string(name) +
           "” has characters SFTP can only show as escapes (like \\033), so it can't be renamed or deleted from here.";
}

// Fits only failures found before the first removal, because its text promises that everything is
// still there.
RemoteError nothing_deleted(std::string_view sentence) {
    return RemoteError::message("Nothing was deleted: " + std::string(sentence) + " Rename or remove it another way, then try again.");
}

// The comparison is exact, including case. The pointer refers into `entries` and lasts only as
// long as that list is unchanged; null means no match.
const RemoteEntry* find_exact(const Entries& entries, std::string_view name) {
    for (const auto& e : entries)
        if (e.name == name) return &e;
    return nullptr;
}

// With `now` left at 0, dates without a year land in 1969 or on 1 January 1970. The callers here
// read names and kinds, not times.
RemoteResult<Entries> parse_or_server(const std::vector<std::string>& lines, std::int64_t now = 0) {
    auto parsed = parse_listing(lines, now);
    if (auto* status = std::get_if<SftpStatus>(&parsed)) return server(*status);
    return std::get<Entries>(std::move(parsed));
}

// `pwd` is empty both when it wasn't asked for and when the answer couldn't be read.
struct FolderListing {
    std::optional<std::string> pwd;
    Entries entries;
};

// On success the session stays in the listed folder, which the callers rely on for their "./name"
// commands.
RemoteResult<FolderListing> sftp_list_dir(SftpSession& s, const RemotePath& path, bool want_pwd) {
    auto cd = sftp_command("cd", remote_path_string(path));
    if (!cd) return error_of(cd.error());
    std::vector<std::string> batch{*cd};
    if (want_pwd) batch.push_back("pwd");
    batch.push_back("ls -lan");
    auto ran = s.run(batch);
    if (!ran) {
        // Index 0 is the cd, so "missing" here means the folder itself. The same status from a
        // later command is reported as the server's text.
        if (ran.error().kind == SftpError::Kind::Closed && ran.error().index == 0 &&
            classify_sftp_output(ran.error().lines).kind == Status::NoSuchFile)
            return word("missing");
        return batch_error(ran.error());
    }
    FolderListing out;
    if (want_pwd) out.pwd = parse_pwd((*ran)[1]);
    // The listing is the last command whether or not pwd was added, so its answer is taken from
    // the back.
    auto entries = parse_or_server(ran->back());
    if (!entries) return error_of(entries.error());
    out.entries = std::move(*entries);
    return out;
}

// Display paths in a delete start with the name of the folder being deleted: "photos/2023/a" gives
// "photos". Without a slash the whole text is returned.
std::string top_of(std::string_view display) { return std::string(display.substr(0, display.find('/'))); }

RemoteError moved_away(std::string_view display) {
    return RemoteError::message("Stopped deleting “" + top_of(display) + "”: “" + std::string(display) +
                                "” isn't the folder it was a moment ago (a link now?), so nothing in it was touched. "
                                "Refresh to see what's left.");
}

// The session must be in `parent` when this is called and is in the child when it succeeds. Going
// down one name at a time and asking pwd shows whether the step led elsewhere: from "/srv/a" into
// "b" the answer must be exactly "/srv/a/b". If a link leads to "/data/b" instead, the caller gets
// an error before it sends a command there.
RemoteResult<Entries> enter_child_folder(SftpSession& s, const std::string& parent, std::string_view name,
                                         std::string_view display, bool want_listing) {
    auto cd = sftp_command("cd", dot_slash(name));
    if (!cd) return error_of(cd.error());
    std::vector<std::string> batch{*cd, "pwd"};
    if (want_listing) batch.push_back("ls -lan");
    auto ran = s.run(batch);
    if (!ran) {
        if (ran.error().kind == SftpError::Kind::Closed && classify_sftp_output(ran.error().lines).kind == Status::NoSuchFile)
            return word("missing");
        return batch_error(ran.error());
    }
    auto pwd = parse_pwd((*ran)[1]);
    if (!pwd || *pwd != join_remote(parent, name)) return error_of(moved_away(display));
    // An empty list here means no listing was asked for, not that the folder is empty.
    if (!want_listing) return Entries{};
    return parse_or_server((*ran)[2]);
}

// Going up is checked as well, because the folder may have been moved while the session was in it.
// The next relative name would then be looked up under the wrong parent.
RemoteResult<> back_to_parent(SftpSession& s, const std::string& expected, std::string_view display) {
    auto cd = sftp_command("cd", "..");
    if (!cd) return error_of(cd.error());
    auto ran = s.run({*cd, "pwd"});
    if (!ran) return batch_error(ran.error());
    auto pwd = parse_pwd((*ran)[1]);
    if (!pwd || *pwd != expected) return error_of(moved_away(display));
    return {};
}

// Used once removal has begun, so these sentences say what is still there instead of promising
// that nothing changed.
RemoteError delete_error_sentence(std::string_view top, std::string_view display, std::string_view text) {
    if (text == "No such file or directory")
        return RemoteError::message("Couldn't delete everything in “" + std::string(top) + "” — “" + std::string(display) +
                                    "” went away meanwhile. Refresh to see what's left.");
    std::string action = "delete everything in “" + std::string(top) + "” (“" + std::string(display) + "” is still there)";
    if (text == "Failure") return RemoteError::message("Couldn't " + action + kServerSilent);
    return RemoteError::message(host_error_sentence(action, text));
}

// One folder of the tree as read in the first pass. `files` holds everything that isn't a folder,
// links included; `pending` holds subfolder names not opened yet; `children` holds positions in
// delete_tree's vector, which stay valid when that vector grows. `absolute` is the path pwd must
// report inside the folder.
struct DeleteFolder {
    std::string name, display, absolute;
    std::vector<std::string> files;
    std::vector<std::size_t> children;
    std::vector<std::string> pending;
};

// Enters and reads one folder, removes nothing, and leaves the session inside it. A name that
// couldn't be deleted later is refused here, while the tree is still whole.
RemoteResult<DeleteFolder> open_folder_for_delete(SftpSession& s, const std::string& parent, const std::string& name,
                                                  const std::string& display) {
    const std::string top = top_of(display);
    auto entries = enter_child_folder(s, parent, name, display, true);
    if (!entries) {
        const auto& e = entries.error();
        if (e.is_outcome("missing")) {
            // An escaped-looking name that can't be entered was probably shown differently from
            // its real form, so this is tested before concluding that the folder went away.
            if (looks_escaped(name)) return error_of(nothing_deleted(escape_sentence(display)));
            // The top folder has no slash in its display path, so its absence is passed on as the
            // plain word "missing".
            if (display == name) return error_of(e);
            return message("Couldn't delete “" + top + "” — “" + display +
                           "” went away while it was being read. Nothing was deleted; refresh and try again.");
        }
        if (e.kind == RemoteError::Kind::Server) {
            std::string action = "read “" + display + "”, so nothing in “" + top + "” was deleted";
            if (e.text == "Failure") return message("Couldn't " + action + kServerSilent);
            return message(host_error_sentence(action, e.text));
        }
        return error_of(e);
    }
    DeleteFolder folder{name, display, join_remote(parent, name), {}, {}, {}};
    // Links go with the files, so the link itself is removed and its target is never entered.
    for (auto& entry : *entries) (entry.isDir ? folder.pending : folder.files).push_back(entry.name);
    for (const auto* names : {&folder.files, &folder.pending}) {
        for (const auto& child : *names) {
            // The command is built only to learn whether the name can be sent, then dropped.
            // Folder names are tested as well as files, before any of them is used.
            if (sftp_command("rm", dot_slash(child))) continue;
            std::string path = display + "/" + child;
            if (child.find('\n') != std::string::npos)
                return error_of(nothing_deleted("“" + path + "” has a line break in its name, which SFTP commands can't carry."));
            return error_of(nothing_deleted("“" + path + "” has a name too long to handle over SFTP."));
        }
    }
    // Escaped-looking file names are looked up on the server to see whether they are real. Folders
    // need no such lookup, because opening them later with cd gives the same answer.
    std::vector<std::string> checks, checked;
    for (const auto& file : folder.files) {
        if (!looks_escaped(file)) continue;
        auto quoted = sftp_quote(dot_slash(file));
        if (!quoted) return error_of(nothing_deleted(quoted.error().text));
        // The leading "-" lets the batch go on after a failed lookup, so the failure arrives as an
        // output line.
        std::string command = "-ls -lan ";
        for (char c : *quoted) {
            // ls treats braces as a pattern, so "a{b" is sent as "a\{b" to match that literal
            // name.
            if (c == '{' || c == '}') command.push_back('\\');
            command.push_back(c);
        }
        // Measured after quoting and brace escapes, since both can make the command longer than
        // the name.
        if (command.size() > 1900) return error_of(nothing_deleted("That path is too long to handle over SFTP."));
        checks.push_back(std::move(command));
        checked.push_back(file);
    }
    if (!checks.empty()) {
        auto ran = s.run(checks);
        if (!ran) return batch_error(ran.error());
        // Answers come in the order of `checks`, and `checked` was filled alongside it, so index i
        // names the file that wasn't found.
        for (std::size_t i = 0; i < ran->size(); ++i)
            for (const auto& line : (*ran)[i])
                if (line.starts_with("Can't ls: ")) return error_of(nothing_deleted(escape_sentence(display + "/" + checked[i])));
    }
    return folder;
}

// Expects the session in `parent` and leaves it inside the folder, even when there are no files to
// remove. delete_tree depends on this to go on to the subfolders.
RemoteResult<> delete_files_in(SftpSession& s, const DeleteFolder& folder, const std::string& parent) {
    const std::string top = top_of(folder.display);
    auto entered = enter_child_folder(s, parent, folder.name, folder.display, false);
    if (!entered) {
        const auto& e = entered.error();
        if (e.is_outcome("missing"))
            return message("Couldn't delete everything in “" + top + "” — “" + folder.display +
                           "” went away meanwhile. Refresh to see what's left.");
        if (e.kind == RemoteError::Kind::Server) return error_of(delete_error_sentence(top, folder.display, e.text));
        return error_of(e);
    }
    std::vector<std::string> removals;
    for (const auto& file : folder.files) {
        auto rm = sftp_command("rm", dot_slash(file));
        if (!rm) return error_of(rm.error());
        removals.push_back(*rm);
    }
    // The folder has been entered by now, so returning early skips nothing but an empty batch.
    if (removals.empty()) return {};
    auto ran = s.run(removals);
    if (!ran) {
        const auto& e = ran.error();
        // There is one rm per file in the same order, so the index of the failed command also
        // picks the file to name.
        if (e.kind == SftpError::Kind::Closed)
            return error_of(delete_error_sentence(top, folder.display + "/" + folder.files[e.index],
                                                  sftp_status_text(classify_sftp_output(e.lines))));
        return error_of(sftp_error_to_remote(e));
    }
    return {};
}

// Works in two passes. For a folder "a" with file "f" and subfolder "b" holding "g", the first
// pass enters a, enters b and comes back up twice. The second removes f, enters b, removes g, goes
// up, removes b, goes up and removes a. An error in the first pass therefore leaves the tree
// untouched, while one in the second may leave it partly deleted.
RemoteResult<> delete_tree(SftpSession& s, const std::string& parent, const std::string& name) {
    std::vector<DeleteFolder> folders;
    auto top = open_folder_for_delete(s, parent, name, name);
    if (!top) return error_of(top.error());
    folders.push_back(std::move(*top));
    std::vector<std::size_t> stack{0};
    while (!stack.empty()) {
        // This reference is invalid once `folders` grows, so the child's name is copied out and
        // the parent is looked up by index after the push.
        auto& current = folders[stack.back()];
        if (!current.pending.empty()) {
            std::string child = current.pending.back();
            current.pending.pop_back();
            auto opened = open_folder_for_delete(s, current.absolute, child, current.display + "/" + child);
            if (!opened) return error_of(opened.error());
            folders.push_back(std::move(*opened));
            // The stack still ends with the parent here; pushing the child first would make the
            // folder its own child.
            folders[stack.back()].children.push_back(folders.size() - 1);
            stack.push_back(folders.size() - 1);
            continue;
        }
        std::string display = current.display;
        stack.pop_back();
        // With the finished folder popped, the top of the stack is its parent. An empty stack
        // means the session returns to the folder that holds the whole tree.
        auto back = back_to_parent(s, stack.empty() ? parent : folders[stack.back()].absolute, display);
        if (!back) return back;
    }

    if (auto ok = delete_files_in(s, folders[0], parent); !ok) return ok;
    // Each pair is a folder's position and the next child to visit. The session is inside the
    // folder at the back of this list.
    std::vector<std::pair<std::size_t, std::size_t>> cursor{{0, 0}};
    while (!cursor.empty()) {
        // Both names refer into the last pair, so they mustn't be used after the list grows or
        // shrinks. The `continue` after adding a child starts over with fresh ones.
        auto& [index, next] = cursor.back();
        if (next < folders[index].children.size()) {
            std::size_t child = folders[index].children[next++];
            if (auto ok = delete_files_in(s, folders[child], folders[index].absolute); !ok) return ok;
            cursor.emplace_back(child, 0);
            continue;
        }
        // Taken before the pop, because `index` disappears with the pair; `folders` itself no
        // longer changes in this pass.
        const DeleteFolder& done = folders[index];
        cursor.pop_back();
        // The session must leave the folder first, since rmdir names it relative to its parent.
        auto back = back_to_parent(s, cursor.empty() ? parent : folders[cursor.back().first].absolute, done.display);
        if (!back) return back;
        auto rmdir = sftp_command("rmdir", dot_slash(done.name));
        if (!rmdir) return error_of(rmdir.error());
        // rmdir refuses a folder that isn't empty, so something added since the first pass stops
        // the delete instead of being lost.
        auto ran = s.run({*rmdir});
        if (!ran) {
            if (ran.error().kind == SftpError::Kind::Closed)
                return error_of(delete_error_sentence(top_of(done.display), done.display,
                                                      sftp_status_text(classify_sftp_output(ran.error().lines))));
            return error_of(sftp_error_to_remote(ran.error()));
        }
    }
    return {};
}

// Copies the whole path and drops its last component, which keeps whatever else the path records.
// A path without components comes back unchanged.
RemotePath parent_path(const RemotePath& path) {
    RemotePath parent = path;
    if (!parent.components.empty()) parent.components.pop_back();
    return parent;
}

// Starts the session and runs `work` in it; a session that doesn't start is reported as such.
template <class T, class F>
SftpOutcome<T> with_session(const ChildCommand& sftp, std::chrono::seconds timeout, F work) {
    auto session = SftpSession::start(sftp, timeout);
    // The flag tells whether a session started, not whether the operation succeeded: a failure
    // inside `work` still comes with true. Requests refused before a session is opened also carry
    // false.
    if (!session) return {false, std::unexpected(sftp_error_to_remote(session.error()))};
    return {true, work(**session)};
}

bool same_lowered(std::string_view a, std::string_view b) { return unicode_lower(a) == unicode_lower(b); }

}  // namespace

SftpOutcome<Entries> sftp_list_op(const ChildCommand& sftp, std::chrono::seconds timeout, const RemotePath& folder) {
    return with_session<Entries>(sftp, timeout, [&](SftpSession& s) -> RemoteResult<Entries> {
        // Read before the commands run, and passed to the parser because the times in this listing
        // are shown to the user.
        const std::int64_t now = std::time(nullptr);
        auto cd = sftp_command("cd", remote_path_string(folder));
        if (!cd) return error_of(cd.error());
        auto ran = s.run({*cd, "pwd", "ls -lan"});
        if (!ran) {
            if (ran.error().kind != SftpError::Kind::Closed) return error_of(sftp_error_to_remote(ran.error()));
            auto status = classify_sftp_output(ran.error().lines);
            if (status.kind == Status::NoSuchFile) return word("missing");
            if (status.kind == Status::NotADirectory) return word("notdir");
            if (status.kind == Status::PermissionDenied) return word("denied");
            return server(status);
        }
        auto parsed = parse_listing((*ran)[2], now);
        // An ls failure can also arrive as ordinary output of a completed batch, so the status is
        // turned into words here as well.
        if (auto* status = std::get_if<SftpStatus>(&parsed)) {
            if (status->kind == Status::NoSuchFile) return word("missing");
            if (status->kind == Status::PermissionDenied) return word("denied");
            return server(*status);
        }
        auto entries = std::get<Entries>(std::move(parsed));
        if (auto pwd = parse_pwd((*ran)[1])) {
            std::vector<std::string> probes;
            std::vector<std::size_t> probed;
            // At most 500 links are tested, which bounds the extra work; later ones keep linkDir
            // false.
            for (std::size_t i = 0; i < entries.size() && probed.size() < 500; ++i) {
                if (entries[i].kind != "symlink") continue;
                // Full paths are needed because each successful cd changes the current folder, and
                // a relative name after it would be looked up inside the previous link's target.
                auto cd_link = sftp_command("cd", join_remote(*pwd, entries[i].name));
                if (!cd_link) continue;
                probes.push_back("-" + *cd_link);
                probed.push_back(i);
            }
            if (!probes.empty()) {
                // The probes get their own limit of 15 seconds. If they fail or run out of time,
                // the listing is still returned, with the links not marked as folders.
                auto answers = s.run(probes, std::chrono::steady_clock::now() + std::chrono::seconds(15));
                if (answers) {
                    for (std::size_t k = 0; k < probed.size(); ++k) {
                        // A successful cd prints nothing, so an answer of blank lines means the
                        // link leads to a folder that can be entered.
                        bool quiet = true;
                        for (const auto& line : (*answers)[k]) quiet = quiet && trim_unicode(line).empty();
                        if (quiet) entries[probed[k]].linkDir = true;
                    }
                }
            }
        }
        // Sorting has to come after the probes, because `probed` holds positions in the unsorted
        // list.
        listing_order(entries);
        return entries;
    });
}

SftpOutcome<> sftp_mkdir_op(const ChildCommand& sftp, std::chrono::seconds timeout, const RemotePath& path) {
    if (path.components.empty()) return {false, message("A new folder needs a name.")};
    const std::string name = path.components.back();
    return with_session<void>(sftp, timeout, [&](SftpSession& s) -> RemoteResult<> {
        auto cd = sftp_command("cd", remote_path_string(parent_path(path)));
        if (!cd) return error_of(cd.error());
        // Listing first lets an existing name be answered as "exists" without trying mkdir, whose
        // plain failure wouldn't say why.
        auto ran = s.run({*cd, "ls -lan"});
        if (!ran) return batch_error(ran.error());
        auto entries = parse_or_server((*ran)[1]);
        if (!entries) return error_of(entries.error());
        if (find_exact(*entries, name)) return word("exists");
        auto mkdir = sftp_command("mkdir", dot_slash(name));
        if (!mkdir) return error_of(mkdir.error());
        auto made = s.run({*mkdir});
        if (made) return {};
        if (made.error().kind != SftpError::Kind::Closed) return error_of(sftp_error_to_remote(made.error()));
        auto status = classify_sftp_output(made.error().lines);
        // "Failure" gives no cause. If "Docs" is there and "docs" was asked for, a host that
        // ignores case is the likely reason, so it is answered as "exists".
        if (status.kind == Status::Failure)
            for (const auto& e : *entries)
                if (same_lowered(e.name, name)) return word("exists");
        return server(status);
    });
}

// Lists the parent, rules out an exact clash, then tries the rename that can't replace a target.
// The plain rename is used for a change of case alone, or after a fresh listing shows the new name
// still free.
SftpOutcome<> sftp_rename_op(const ChildCommand& sftp, std::chrono::seconds timeout, const RemotePath& path,
                             std::string_view new_name) {
    if (path.components.empty()) return {false, message("Refusing to rename the top folder.")};
    const std::string old_name = path.components.back();
    return with_session<void>(sftp, timeout, [&](SftpSession& s) -> RemoteResult<> {
        auto listing = sftp_list_dir(s, parent_path(path), false);
        if (!listing) return error_of(listing.error());
        const RemoteEntry* old_entry = find_exact(listing->entries, old_name);
        if (!old_entry) return word("missing");
        const std::string old_kind = old_entry->kind;
        if (find_exact(listing->entries, new_name)) return word("exists");
        // The old entry is left out, so renaming "readme" to "README" doesn't collide with itself.
        auto collides = [&](const Entries& entries) {
            for (const auto& e : entries)
                if (e.name != old_name && same_lowered(e.name, new_name)) return true;
            return false;
        };
        bool collision = collides(listing->entries);
        // A near match in the listing doesn't block the rename up front, since many hosts keep
        // both names apart. It only explains a failure that the server left unexplained.
        auto status_error = [&](const SftpStatus& status) -> RemoteResult<> {
            if (status.kind == Status::NoSuchFile)
                return looks_escaped(old_name) ? message(escape_sentence(old_name)) : word("missing");
            if (status.kind == Status::Failure && collision) return word("exists");
            return server(status);
        };
        // `collision` is captured by reference, so errors after the second listing are judged by
        // its updated value.
        auto run_error = [&](const SftpError& e) -> RemoteResult<> {
            if (e.kind == SftpError::Kind::Closed) return status_error(classify_sftp_output(e.lines));
            return error_of(sftp_error_to_remote(e));
        };
        auto plain = sftp_command("rename", dot_slash(old_name), dot_slash(new_name));
        if (!plain) return error_of(plain.error());
        auto run_plain = [&]() -> RemoteResult<> {
            auto ran = s.run({*plain});
            if (!ran) return run_error(ran.error());
            return {};
        };
        // Where case is ignored, the new name already finds the old entry, and a rename that never
        // replaces would refuse. The plain one is used, after making sure no third entry differs
        // only by case.
        if (same_lowered(old_name, new_name)) {
            if (collision) return word("exists");
            return run_plain();
        }
        // The legacy rename never replaces an existing target; the plain one may, on some servers.
        auto legacy = sftp_command("rename -l", dot_slash(old_name), dot_slash(new_name));
        if (!legacy) return error_of(legacy.error());
        // The "-" keeps the session open after a refusal, so the fallback below can still run in
        // the same folder.
        auto ran = s.run({"-" + *legacy});
        if (!ran) return run_error(ran.error());
        bool quiet = true;
        for (const auto& line : (*ran)[0]) quiet = quiet && trim_unicode(line).empty();
        if (quiet) return {};
        auto status = classify_sftp_output((*ran)[0]);
        if (status.kind == Status::PermissionDenied && old_kind == "file") {
            // The plain rename may replace a target, so the folder is read again just before it.
            // Any exact or case-only match that has appeared stops the rename.
            auto again = s.run({"ls -lan"});
            if (!again) return run_error(again.error());
            auto entries = parse_or_server((*again)[0]);
            if (!entries) return error_of(entries.error());
            if (find_exact(*entries, new_name)) return word("exists");
            collision = collides(*entries);
            if (collision) return word("exists");
            if (!find_exact(*entries, old_name)) return word("missing");
            return run_plain();
        }
        return status_error(status);
    });
}

// Lists the parent first, which tells folders from other entries and leaves the session where the
// name can be used relatively. Other entries take one rm; folders go through delete_tree or the
// check for emptiness.
SftpOutcome<> sftp_delete_op(const ChildCommand& sftp, std::chrono::seconds timeout, const RemotePath& path,
                             bool recursive) {
    if (path.components.empty()) return {false, message("Refusing to delete the top folder.")};
    const std::string name = path.components.back();
    return with_session<void>(sftp, timeout, [&](SftpSession& s) -> RemoteResult<> {
        auto listing = sftp_list_dir(s, parent_path(path), true);
        if (!listing) return error_of(listing.error());
        const RemoteEntry* entry = find_exact(listing->entries, name);
        if (!entry) return word("missing");
        // A link to a folder isn't a folder here, so rm removes the link and leaves its target
        // alone.
        if (!entry->isDir) {
            auto rm = sftp_command("rm", dot_slash(name));
            if (!rm) return error_of(rm.error());
            auto ran = s.run({*rm});
            if (ran) return {};
            if (ran.error().kind == SftpError::Kind::Closed) {
                auto status = classify_sftp_output(ran.error().lines);
                if (status.kind == Status::NoSuchFile)
                    return looks_escaped(name) ? message(escape_sentence(name)) : word("missing");
                return server(status);
            }
            return error_of(sftp_error_to_remote(ran.error()));
        }
        // The full parent path is what later pwd answers are compared with, so no folder is
        // entered without it. Removing a file didn't need it.
        if (!listing->pwd) return message("The server didn't say where the folder is.");
        const std::string parent = *listing->pwd;
        if (recursive) return delete_tree(s, parent, name);
        auto inside = enter_child_folder(s, parent, name, name, true);
        if (!inside) {
            if (inside.error().is_outcome("missing") && looks_escaped(name)) return message(escape_sentence(name));
            return error_of(inside.error());
        }
        // Names the parser drops, such as "." and "..", don't count, so a folder holding just
        // those is empty.
        if (!inside->empty()) return word("notempty");
        // The listing left the session inside the folder; it must be back in the parent before
        // "./name" refers to the folder again.
        if (auto back = back_to_parent(s, parent, name); !back) return back;
        auto rmdir = sftp_command("rmdir", dot_slash(name));
        if (!rmdir) return error_of(rmdir.error());
        auto ran = s.run({*rmdir});
        if (!ran) return error_of(sftp_error_to_remote_missing(ran.error()));
        return {};
    });
}

}  // namespace caldrow
