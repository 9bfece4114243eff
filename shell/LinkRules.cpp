/*
 * Holds the window-free rules behind the hyperlink: fitting a rectangle to its text, turning
 * result codes into messages, and turning a desktop entry's Exec line into words to start. The
 * Exec path runs DesktopEntryExec, then ExecLineAsCommand, CutAtPlaceholder and SplitCommandLine.
 * Each of these is a pure string function.
 */
#include "LinkRules.h"

#include <cstdio>

CRect FitLinkRect(CRect r, int textWidth, int textHeight, unsigned style)
{
    if (style & SS_CENTERIMAGE) {
        // Example: a rect 20 high with text 14 high gives a shrink of 3, so the text band starts 3
        // below the old top. Without SS_CENTERIMAGE the top stays where it is.
        const int shrink = (r.Height() - textHeight) / 2;
        r.top += shrink;
        r.bottom = r.top + textHeight;
    } else {
        r.bottom = r.top + textHeight;
    }
    if (style & SS_CENTER) {
        // Example: a rect from 10 to 110 with text 40 wide gives a shrink of 30, so left becomes
        // 40 and right 80. An odd leftover rounds toward zero.
        const int shrink = (r.Width() - textWidth) / 2;
        r.left += shrink;
        r.right = r.left + textWidth;
    } else if (style & SS_RIGHT) {
        // Right alignment keeps the right edge; the default keeps the left edge.
        r.left = r.right - textWidth;
    } else {
        r.right = r.left + textWidth;
    }
    return r;
}

namespace {

struct LinkError {
    int result;
    const char* text;
};

// Maps each result code to its message text; codes not listed fall through to the unknown-error
// text.
const LinkError kLinkErrors[] = {
    {0, "The operating system is out\nof memory or resources."},
    {2, "The specified file was not found."},
    {3, "The specified path was not found."},
    {5, "The operating system denied\naccess to the specified file."},
    {8, "There was not enough memory to complete the operation."},
    {11, "The .EXE file is invalid\n(non-Win32 .EXE or error in .EXE image)."},
    {26, "A sharing violation occurred. "},
    {27, "The filename association is\nincomplete or invalid."},
    {28, "The DDE transaction could not\nbe completed because the request timed out."},
    {29, "The DDE transaction failed."},
    {30, "The DDE transaction could not\nbe completed because other DDE transactions\nwere being processed."},
    {31, "There is no application associated\nwith the given filename extension."},
    {32, "The specified dynamic-link library was not found."},
};

}  // namespace

std::string LinkErrorText(int result)
{
    for (const LinkError& e : kLinkErrors)
        if (e.result == result)
            return e.text;
    // 64 bytes hold the fixed text plus the digits of any int.
    char text[64];
    std::snprintf(text, sizeof text, "Unknown Error (%d) occurred.", result);
    return text;
}

std::string LinkErrorMessage(int result, const std::string& target)
{
    std::string text = LinkErrorText(result);
    // A mail link that nothing takes: the user needs the address, not the system's reason.
    const std::string_view scheme = "mailto:";
    if (result == LINK_NO_ASSOCIATION && target.starts_with(scheme)) {
        const std::size_t query = target.find('?');
        const std::string address =
            target.substr(scheme.size(), query == std::string::npos ? std::string::npos : query - scheme.size());
        text = "No mail program is set up.\nWrite to this address from your mail program:\n" + address;
    }
    return "Unable to open hyperlink:\n\n" + text;
}

namespace {

bool Blank(char c)
{
    // These are the six characters that isspace accepts in the C locale.
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

std::string DesktopEntryExec(std::string_view text)
{
    bool inEntry = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack an LF; in that case the whole rest is consumed and the loop ends.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        while (!line.empty() && Blank(line.front()))
            line.remove_prefix(1);
        while (!line.empty() && Blank(line.back()))
            line.remove_suffix(1);
        // Every group header resets inEntry, so an Exec line under another group is skipped. A
        // trailing CR is already gone after the trimming above.
        if (line.starts_with('['))
            inEntry = line == "[Desktop Entry]";
        else if (inEntry && line.starts_with("Exec="))
            return std::string(line.substr(5));
    }
    return {};
}

std::string ExecLineAsCommand(const std::string& exec)
{
    std::string out;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        // A lone '%' at the end is copied as it is.
        if (exec[i] != '%' || i + 1 == exec.size()) {
            out += exec[i];
            continue;
        }
        // The field code is consumed together with its '%'. Example: 'app %U %i' gives 'app %1 ',
        // and '%%' gives '%'.
        const char code = exec[++i];
        if (code == 'u' || code == 'U' || code == 'f' || code == 'F')
            out += "%1";
        else if (code == '%')
            out += '%';
        // other field codes (%i, %c, %k ...) stand for nothing here
    }
    return out;
}

std::string CutAtPlaceholder(const std::string& command)
{
    // The quoted form is searched first so its opening quote is cut too. Both 'app "%1" -x' and
    // 'app %1 -x' give 'app '; anything after the placeholder is dropped.
    std::size_t at = command.find("\"%1\"");
    if (at == std::string::npos)
        at = command.find("%1");
    return at == std::string::npos ? command : command.substr(0, at);
}

std::string BrowserCommand(const std::string& command, const std::string& url)
{
    // Grown as needed: the command and the url may be as long as they are.
    std::string out = CutAtPlaceholder(command);
    out += ' ';
    out += url;
    return out;
}

std::vector<std::string> SplitCommandLine(const std::string& command)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (std::size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        if (quoted) {
            // Inside quotes, a backslash escapes only a double quote, a backslash, a backquote or
            // '$'; any other backslash is kept.
            if (c == '\\' && i + 1 < command.size() &&
                (command[i + 1] == '"' || command[i + 1] == '\\' || command[i + 1] == '`' || command[i + 1] == '$'))
                word += command[++i];
            else if (c == '"')
                quoted = false;
            else
                word += c;
        } else if (c == '"') {
            // A quote starts a word even if nothing follows, so "" yields an empty word. A quote
            // in mid-word joins both parts: a"b c" gives the single word 'ab c'.
            quoted = inWord = true;
        } else if (c == ' ' || c == '\t') {
            // A run of blanks makes no empty words.
            if (inWord)
                words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    // An unclosed quote leaves the rest of the line in the last word.
    if (inWord)
        words.push_back(std::move(word));
    return words;
}

std::string LinkTarget(const std::string& url)
{
    const size_t at = url.find('@');
    const bool address = at != std::string::npos && at > 0 && at + 1 < url.size() &&
                         url.find('@', at + 1) == std::string::npos &&
                         url.find_first_of(" \t/:") == std::string::npos && url.find('.', at) != std::string::npos;
    return address ? "mailto:" + url : url;
}
