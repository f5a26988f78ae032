#include "platform/console.h"

#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <streambuf>

#include "platform/files.h"

namespace console {
namespace {

// Escape sequences; the alternate screen keeps the user's own screen and
// colours safe while the program runs.
constexpr char enter_screen[] = "\x1b[?1049h";
constexpr char leave_screen[] = "\x1b[0m\x1b[?1049l";

// Set by the stop, continue and resize signals: the screen is to be drawn
// again at the next point where the program waits or shows progress.
volatile std::sig_atomic_t redraw_wanted = 0;
std::string colours;  // the escape sequence of the skin in use, drawn first on a redraw

termios saved_mode{};
termios between_reads{};  // the mode while no prompt reads; saved_mode unless keys are held
bool keys_held = false;
volatile std::sig_atomic_t have_saved_mode = 0;
volatile std::sig_atomic_t screen_entered = 0;
volatile std::sig_atomic_t restored = 0;
bool out_tty = false;
bool in_tty = false;
bool initialised = false;

// Rows of the terminal, or nothing when it does not say.
int terminal_rows() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0) return 0;
    return size.ws_row;
}

// A screen with more lines than the terminal has rows loses leading empty
// lines first, so that the top of its boxes stays in view.
std::string_view fitted(std::string_view screen) {
    const int rows = terminal_rows();
    if (rows <= 0) return screen;
    const auto lines = static_cast<std::size_t>(std::count(screen.begin(), screen.end(), '\n')) + 1;
    std::size_t excess = lines > static_cast<std::size_t>(rows) ? lines - static_cast<std::size_t>(rows) : 0;
    while (excess > 0 && !screen.empty() && screen.front() == '\n') {
        screen.remove_prefix(1);
        --excess;
    }
    return screen;
}

constexpr std::string_view clear_sequence = "\x1b[H\x1b[2J";

void write_all(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
}

// UTF-8 glyph of a line character, or nullptr for any other byte.
const char* glyph(unsigned char c) {
    switch (c) {
        case 201: return "\u2554";  // top left corner
        case 187: return "\u2557";  // top right corner
        case 200: return "\u255A";  // bottom left corner
        case 188: return "\u255D";  // bottom right corner
        case 186: return "\u2551";  // side
        case 205: return "\u2550";  // horizontal line
        case 204: return "\u2560";  // left end of a separator
        case 185: return "\u2563";  // right end of a separator
        case 219: return "\u2588";  // block
        default: return nullptr;
    }
}

void render_into(std::string& out, const char* s, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) {
        if (const char* g = glyph(static_cast<unsigned char>(s[k]))) out += g;
        else out += s[k];
    }
}

// Collects a screen and writes it to the terminal in one piece on flush.
// Keeps what was written since the screen was last cleared, so that the
// screen can be drawn again and its last line handed to a line editor.
class ConsoleBuf : public std::streambuf {
public:
    void set_verbatim(bool on) { verbatim_ = on; }
    int sync() override {
        std::string_view out = pending_;
        if (out.starts_with(clear_sequence)) {
            // A whole new screen: fitted to the terminal.
            write_all(STDOUT_FILENO, clear_sequence.data(), clear_sequence.size());
            out = fitted(out.substr(clear_sequence.size()));
        }
        write_all(STDOUT_FILENO, out.data(), out.size());
        pending_.clear();
        return 0;
    }
    // The screen drawn again from its record; without its unfinished last
    // line when a line editor draws that itself.
    void redraw(bool last_line) {
        sync();
        std::string_view screen = screen_;
        if (!last_line) screen = screen.substr(0, screen.rfind('\n') + 1);
        std::string out = colours;
        out += clear_sequence;
        out += fitted(screen);
        write_all(STDOUT_FILENO, out.data(), out.size());
    }
    // A new screen starts: what follows is all it holds.
    void start_screen() { screen_.clear(); }
    const std::string& screen() const { return screen_; }
    // The unfinished last line of the screen, taken out of the pending output
    // (or erased from the terminal when it was written already); the rest is
    // written. The line stays in the screen's record.
    std::string take_last_line() {
        const std::size_t nl = screen_.rfind('\n');
        std::string line = nl == std::string::npos ? screen_ : screen_.substr(nl + 1);
        const bool pending = pending_.size() >= line.size() &&
                             pending_.compare(pending_.size() - line.size(), line.size(), line) == 0;
        if (pending) pending_.resize(pending_.size() - line.size());
        sync();
        if (!pending && !line.empty()) write_all(STDOUT_FILENO, "\r\x1b[K", 4);
        return line;
    }
    // Text that reached the terminal another way (a line editor's echo).
    void record(std::string_view text) { keep(text); }

protected:
    int_type overflow(int_type ch) override {
        if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
        char c = traits_type::to_char_type(ch);
        xsputn(&c, 1);
        return ch;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        const std::size_t before = pending_.size();
        if (verbatim_) pending_.append(s, static_cast<std::size_t>(n));
        else render_into(pending_, s, static_cast<std::size_t>(n));
        keep(std::string_view(pending_).substr(before));
        if (pending_.size() > (1u << 16)) sync();
        return n;
    }

private:
    void keep(std::string_view text) {
        // A screen is a few KiB; only a very long progress display grows it,
        // and then its start is of no use any more.
        if (screen_.size() + text.size() > screen_limit) screen_.clear();
        screen_.append(text);
    }
    static constexpr std::size_t screen_limit = 1u << 20;
    std::string pending_;
    std::string screen_;
    bool verbatim_ = false;
};

ConsoleBuf* console_buf() {
    static ConsoleBuf* buf = new ConsoleBuf;  // outlives every static destructor
    return buf;
}

std::ostream& console_stream() {
    static std::ostream* stream = new std::ostream(console_buf());
    return *stream;
}

// Ctrl-Z: the user's terminal back (mode, screen, colours), then the stop the
// signal asks for; on continuing, the program's terminal again, and the screen
// drawn anew when the program next can.
extern "C" void on_stop(int) {
    const int saved_errno = errno;
    if (!restored) {
        termios now{};
        const bool have_now = in_tty && tcgetattr(STDIN_FILENO, &now) == 0;
        if (have_saved_mode) tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
        if (screen_entered) write_all(STDOUT_FILENO, leave_screen, sizeof leave_screen - 1);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        struct sigaction ours {};
        sigaction(SIGTSTP, &dfl, &ours);
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGTSTP);
        pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
        (void)raise(SIGTSTP);
        // Continued.
        pthread_sigmask(SIG_BLOCK, &stop, nullptr);
        sigaction(SIGTSTP, &ours, nullptr);
        if (screen_entered) write_all(STDOUT_FILENO, enter_screen, sizeof enter_screen - 1);
        if (have_now) tcsetattr(STDIN_FILENO, TCSANOW, &now);
        redraw_wanted = 1;
    }
    errno = saved_errno;
}

// Continued after a stop from elsewhere, or the window resized.
extern "C" void on_change(int) { redraw_wanted = 1; }

extern "C" void on_signal(int sig) {
    files::remove_pending_temp();
    restore();
    // Ends the program the way the signal itself would.
    (void)std::signal(sig, SIG_DFL);
    (void)std::raise(sig);
}

void at_exit() {
    console_stream().flush();
    restore();
}

void set_input_mode(const termios& mode) {
    while (tcsetattr(STDIN_FILENO, TCSANOW, &mode) != 0 && errno == EINTR) {
    }
}

}  // namespace

void init() {
    if (initialised) return;
    initialised = true;
    out_tty = isatty(STDOUT_FILENO) == 1;
    in_tty = isatty(STDIN_FILENO) == 1;
    if (in_tty && tcgetattr(STDIN_FILENO, &saved_mode) == 0) have_saved_mode = 1;

    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);
    // A write past the file size limit then fails with EFBIG, like a full
    // disk, instead of ending the program with its files half done.
    (void)std::signal(SIGXFSZ, SIG_IGN);

    if (out_tty) {
        // Not restarted: a wait for a key or a line ends, so that the screen
        // can be drawn again at once.
        struct sigaction stop {};
        stop.sa_handler = on_stop;
        sigemptyset(&stop.sa_mask);
        sigaction(SIGTSTP, &stop, nullptr);
        struct sigaction change {};
        change.sa_handler = on_change;
        sigemptyset(&change.sa_mask);
        sigaction(SIGCONT, &change, nullptr);
        sigaction(SIGWINCH, &change, nullptr);
    }
    if (std::atexit(at_exit) != 0) {
        // Without the handler the terminal is still restored on every signal.
    }

    if (out_tty) {
        write_all(STDOUT_FILENO, enter_screen, sizeof enter_screen - 1);
        screen_entered = 1;
    }
}

void restore() {
    if (restored) return;
    restored = 1;
    if (have_saved_mode) tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
    if (screen_entered) write_all(STDOUT_FILENO, leave_screen, sizeof leave_screen - 1);
}

std::ostream& out() { return console_stream(); }

void flush() { console_stream().flush(); }

void write_error(std::string_view message) { write_all(STDERR_FILENO, message.data(), message.size()); }

bool output_is_terminal() { return out_tty; }

bool wait_for_input(bool last_line, void (*after_redraw)()) {
    // The signals that ask for a redraw are held while the request is looked
    // at, and let in only by ppoll itself: one that comes just before the
    // wait ends it instead of waiting behind it.
    sigset_t held;
    sigemptyset(&held);
    for (int sig : {SIGTSTP, SIGCONT, SIGWINCH}) sigaddset(&held, sig);
    for (;;) {
        sigset_t before;
        pthread_sigmask(SIG_BLOCK, &held, &before);
        if (redraw_wanted) {
            pthread_sigmask(SIG_SETMASK, &before, nullptr);
            if (redraw_if_wanted(last_line) && after_redraw != nullptr) after_redraw();
            continue;
        }
        pollfd p{STDIN_FILENO, POLLIN, 0};
        const int r = ::ppoll(&p, 1, nullptr, &before);
        const int error = errno;
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        if (r > 0) return true;
        if (r < 0 && error != EINTR) return false;
    }
}

bool redraw_if_wanted(bool last_line) {
    if (!redraw_wanted || !out_tty) return false;
    redraw_wanted = 0;
    console_buf()->redraw(last_line);
    return true;
}

void clear_screen() {
    console_buf()->start_screen();
    if (out_tty) {
        console_stream() << "\x1b[H\x1b[2J";
        console_buf()->start_screen();  // the clearing is not part of the screen
    }
}

std::string take_prompt() { return console_buf()->take_last_line(); }

void typed(std::string_view line) {
    console_buf()->record(line);
    console_buf()->record("\n");
}

bool set_color(char background, char text) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    int bg = digit(background), fg = digit(text);
    if (bg < 0 || fg < 0) return false;
    if (!out_tty) return true;
    // The console's colour order (blue before red) mapped to the terminal's.
    static constexpr int ansi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
    int a_bg = ansi[bg], a_fg = ansi[fg];
    int bg_code = a_bg < 8 ? 40 + a_bg : 100 + a_bg - 8;
    int fg_code = a_fg < 8 ? 30 + a_fg : 90 + a_fg - 8;
    colours = "\x1b[0;" + std::to_string(bg_code) + ';' + std::to_string(fg_code) + 'm';
    console_stream() << colours << "\x1b[2J";
    return true;
}

void wait_key() {
    if (!in_tty || !have_saved_mode) {
        flush();
        return;
    }
    // Single keys without echo from before the prompt shows, so a key pressed
    // as soon as it appears is not echoed.
    termios raw = saved_mode;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    set_input_mode(raw);
    flush();
    unsigned char c = 0;
    ssize_t got = -1;
    do {
        if (!wait_for_input(true, nullptr)) break;
        got = ::read(STDIN_FILENO, &c, 1);
    } while (got < 0 && errno == EINTR);
    if (got == 1 && c == 0x1b) {
        // The rest of an escape sequence (arrows, function keys) belongs to the same key.
        pollfd p{STDIN_FILENO, POLLIN, 0};
        unsigned char rest[32];
        while (::poll(&p, 1, 30) == 1 && (p.revents & POLLIN)) {
            if (::read(STDIN_FILENO, rest, sizeof rest) <= 0) break;
        }
    }
    set_input_mode(keys_held ? between_reads : saved_mode);
}

void hold_keys() {
    if (!in_tty || !have_saved_mode) return;
    if (!keys_held) {
        // Echo stays on: the line editor shows what is typed only when it is.
        between_reads = saved_mode;
        between_reads.c_lflag &= static_cast<tcflag_t>(~ICANON);
        between_reads.c_cc[VMIN] = 1;
        between_reads.c_cc[VTIME] = 0;
        keys_held = true;
    }
    set_input_mode(between_reads);
}

void working() {
    if (keys_held) set_input_mode(saved_mode);
}

std::string printable(std::string_view text) {
    // Only whole, valid UTF-8 characters that are not controls pass: a stray
    // byte of 0x80 to 0x9F is a C1 control to a terminal that takes 8-bit
    // controls (0x9B acts as ESC [), and a broken sequence could swallow the
    // bytes after it.
    std::string out;
    out.reserve(text.size());
    for (std::size_t k = 0; k < text.size();) {
        const auto c = static_cast<unsigned char>(text[k]);
        if (c < 0x80) {
            out += c < 0x20 || c == 0x7F ? '?' : text[k];
            ++k;
            continue;
        }
        std::size_t len = 0;
        std::uint32_t code = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            code = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            code = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            code = c & 0x07u;
        }
        bool whole = len > 0 && k + len <= text.size();
        for (std::size_t j = 1; whole && j < len; ++j) {
            const auto b = static_cast<unsigned char>(text[k + j]);
            whole = (b & 0xC0u) == 0x80u;
            code = (code << 6) | (b & 0x3Fu);
        }
        // Overlong forms, surrogates and code points beyond Unicode are no characters.
        whole = whole && !(len == 3 && code < 0x800) && !(len == 4 && (code < 0x10000 || code > 0x10FFFF)) &&
                !(code >= 0xD800 && code <= 0xDFFF);
        if (!whole) {
            out += '?';  // this byte alone; the next one is judged on its own
            ++k;
            continue;
        }
        if (code <= 0x9F)
            out += '?';  // a C1 control written in UTF-8
        else
            out.append(text.substr(k, len));
        k += len;
    }
    return out;
}

std::ostream& operator<<(std::ostream& os, verbatim v) {
    const std::string text = printable(v.text);
    auto* buf = dynamic_cast<ConsoleBuf*>(os.rdbuf());
    if (buf) buf->set_verbatim(true);
    os.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (buf) buf->set_verbatim(false);
    return os;
}

std::size_t columns(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t k = 0; k < text.size();) {
        auto c = static_cast<unsigned char>(text[k]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || k + len > text.size()) return text.size();
        for (std::size_t j = 1; j < len; ++j)
            if ((static_cast<unsigned char>(text[k + j]) & 0xC0) != 0x80) return text.size();
        k += len;
        ++count;
    }
    return count;
}

}  // namespace console
