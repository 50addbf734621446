#pragma once

namespace caldrow {

class Shell;

// Creates the web context (website data in the data folder, the caldrow scheme, automation in
// --automation mode), the window "main" with its menu bar and view, and loads the page.
void create_main_window(Shell& shell);

// The setup step: global shortcut, data-folder privacy, background services, close hook.
void setup(Shell& shell);

}  // namespace caldrow
