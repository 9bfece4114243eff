#pragma once
// What the compiler reads: the build's own compile commands (compile_commands.json of
// the build folder) and, for a unit or any file a unit reads, the files its dependency
// output (-M) names. A check of the includes held to this cannot be passed by how an
// include is spelled, where it sits or what the included file is called. (-MM would
// leave out what a file read after it called itself a system header.)

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QString>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "Command.h"

namespace testsupport {

struct CompileCommand {
    std::filesystem::path directory;     // where it runs
    std::vector<std::string> arguments;  // the compiler first
    std::filesystem::path file;          // the unit
};

// The words of a command line as the shell splits them.
inline std::vector<std::string> ShellWords(const std::string& line)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
        } else if (c == '\'') {
            const std::size_t end = std::min(line.find('\'', i + 1), line.size());
            word += line.substr(i + 1, end - i - 1);
            i = end;
        } else if (c == '"') {
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\\' && i + 1 < line.size() && std::strchr("\"\\$`\n", line[i + 1]))
                    ++i;
                word += line[i];
            }
        } else {
            word += c;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

inline std::string ShellQuoted(const std::string& word)
{
    std::string quoted = "'";
    for (const char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The compile commands of the build in buildDir; none, with why, where it wrote none.
inline std::vector<CompileCommand> BuildCompileCommands(const std::filesystem::path& buildDir, std::string* why)
{
    const std::filesystem::path path = buildDir / "compile_commands.json";
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly)) {
        *why = path.string() + ": " + file.errorString().toStdString();
        return {};
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (!document.isArray()) {
        *why = path.string() + ": " + error.errorString().toStdString();
        return {};
    }
    std::vector<CompileCommand> commands;
    for (const QJsonValue& value : document.array()) {
        const QJsonObject entry = value.toObject();
        CompileCommand command;
        command.directory = entry["directory"].toString().toStdString();
        if (entry.contains("arguments")) {
            for (const QJsonValue& argument : entry["arguments"].toArray())
                command.arguments.push_back(argument.toString().toStdString());
        } else {
            command.arguments = ShellWords(entry["command"].toString().toStdString());
        }
        command.file = command.directory / entry["file"].toString().toStdString();
        if (!command.arguments.empty())
            commands.push_back(std::move(command));
    }
    if (commands.empty())
        *why = path.string() + " lists no compile command";
    return commands;
}

// The arguments that have command's compiler read file as C++, whatever its name, and
// write the files it read as a rule into depFile: the command without its output, its
// unit and its own dependency output, warnings off.
inline std::vector<std::string> DependencyArguments(const CompileCommand& command, const std::filesystem::path& file,
                                                    const std::filesystem::path& depFile)
{
    std::vector<std::string> arguments = {command.arguments.front()};
    const std::filesystem::path unit = (command.directory / command.file).lexically_normal();
    for (std::size_t i = 1; i < command.arguments.size(); ++i) {
        const std::string& a = command.arguments[i];
        if (a == "-o" || a == "-MF" || a == "-MT" || a == "-MQ") {
            ++i;
            continue;
        }
        const bool dependencyOutput = a.rfind("-M", 0) == 0;
        if (dependencyOutput || a == "-c" || a.rfind("-o", 0) == 0 || (command.directory / a).lexically_normal() == unit)
            continue;
        arguments.push_back(a);
    }
    for (const std::string& a : {std::string("-w"), std::string("-M"), std::string("-MF"), depFile.string(),
                                 std::string("-x"), std::string("c++"), file.string()})
        arguments.push_back(a);
    return arguments;
}

// The files a make rule ("target: first second \<newline> third") names, its target left out.
inline std::vector<std::string> RuleFiles(const std::string& rule)
{
    std::vector<std::string> words;
    std::string word;
    const auto end = [&] {
        if (!word.empty())
            words.push_back(word);
        word.clear();
    };
    for (std::size_t i = 0; i < rule.size(); ++i) {
        const char c = rule[i];
        const char next = i + 1 < rule.size() ? rule[i + 1] : '\0';
        if (c == '\\' && (next == '\n' || next == '\r')) {
            end();
            ++i;
        } else if (c == '\\' && (next == ' ' || next == '#' || next == '\\')) {
            word += next;
            ++i;
        } else if (c == '$' && next == '$') {
            word += '$';
            ++i;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            end();
        } else {
            word += c;
        }
    }
    end();
    const auto target = std::find_if(words.begin(), words.end(), [](const std::string& w) { return w.back() == ':'; });
    return target == words.end() ? std::vector<std::string>{} : std::vector<std::string>(target + 1, words.end());
}

// What the compiler read for one file.
struct CompilerRead {
    std::set<std::filesystem::path> files;  // canonical, the file itself left out
    std::string error;                      // the compiler's words where it could not read the file
};

// Has the compiler of each command read its file, a few at a time; their dependency
// rules go to scratch.
inline std::vector<CompilerRead>
ReadEach(const std::vector<std::pair<const CompileCommand*, std::filesystem::path>>& runs, const std::filesystem::path& scratch)
{
    std::vector<CompilerRead> reads(runs.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i; (i = next++) < runs.size();) {
            const auto& [command, file] = runs[i];
            const std::filesystem::path rule = scratch / ("read" + std::to_string(i) + ".d");
            std::error_code ec;
            std::filesystem::remove(rule, ec);
            std::string line = "cd ";
            line += ShellQuoted(command->directory.string());
            line += " &&";
            for (const std::string& a : DependencyArguments(*command, file, rule)) {
                line += ' ';
                line += ShellQuoted(a);
            }
            line += " 2>&1";
            const CommandResult result = RunCommand(line);
            std::ifstream in(rule);
            std::stringstream text;
            text << in.rdbuf();
            const std::vector<std::string> named = RuleFiles(text.str());
            if (result.status != 0 || named.empty()) {
                reads[i].error = result.output + "(exit " + std::to_string(result.status) + ")";
                continue;
            }
            for (const std::string& name : named) {
                const std::filesystem::path read = std::filesystem::weakly_canonical(command->directory / name, ec);
                if (read != file)
                    reads[i].files.insert(read);
            }
        }
    };
    std::vector<std::thread> threads(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u));
    for (std::thread& t : threads)
        t = std::thread(work);
    for (std::thread& t : threads)
        t.join();
    return reads;
}

// What the compiler reads for every file under folder that the build reads at all, by
// its dependency output, with the build's own commands: each unit of the commands under
// folder that exists, each ".cpp" under folder the commands do not list yet (added since
// the build was configured: it takes a listed unit's command), and each file under
// folder that any unit of the commands reads, inside folder or not, or that any of these
// reads, whatever its name, read alone with its reader's command. A unit outside folder
// is read only to find those files: the answer holds the files under folder, and a unit
// outside it only where the compiler could not read it (what it reads is not known).
// Paths are canonical; nothing of an earlier build is read. Scratch takes the rules.
inline std::map<std::filesystem::path, CompilerRead> ReadsUnder(const std::vector<CompileCommand>& commands,
                                                                const std::filesystem::path& folder,
                                                                const std::filesystem::path& scratch)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(folder, ec);
    const auto inside = [&](const fs::path& path) {
        const fs::path relative = path.lexically_relative(root);
        return !relative.empty() && *relative.begin() != "..";
    };
    std::vector<std::pair<const CompileCommand*, fs::path>> runs;
    std::set<fs::path> taken;
    const CompileCommand* listed = nullptr;
    for (const CompileCommand& command : commands) {
        const fs::path file = fs::weakly_canonical(command.directory / command.file, ec);
        if (!fs::is_regular_file(file))
            continue;
        if (taken.insert(file).second)
            runs.emplace_back(&command, file);
        if (!listed && inside(file))
            listed = &command;
    }
    if (listed) {
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
            if (entry.is_regular_file() && entry.path().extension() == ".cpp" &&
                taken.insert(fs::weakly_canonical(entry.path(), ec)).second)
                runs.emplace_back(listed, fs::weakly_canonical(entry.path(), ec));
    }
    std::map<fs::path, CompilerRead> reads;
    while (!runs.empty()) {
        const std::vector<CompilerRead> read = ReadEach(runs, scratch);
        std::vector<std::pair<const CompileCommand*, fs::path>> more;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            for (const fs::path& file : read[i].files)
                if (inside(file) && taken.insert(file).second)
                    more.emplace_back(runs[i].first, file);
            if (inside(runs[i].second) || !read[i].error.empty())
                reads[runs[i].second] = read[i];
        }
        runs = std::move(more);
    }
    return reads;
}

}  // namespace testsupport
