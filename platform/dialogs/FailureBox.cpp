/*
 * Joins a failure's head with its non-empty file and reason lines, and shows the result in an
 * OK-only exclamation box.
 */
#include "platform/dialogs/FailureBox.h"

#include "platform/dialogs/MessageBox.h"

namespace plat {

std::string FailureText(const std::string& head, const std::string& file, const std::string& reason)
{
    std::string text = head;
    for (const std::string* line : {&file, &reason})
        if (!line->empty())
            text += "\n" + *line;
    return text;
}

void ShowFailureBox(const std::string& text, const std::string& caption, const WindowHandle& owner)
{
    // An empty text is taken as a cancel.
    if (!text.empty())
        MessageBox(owner, text, caption, MB_OK | MB_ICONEXCLAMATION);
}

}  // namespace plat
