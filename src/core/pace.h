#pragma once
// How soon a message must reach the page. Each delivery costs both processes a round of their
// IPC and the page a turn of its loop, and some messages are worth gathering into fewer: a chat's
// turn prints its ten-odd lines within some 20 ms, and reading them 16 ms late shows nothing the
// user could see; a terminal out of sight shows nothing at all, and what reads its output (the
// activity marks, triggers, the bell) hears it as well a moment later, together with whatever
// else goes to the page.

namespace caldrow {

enum class Pace {
    now,
    soon,   // within a frame
    later,  // within a second
};

}  // namespace caldrow
