// Arbitrary bytes as a desktop entry file, through the About link's reader of its Exec
// line and the browser command made from it. The value read comes from a line of the
// "[Desktop Entry]" group, reads back alone as itself and is not changed by another
// group before the text; the command cut at its placeholder is a prefix of the
// command; the words it splits into, quoted again, split into the same words.
//
// With FUZZ_SEEDS set to a folder, the first run writes a few entries there.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "LinkRules.h"

namespace {

void WriteSeeds(const std::string& dir)
{
    static const std::string seeds[] = {
        "[Desktop Entry]\nType=Application\nName=Web Browser\nExec=/usr/bin/web --new-window %u\n",
        "[Desktop Action private]\nExec=web --private %u\n\n[Desktop Entry]\r\nExec=\"/opt/my web/web\" \"%U\" %i "
        "100%%\r\n",
        "  [Desktop Entry]\n\tExec=  web \"a \\\"quoted\\\" word\" `x` $HOME %f %F %c %k\nExec=second\n",
        "Exec=outside\n[Desktop Entry]\nTryExec=web\nExec=",
    };
    int n = 0;
    for (const std::string& seed : seeds)
        fuzzsupport::WriteFile(dir + "/entry" + std::to_string(n++), seed.data(), seed.size());
}

bool Blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// A word quoted so that SplitCommandLine gives it back.
std::string Quoted(const std::string& word)
{
    std::string out = "\"";
    for (const char c : word) {
        if (c == '"' || c == '\\' || c == '`' || c == '$')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (const char* seeds = std::getenv("FUZZ_SEEDS"))
        WriteSeeds(seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // An exact copy, so that a read past the text is a read past this block.
    const std::vector<char> bytes(data, data + size);
    const std::string_view text(bytes.data(), bytes.size());

    fuzzsupport::g_step = "exec line";
    const std::string exec = DesktopEntryExec(text);
    FUZZ_CHECK(exec.find('\n') == std::string::npos);
    FUZZ_CHECK(exec.empty() || !Blank(exec.back()));
    if (!exec.empty()) {
        FUZZ_CHECK(text.find("[Desktop Entry]") != std::string_view::npos);
        FUZZ_CHECK(text.find("Exec=" + exec) != std::string_view::npos);
    }
    FUZZ_CHECK(DesktopEntryExec("[Desktop Entry]\nExec=" + exec + "\n") == exec);
    FUZZ_CHECK(DesktopEntryExec("[Desktop Action other]\nExec=other\n" + std::string(text)) == exec);

    fuzzsupport::g_step = "command";
    for (const std::string& line : {exec, std::string(text)}) {
        const std::string command = ExecLineAsCommand(line);
        const std::string cut = CutAtPlaceholder(command);
        FUZZ_CHECK(command.compare(0, cut.size(), cut) == 0);
        FUZZ_CHECK(BrowserCommand(command, "u") == cut + " u");

        fuzzsupport::g_step = "words";
        const std::vector<std::string> words = SplitCommandLine(cut);
        std::string again;
        for (const std::string& word : words) {
            FUZZ_CHECK(word.size() <= cut.size());
            again += Quoted(word) + " ";
        }
        FUZZ_CHECK(SplitCommandLine(again) == words);
    }
    return 0;
}
