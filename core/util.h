// Small services: "~" expansion, saving data, the child reaper, line splitting, command lines.
#pragma once
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

// Longest file name FixFilename accepts or produces.
constexpr std::size_t kMaxFilename = 260;

// Expands a leading "~", "~user" or "/~"; none for an unset HOME, an unknown
// user, or a result longer than kMaxFilename characters.
std::optional<std::string> FixFilename(std::string_view name);

// Writes the bytes to a file, or to the standard input of a shell command when
// target begins with "|". Returns 0, or -1 (a partly written file is removed).
int SaveData(const char* data, std::size_t length, std::string_view target);

// Installs the SIGCHLD handler that collects finished children.
void StartReaper();
void ReapChild(int sig);

// Next token of text up to delim; runs of delim after it are skipped. rest is
// set to where the next token starts, or nullptr at the end of the text. None
// when text is nullptr. Tokens are cut at 5119 characters.
std::optional<std::string> mystrtok(const char* text, char delim, const char** rest);

// Fills each "%s" of a template with the next argument in turn; "%%" is a percent
// sign, and any other "%", or a "%s" past the last argument, stays as written.
// Catalogue texts may come from a language file, so they are never used as
// printf formats.
std::string FillTemplate(std::string_view templ, std::initializer_list<std::string_view> args);

// The template with each "%s" replaced by file ("%%" is a percent sign); with a
// non-empty path, prefixed by "PATH=$PATH:<path>; export PATH; ".
std::string CreateCommandLine(std::string_view templ, const char* path, std::string_view file);

// The text with "<", ">" and "&" replaced by their entity references.
std::string EscapeHTML(std::string_view text);

// Shell-quotes a word so that it reaches a command as one literal argument.
std::string ShellQuote(std::string_view word);

// The text of a message page for the status line: marks dropped, a heading followed by ": ",
// the common entities decoded, white space collapsed; at most 400 characters.
std::string MessageText(std::string_view html);

// Creates the directory and any missing parents, new ones with mode 0700; true when it exists
// as a directory afterwards.
bool MakePrivateDirectory(const std::string& path);
