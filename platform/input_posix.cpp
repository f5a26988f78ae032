#include "platform/input.h"

#include <readline/history.h>
#include <readline/readline.h>
#include <unistd.h>

#include <cstdio>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/console.h"
#include "platform/files.h"

namespace input {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Characters that stand for something else in a word unless escaped.
constexpr char special[] = " \t\n\r\v\f\\\"'";

bool is_special(char c) { return c != '\0' && std::strchr(special, c) != nullptr; }

// ---------------------------------------------------------------------------
// Readline: set up once, asked for one line at a time.

Completion completing = Completion::none;  // what Tab offers at the prompt being read

// A copy on the heap, which readline frees.
char* heap_copy(std::string_view s) {
    auto* p = static_cast<char*>(std::malloc(s.size() + 1));
    if (p == nullptr) return nullptr;
    std::memcpy(p, s.data(), s.size());
    p[s.size()] = '\0';
    return p;
}

// Names as Tab inserts them: escaped with backslashes, unless the user has
// opened a quote, which readline then closes.
char* quote_name(char* text, int /*match_type*/, char* quote_pointer) {
    if (quote_pointer != nullptr && *quote_pointer != '\0') return heap_copy(text);
    return heap_copy(quoted(text));
}

// What the user has typed of a name, as the name itself.
char* unquote_name(char* text, int quote_char) {
    if (quote_char == '\'') return heap_copy(text);
    std::string out;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\\' && p[1] != '\0') ++p;
        out += *p;
    }
    return heap_copy(out);
}

// Whether a character of the line is taken as it is by a backslash before it.
int escaped(char* text, int index) {
    int backslashes = 0;
    for (int k = index - 1; k >= 0 && text[k] == '\\'; --k) ++backslashes;
    return backslashes % 2;
}

// Of the files Tab found, only encrypted files and folders stay.
int keep_encrypted(char** matches) {
    if (matches == nullptr || matches[0] == nullptr) return 0;
    const auto wanted = [](const char* name) {
        return std::string_view(name).ends_with(".zaf") || files::is_folder(name);
    };
    if (matches[1] == nullptr) {
        // A single match stands alone, in place of the common prefix.
        if (!wanted(matches[0])) {
            std::free(matches[0]);
            matches[0] = nullptr;
        }
        return 0;
    }
    // matches[0] is the common prefix of the rest, the candidates; that of
    // the candidates kept can only be as long or longer.
    std::size_t out = 1;
    for (std::size_t k = 1; matches[k] != nullptr; ++k) {
        if (wanted(matches[k])) {
            matches[out++] = matches[k];
        } else {
            std::free(matches[k]);
        }
    }
    matches[out] = nullptr;
    if (out == 1) {
        std::free(matches[0]);
        matches[0] = nullptr;
    } else if (out == 2) {
        // One candidate left: it is the completion itself.
        std::free(matches[0]);
        matches[0] = matches[1];
        matches[1] = nullptr;
    }
    return 0;
}

std::vector<std::string> backup_candidates;

// NAME of every backup/_sifra_NAME.bak that starts with what was typed.
char* backup_name(const char* text, int state) {
    if (state == 0) {
        backup_candidates.clear();
        const std::unique_ptr<char, decltype(&std::free)> unquoted(
            unquote_name(const_cast<char*>(text), rl_completion_quote_character), &std::free);
        const std::string typed = unquoted ? unquoted.get() : "";
        files::BackupFolder folder;
        if (!folder.open("backup", files::BackupFolder::Missing::leave)) return nullptr;
        for (const std::string& file : folder.list(".bak")) {
            if (!file.starts_with("_sifra_")) continue;
            const std::string name = file.substr(7, file.size() - 7 - 4);
            if (name.starts_with(typed)) backup_candidates.push_back(name);
        }
    }
    if (static_cast<std::size_t>(state) >= backup_candidates.size()) return nullptr;
    return heap_copy(backup_candidates[static_cast<std::size_t>(state)]);
}

char** complete(const char* text, int /*start*/, int /*end*/) {
    rl_attempted_completion_over = 1;  // no fallback to readline's own file names
    switch (completing) {
        case Completion::files:
        case Completion::encrypted_files:
            rl_filename_completion_desired = 1;
            rl_ignore_some_completions_function = completing == Completion::encrypted_files ? keep_encrypted : nullptr;
            return rl_completion_matches(text, rl_filename_completion_function);
        case Completion::backups:
            rl_ignore_some_completions_function = nullptr;
            rl_filename_completion_desired = 1;  // names are quoted like files
            return rl_completion_matches(text, backup_name);
        case Completion::none:
            break;
    }
    return nullptr;
}

// After Ctrl-Z and fg, or a resize, the screen has been drawn again but for
// its last line: the prompt, with what was typed so far.
void redraw_line() {
    rl_reset_screen_size();
    rl_on_new_line();
    rl_redisplay();
}

// Readline's keys, read one at a time; the wait draws the screen again
// whenever it is asked to.
int read_key(FILE* /*stream*/) {
    for (;;) {
        if (!console::wait_for_input(false, redraw_line)) return EOF;
        unsigned char c = 0;
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got == 1) return c;
        if (got < 0 && errno == EINTR) continue;
        return EOF;
    }
}

void set_up_readline() {
    static bool done = false;
    if (done) return;
    done = true;
    rl_getc_function = read_key;
    rl_readline_name = "zlatok";  // for conditions in the user's ~/.inputrc
    // The program's own handlers stay in charge of every signal.
    rl_catch_signals = 0;
    rl_catch_sigwinch = 0;
    rl_attempted_completion_function = complete;
    rl_completer_word_break_characters = const_cast<char*>(" \t\n");
    rl_basic_word_break_characters = const_cast<char*>(" \t\n");
    rl_completer_quote_characters = "\"'";
    rl_filename_quote_characters = special;
    rl_filename_quoting_function = quote_name;
    rl_filename_dequoting_function = unquote_name;
    rl_char_is_quoted_p = escaped;
    using_history();  // in memory only: names are private, none is saved
}

// The prompt as readline wants it: tabs laid out as the terminal lays them
// out, escape sequences marked as taking no room.
std::string readline_prompt(std::string_view line) {
    std::string out;
    std::size_t column = 0;
    for (std::size_t k = 0; k < line.size(); ++k) {
        const char c = line[k];
        if (c == '\t') {
            const std::size_t to = (column / 8 + 1) * 8;
            out.append(to - column, ' ');
            column = to;
        } else if (c == '\x1b') {
            std::size_t end = k + 1;
            if (end < line.size() && line[end] == '[') {
                ++end;
                while (end < line.size() && !(line[end] >= 0x40 && line[end] <= 0x7E)) ++end;
            }
            out += '\001';
            out.append(line.substr(k, end + 1 - k));
            out += '\002';
            k = end;
        } else {
            out += c;
            if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++column;
        }
    }
    return out;
}

}  // namespace

WordReader::WordReader(int fd) : fd_(fd) {}

WordReader WordReader::from_text(std::string text) {
    WordReader r(-1);
    r.buf_ = std::move(text);
    return r;
}

bool WordReader::fill(Completion completion) {
    if (back_ || eof_ || fd_ < 0) {
        eof_ = eof_ || fd_ < 0;
        return false;
    }
    if (pos_ > 0) {
        buf_.erase(0, pos_);
        pos_ = 0;
    }
    if (terminal_) {
        set_up_readline();
        console::hold_keys();
        const std::string prompt = readline_prompt(console::take_prompt());
        completing = completion;
        const std::unique_ptr<char, decltype(&std::free)> line(readline(prompt.c_str()), &std::free);
        completing = Completion::none;
        if (!line) {
            // Ctrl-D on an empty line: back to the main menu, not the end.
            back_ = true;
            console::typed("");
            return false;
        }
        if (line.get()[0] != '\0') add_history(line.get());
        console::typed(line.get());
        buf_.append(line.get());
        buf_ += '\n';
        return true;
    }
    console::flush();  // the prompt must be visible before the wait
    char tmp[4096];
    for (;;) {
        if (fd_ == STDIN_FILENO && console::output_is_terminal() && !console::wait_for_input(true, nullptr)) {
            eof_ = true;
            return false;
        }
        ssize_t got = ::read(fd_, tmp, sizeof tmp);
        if (got > 0) {
            buf_.append(tmp, static_cast<std::size_t>(got));
            return true;
        }
        if (got < 0 && errno == EINTR) continue;
        eof_ = true;
        return false;
    }
}

bool WordReader::skip_blanks(Completion completion) {
    for (;;) {
        while (pos_ < buf_.size() && is_blank(buf_[pos_])) ++pos_;
        if (pos_ < buf_.size()) return true;
        if (!fill(completion)) return false;
    }
}

std::optional<Word> WordReader::word(Completion completion) {
    if (back_ || !skip_blanks(completion)) return std::nullopt;
    Word w;
    char quote = 0;
    // More input is asked for only within a word that the input so far cuts
    // short; a word never goes on past its line.
    auto more = [&] { return pos_ < buf_.size() || fill(completion); };
    while (more()) {
        const char c = buf_[pos_];
        if (c == '\n' && quote != 0) {
            w.unfinished = true;  // the line ended inside the quote
            return w;
        }
        if (quote == '\'') {
            ++pos_;
            if (c == '\'') quote = 0;
            else w.text += c;
            continue;
        }
        if (c == '\\') {
            ++pos_;
            if (!more() || buf_[pos_] == '\n') {
                w.unfinished = true;
                return w;
            }
            w.text += buf_[pos_++];
            continue;
        }
        if (quote == '"') {
            ++pos_;
            if (c == '"') quote = 0;
            else w.text += c;
            continue;
        }
        if (is_blank(c)) return w;
        ++pos_;
        if (c == '\'' || c == '"') quote = c;
        else w.text += c;
    }
    if (quote != 0) w.unfinished = true;  // the input ended inside the quote
    return w;
}

std::optional<char> WordReader::answer() {
    if (back_ || !skip_blanks(Completion::none)) return std::nullopt;
    return buf_[pos_++];
}

WordReader& console_input() {
    static WordReader reader = [] {
        WordReader r(STDIN_FILENO);
        r.terminal_ = ::isatty(STDIN_FILENO) == 1 && console::output_is_terminal();
        return r;
    }();
    return reader;
}

std::string quoted(std::string_view word) {
    if (word.empty()) return "''";
    std::string out;
    for (const char c : word) {
        if (is_special(c)) out += '\\';
        out += c;
    }
    return out;
}

int leading_number(std::string_view word) {
    std::size_t k = 0;
    while (k < word.size() && is_blank(word[k])) ++k;
    bool negative = false;
    if (k < word.size() && (word[k] == '+' || word[k] == '-')) negative = word[k++] == '-';
    long long value = 0;
    for (; k < word.size() && word[k] >= '0' && word[k] <= '9'; ++k) {
        value = value * 10 + (word[k] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    if (value < INT_MIN) value = INT_MIN;
    return static_cast<int>(value);
}

}  // namespace input
