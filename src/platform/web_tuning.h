#pragma once
// How the web view's processes are tuned for this machine, through the environment they inherit
// (WebKit reads these variables when a process starts). Only what measurably helps belongs here.
//
// Painting: WebKit paints page tiles through OpenGL by default; where the only OpenGL is Mesa's
// software rasteriser (no GPU render node: virtual machines, containers, remote and headless
// displays) that path still draws on the CPU, and on top of it keeps every tile a second time as a
// texture, plus the painter's GL contexts and their compiled shaders, all in the web process's own
// memory: about 55 MB on a fresh Home. Painting on the CPU there draws the same pixels without
// those copies. Compositing and WebGL (the terminals) keep using OpenGL.
//
// Handing frames to the window: WebKit's DMA-BUF renderer shares each frame with the window as a
// buffer in device memory; with no device, those buffers are ordinary memory, allocated again for
// every size the window takes, and the renderer keeps a GL context of its own in the web process.
// Without it frames go through shared memory, drawn the same way, at about 55 MB less with 40
// terminals that have shown; a WebGL canvas then shows its last frame only when it keeps its drawing
// buffer, which the terminals' renderers do (web/src/terminal/TerminalView.tsx, attachWebgl).

#include <filesystem>
#include <vector>

namespace caldrow {

// Whether OpenGL can only be software-rendered here: `dri` (normally /dev/dri) holds no render node,
// or `always_software` (LIBGL_ALWAYS_SOFTWARE, null when unset) asks Mesa for software rendering.
bool gl_is_software_only(const std::filesystem::path& dri, const char* always_software);

struct WebViewSetting {
    const char* variable;
    const char* value;
};

// The settings for a machine whose OpenGL is software-only (`software_gl`) or not.
std::vector<WebViewSetting> web_view_tuning(bool software_gl);

// Sets web_view_tuning for this machine for this process and the web view's processes; a variable
// the user set keeps their value, and the programs started for the user inherit none of the
// app's own (support/inherited_env.h). Call before the web context starts its processes and
// before any other thread runs: it changes the environment.
void tune_web_view();

}  // namespace caldrow
