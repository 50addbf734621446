#pragma once
// How the web view paints its page. WebKit paints page tiles through OpenGL by default; where the
// only OpenGL is Mesa's software rasteriser (no GPU render node: virtual machines, containers,
// remote and headless displays) that path still draws on the CPU, and on top of it keeps every tile
// a second time as a texture, plus the painter's GL contexts and their compiled shaders, all in
// the web process's own memory: about 55 MB on a fresh Home. Painting on the CPU there draws the
// same pixels without those copies. Compositing and WebGL (the terminals) keep using OpenGL.

#include <filesystem>

namespace caldrow {

// Whether OpenGL can only be software-rendered here: `dri` (normally /dev/dri) holds no render node,
// or `always_software` (LIBGL_ALWAYS_SOFTWARE, null when unset) asks Mesa for software rendering.
bool gl_is_software_only(const std::filesystem::path& dri, const char* always_software);

// Asks the web view's processes to paint on the CPU when gl_is_software_only holds, unless
// WEBKIT_SKIA_ENABLE_CPU_RENDERING already says what the user wants. Call before the web context
// starts its processes and before any other thread runs: it sets an environment variable.
void choose_web_painting();

}  // namespace caldrow
