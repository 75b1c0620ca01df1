#pragma once
// Opening the page in the user's default browser.

#include <string>

#include "errors/result.hpp"

namespace orlund {

// Runs `xdg-open <url>` (found through PATH, no shell) and waits for it.
// The child gets the URL as its only argument, the standard streams on
// /dev/null, no other descriptor, default signal actions and an empty
// signal mask. Fails with the spawn's error, or "xdg-open exited with status
// N" / "xdg-open was ended by signal N".
errors::Result<void> spawn_xdg_open(const std::string& url);

// The body of the thread "browser opener": prints "Opening browser at <url>",
// opens it, and logs the outcome (an error line "Error opening brower: ..."
// on failure). The program runs on either way.
void open_browser(const std::string& url);

}  // namespace orlund
