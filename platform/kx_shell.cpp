#include "platform/kx_shell.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/kx_path.h"

#ifndef KX_STANDIN_DIR
#error "KX_STANDIN_DIR must name the folder of the recording stand-ins"
#endif

extern char** environ;

namespace {

// Utilities that only read or write the files they are given (whose paths are
// resolved under the scratch root) and shell words: safe to run on the host.
constexpr std::array<std::string_view, 64> kPlainUtilities = {
    "echo", "printf", "cat", "rm", "rmdir", "mkdir", "du", "df", "chmod", "cp", "mv", "ln",
    "touch", "ls", "sleep", "sync", "sed", "grep", "awk", "cut", "tr", "head", "tail", "wc",
    "sort", "uniq", "tar", "gzip", "gunzip", "md5sum", "sha256sum", "test", "[", "true",
    "false", ":", "cd", "exit", "return", "export", "unset", "set", "shift", "wait", "umask",
    "read", "if", "then", "else", "elif", "fi", "for", "in", "while", "until", "do", "done",
    "case", "esac", "!", "{", "}", "basename", "dirname",
};
// Shell words after which a program name follows again.
constexpr std::array<std::string_view, 10> kKeepsCommandPosition = {
    "if", "then", "else", "elif", "!", "{", "do", "while", "until", "}",
};
// Device files that exist on every host and must not move under the root.
constexpr std::array<std::string_view, 6> kHostDevices = {
    "/dev/null", "/dev/zero", "/dev/stdin", "/dev/stdout", "/dev/stderr", "/dev/tty",
};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view word)
{
    return std::find(set.begin(), set.end(), word) != set.end();
}

std::string_view baseName(std::string_view name)
{
    auto slash = name.rfind('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// A word the shell takes literally (no quotes, expansions or globs).
bool isPlainWord(std::string_view w)
{
    return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("._-+/,:@%", c) != nullptr;
    });
}

std::string shellQuote(std::string_view s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    q += '\'';
    return q;
}

std::string standinDir() { return KX_STANDIN_DIR; }

std::string recorder() { return standinDir() + "/kx_record"; }

// Stand-in of its own for this name, or empty.
std::string ownStandin(std::string_view name)
{
    std::string_view base = baseName(name);
    if (!isPlainWord(base) || base == "kx_record" || base.find('/') != std::string_view::npos)
        return {};
    std::string p = standinDir() + "/" + std::string(base);
    return access(p.c_str(), X_OK) == 0 ? p : std::string();
}

// Folders of the system's own programs; a utility named by a path elsewhere (a
// script in the user area that happens to be called "rm") is not the utility.
constexpr std::array<std::string_view, 4> kProgramFolders = {"/bin/", "/usr/bin/", "/sbin/", "/usr/sbin/"};

bool isPlainUtility(std::string_view name)
{
    if (contains(kPlainUtilities, name))
        return true;
    if (!isPlainWord(name) || !contains(kPlainUtilities, baseName(name)))
        return false;
    std::string_view folder = name.substr(0, name.size() - baseName(name).size());
    return contains(kProgramFolders, folder);
}

// The program word as it goes into a command text under the scratch root.
std::string programWord(std::string_view word)
{
    if (isPlainUtility(word))
        return std::string(word);
    std::string own = ownStandin(word);
    if (!own.empty())
        return shellQuote(own);
    // No stand-in of its own: the recorder, told the name it stands for.
    if (isPlainWord(word))
        return shellQuote(recorder()) + " " + shellQuote(baseName(word));
    return shellQuote(recorder()) + " " + std::string(word);
}

// The word without the quotes around it ("/x" or '/x'), or the word itself.
std::string_view unquoted(std::string_view word)
{
    if (word.size() >= 2 && (word.front() == '"' || word.front() == '\'') && word.back() == word.front())
        return word.substr(1, word.size() - 2);
    return word;
}

// An argument word: absolute paths go under the root, also when they stand in
// quotes (the shell joins the quoted root and the word). Only the root prefix is
// quoted, so globs in the rest still expand.
std::string argumentWord(std::string_view word)
{
    std::string_view path = unquoted(word);
    if (path.size() < 2 || path.front() != '/' || contains(kHostDevices, path))
        return std::string(word);
    return shellQuote(kx_root()) + std::string(word);
}

bool isAssignment(std::string_view word)
{
    auto eq = word.find('=');
    if (eq == std::string_view::npos || eq == 0)
        return false;
    return std::all_of(word.begin(), word.begin() + static_cast<long>(eq), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    }) && !std::isdigit(static_cast<unsigned char>(word.front()));
}

}  // namespace

std::string kx_shellCallLog()
{
    return kx_isScratch() ? kx_path(KX_CALL_LOG) : std::string();
}

std::string kx_shellProgram(std::string_view name)
{
    if (!kx_isScratch() || isPlainUtility(name))
        return std::string(name);
    std::string own = ownStandin(name);
    return own.empty() ? recorder() : own;
}

std::string kx_shellCommandText(std::string_view text)
{
    if (!kx_isScratch())
        return std::string(text);

    std::string out;
    out.reserve(text.size() + 64);
    bool commandPosition = true;
    bool redirectTarget = false;
    bool inBackquote = false;
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == ' ' || c == '\t') {
            out += c;
            ++i;
            continue;
        }
        if (c == '\n' || c == ';' || c == '|' || c == '&' || c == '(' || c == ')' || c == '`') {
            out += c;
            ++i;
            // A command substitution `...` starts a command and its end an argument, like ( and ).
            if (c == '`')
                inBackquote = !inBackquote;
            commandPosition = c == '`' ? inBackquote : c != ')';
            redirectTarget = false;
            continue;
        }
        if (c == '<' || c == '>') {
            out += c;
            ++i;
            while (i < text.size() && (text[i] == '>' || text[i] == '&')) {
                out += text[i];
                ++i;
            }
            redirectTarget = true;
            continue;
        }
        // One word, quotes and escapes kept as they stand.
        std::size_t start = i;
        while (i < text.size()) {
            char d = text[i];
            if (d == '\\' && i + 1 < text.size()) {
                i += 2;
                continue;
            }
            if (d == '\'' || d == '"') {
                std::size_t close = text.find(d, i + 1);
                i = (close == std::string_view::npos) ? text.size() : close + 1;
                continue;
            }
            if (std::strchr(" \t\n;|&()<>`", d) != nullptr)
                break;
            ++i;
        }
        std::string_view word = text.substr(start, i - start);
        // A file-descriptor number directly before a redirection ("2>").
        bool fdNumber = i < text.size() && (text[i] == '<' || text[i] == '>') &&
                        std::all_of(word.begin(), word.end(), [](char d) { return std::isdigit(static_cast<unsigned char>(d)); });
        if (redirectTarget) {
            out += argumentWord(word);
            redirectTarget = false;
        } else if (fdNumber) {
            out += word;
        } else if (commandPosition) {
            if (isAssignment(word)) {
                // NAME=/path: the value is a path like any argument.
                auto eq = word.find('=');
                out += word.substr(0, eq + 1);
                out += argumentWord(word.substr(eq + 1));
            } else {
                out += programWord(word);
                commandPosition = contains(kKeepsCommandPosition, word);
            }
        } else {
            out += argumentWord(word);
        }
    }
    return out;
}

int kx_shellSpawn(const std::vector<std::string>& argv)
{
    if (argv.empty())
        return -1;
    std::vector<std::string> args;
    std::string program = kx_shellProgram(argv[0]);
    args.push_back(program);
    if (kx_isScratch() && program == recorder())
        args.emplace_back(baseName(argv[0]));
    args.insert(args.end(), argv.begin() + 1, argv.end());

    std::vector<char*> cargv;
    for (auto& a : args)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawnp(&pid, cargv[0], nullptr, nullptr, cargv.data(), environ);
    if (rc != 0)
        return 127 << 8;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}
