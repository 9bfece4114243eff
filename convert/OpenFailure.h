#pragma once
// The one form of every "Unable to open file" box of the converters: the text, a
// space, the file once, and the reason on the next line; the box offers OK alone.

#include <string>

class ConversionJob;

// "Unable to open file <file>", then the reason on a line of its own when there is one.
std::string OpenFailureText(const std::string& file, const std::string& reason);
// The same for the input a job could not open: the file, and the system's reason
// without the file named again.
std::string OpenFailureText(const ConversionJob& files);
// Shows OpenFailureText(file, reason) in a box with OK alone. Any thread.
void ShowOpenFailure(const std::string& file, const std::string& reason, const std::string& caption = {});
