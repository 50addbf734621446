#pragma once

namespace caldrow {

// Brings the whole program up and runs the main loop on the calling (main) thread.
int run(int argc, char** argv);

}  // namespace caldrow
