#pragma once

// Keeps the window of a console that mapcomp has to itself open long enough to read: the one
// Windows opens when mapcomp.exe is double-clicked or run from Explorer's right-click menu, and
// closes as soon as the process ends.

namespace mapcomp {

// When this process is alone in its console, the console has a window, and all three standard
// streams are that console: after a failure (exit status not 0, which includes the usage text)
// waits for a key, with a prompt written to the console itself; after a success waits about two
// seconds or until a key, silently. Anywhere else (a shell's console, a script, any redirected
// stream) returns at once. Never writes to standard output or standard error.
void hold_own_console(int exit_status);

}  // namespace mapcomp
