#pragma once
// The environment the programs this process starts for the user inherit. The app sets a few
// variables only to tune its own web view's processes (how they paint, how many threads they
// start); shells, agents, git, ssh and the rest must not carry that tuning along. A variable the
// user had set before the app started is theirs and is passed on as it stands.

#include <string>
#include <utility>
#include <vector>

namespace caldrow {

// Sets `name` to `value` for this process and the web view's processes it starts, unless `name`
// is set already (the user's value is kept and stays inherited). Call before any other thread
// runs: it changes the process environment.
void set_for_web_view(const char* name, const char* value);

// The names set_for_web_view set that still hold the value it gave them; one changed since is no
// longer the web view's and is inherited like any other.
std::vector<std::string> web_view_variables();

// This process's environment without the web view's variables, in environment order.
std::vector<std::pair<std::string, std::string>> inherited_environment();

// The same as "NAME=value" entries, for an exec call.
std::vector<std::string> inherited_environment_entries();

}  // namespace caldrow
