#pragma once
// The one box of a failure in every program of the suite: what could not be read,
// shown, made or done, with the file and the reason on lines of their own below the
// first line, OK alone and the exclamation mark.

#include <string>

#include "platform/windows/WindowHandle.h"

namespace plat {

// head, then file and reason each on a line of its own when not empty.
std::string FailureText(const std::string& head, const std::string& file, const std::string& reason);

// Shows text (which names the file and says why) with OK alone and the exclamation
// mark, over owner when given. An empty text (a cancel) shows nothing. Any thread.
void ShowFailureBox(const std::string& text, const std::string& caption = {}, const WindowHandle& owner = {});

}  // namespace plat
