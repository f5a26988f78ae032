/*
 * Runs the program under test on a pseudo-terminal and lets tests type keys, wait for output or
 * for screen text, resize the terminal and collect the exit status. PtySession forks a child that
 * becomes a session leader with the pty slave as its controlling terminal, optionally as another
 * user, with stdin from a pipe or stderr to a file; startup errors come back over a close-on-exec
 * pipe. Every byte read from the nonblocking master is appended to output_ and fed to Screen, a
 * small terminal model with a main and an alternate grid of cells, so tests can match what a user
 * would see. SessionTest holds one session per test and prints its last screen when the test
 * fails.
 */
#include "support/pty_session.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace zt {

// When ZLATOK_UNDER_TEST is set and not empty it replaces the built-in ZLATOK_BIN, so the same
// tests can run another binary.
std::string program_under_test() {
  const char* other = std::getenv("ZLATOK_UNDER_TEST");
  return other != nullptr && *other != '\0' ? other : ZLATOK_BIN;
}

// Closes the descriptor held so far, if any, before taking ownership of fd.
void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

// ---------------------------------------------------------------------------
// Screen

namespace {
// Drawn in one cell for each byte or byte sequence that is not valid UTF-8.
constexpr char replacement_char[] = "\xEF\xBF\xBD";
}

// Sizes below 1 become 1, so the grids always have a cell for the cursor and rows_ - 1 and cols_ -
// 1 are never negative.
Screen::Screen(int rows, int cols)
    : rows_(std::max(rows, 1)), cols_(std::max(cols, 1)), main_(blank_grid()), alt_(blank_grid()) {}

// Each cell holds one character as a string, so a multi-byte UTF-8 character still fills exactly
// one column.
Screen::Grid Screen::blank_grid() const {
  return Grid(static_cast<size_t>(rows_), std::vector<std::string>(static_cast<size_t>(cols_), " "));
}

// Keeps the text that still fits, pads new rows and columns with spaces and cuts the rest, in both
// grids, then pulls the cursor inside. Example: going from 24x80 to 10x40 with the cursor at row
// 20, col 70 leaves it at row 9, col 39.
void Screen::resize(int rows, int cols) {
  rows_ = std::max(rows, 1);
  cols_ = std::max(cols, 1);
  for (Grid* g : {&main_, &alt_}) {
    g->resize(static_cast<size_t>(rows_), std::vector<std::string>(static_cast<size_t>(cols_), " "));
    // Rows kept from before still have the old width, so each one is resized on its own.
    for (auto& line : *g) line.resize(static_cast<size_t>(cols_), " ");
  }
  row_ = std::min(row_, rows_ - 1);
  col_ = std::min(col_, cols_ - 1);
  wrap_pending_ = false;
}

// A sequence split between two reads resumes correctly, because the parser state and any partial
// UTF-8 character are kept in members between calls.
void Screen::feed(std::string_view bytes) {
  for (const char c : bytes) byte(static_cast<unsigned char>(c));
}

// Handles one byte in the current parser state: plain text, after ESC, ESC with intermediate
// bytes, CSI parameters, or a string sequence that is skipped until BEL or ST.
void Screen::byte(unsigned char b) {
  switch (state_) {
    case State::ground:
      // A continuation byte (10xxxxxx) adds to the pending character; any other byte ends it early
      // and is then handled on its own below.
      if (utf8_missing_ > 0) {
        if ((b & 0xC0) == 0x80) {
          utf8_ += static_cast<char>(b);
          if (--utf8_missing_ == 0) {
            // After the move utf8_ is valid but unspecified, so it is cleared before the next
            // character.
            put(std::move(utf8_));
            utf8_.clear();
          }
          return;
        }
        // A truncated character still took a column on a real terminal.
        utf8_missing_ = 0;
        utf8_.clear();
        put(replacement_char);
      }
      if (b == 0x1B) {
        state_ = State::escape;
      } else if (b < 0x20 || b == 0x7F) {
        control(b);
      } else if (b < 0x80) {
        put(std::string(1, static_cast<char>(b)));
      } else if (b >= 0xC2 && b <= 0xF4) {
        utf8_.assign(1, static_cast<char>(b));
        // The lead byte gives the length. Example: 0xC3 waits for 1 more byte, 0xE2 for 2, 0xF0
        // for 3.
        utf8_missing_ = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
      } else {
        // Stray continuation bytes 80-BF, the overlong leads C0 and C1, and F5-FF can never start
        // a valid character.
        put(replacement_char);
      }
      return;

    case State::escape:
      if (b == '[') {
        params_.clear();
        state_ = State::csi;
      } else if (b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_') {
        state_ = State::string;
      } else if (b >= 0x20 && b <= 0x2F) {
        state_ = State::escape_intermediate;  // charset designations like ESC ( B
      } else if (b == 0x1B) {
        // ESC ESC: the first one is dropped.
      } else if (b < 0x20) {
        control(b);
      } else {
        state_ = State::ground;
        switch (b) {
          // Save and restore the cursor position only; nothing else is kept.
          case '7':
            saved_row_ = row_;
            saved_col_ = col_;
            break;
          case '8':
            move_to(saved_row_, saved_col_);
            break;
          // At the bottom row D and E scroll like LF, and at the top row M scrolls down; E also
          // returns to column 0.
          case 'D':
            line_feed();
            break;
          case 'E':
            col_ = 0;
            line_feed();
            break;
          case 'M':
            reverse_line_feed();
            break;
          // Full reset: both grids are cleared, the main screen is shown and the cursor and its
          // saved position go to the top-left cell.
          case 'c':
            main_ = blank_grid();
            alt_ = blank_grid();
            alternate_ = false;
            row_ = col_ = saved_row_ = saved_col_ = 0;
            wrap_pending_ = false;
            break;
          default:
            break;
        }
      }
      return;

    case State::escape_intermediate:
      // A final byte 30-7E ends the designation; the character set it chooses is not modelled.
      if (b >= 0x30 && b <= 0x7E) {
        state_ = State::ground;
      } else if (b == 0x1B) {
        state_ = State::escape;
      } else if (b < 0x20) {
        control(b);
      }
      return;

    case State::csi:
      // Final bytes 40-7E run the command; parameter and intermediate bytes 20-3F, including a
      // private marker, are collected for csi_dispatch.
      if (b >= 0x40 && b <= 0x7E) {
        state_ = State::ground;
        csi_dispatch(b);
      } else if (b >= 0x20 && b <= 0x3F) {
        params_ += static_cast<char>(b);
      } else if (b == 0x1B) {
        state_ = State::escape;
      } else if (b < 0x20) {
        control(b);  // terminals act on C0 controls even inside a sequence
      }
      return;

    case State::string:
      // Only BEL or ESC backslash ends a string; every other byte inside is dropped.
      if (b == 0x07) {
        state_ = State::ground;
      } else if (b == 0x1B) {
        state_ = State::string_escape;
      }
      return;

    case State::string_escape:
      if (b == '\\') {
        state_ = State::ground;
      } else {
        state_ = State::escape;  // an ESC that is not ST starts a new sequence
        // Fed again in the escape state, so the byte after that ESC is treated as the start of the
        // new sequence.
        byte(b);
      }
      return;
  }
}

// Only CR, LF (and VT and FF, which act like it), BS and TAB change anything; BEL and every other
// control leave the screen alone.
void Screen::control(unsigned char b) {
  switch (b) {
    case '\r':
      col_ = 0;
      wrap_pending_ = false;
      break;
    case '\n':
    case '\v':
    case '\f':
      line_feed();
      break;
    case '\b':
      if (col_ > 0) --col_;
      wrap_pending_ = false;
      break;
    case '\t':
      // Moves to the next multiple of 8 and stops at the last column: from col 5 to 8, and from
      // col 77 on an 80-column screen to 79.
      col_ = std::min(cols_ - 1, (col_ / 8 + 1) * 8);
      wrap_pending_ = false;
      break;
    default:
      break;
  }
}

void Screen::put(std::string cell) {
  // Like xterm, the cursor stays on the last column after filling it and the
  // wrap happens only when another character follows, so a full-width box
  // line followed by CR LF does not leave an empty row behind.
  if (wrap_pending_) {
    wrap_pending_ = false;
    col_ = 0;
    line_feed();
  }
  // The cursor is always inside the grid: move_to clamps it and col_ only advances while it is
  // below cols_ - 1.
  grid()[static_cast<size_t>(row_)][static_cast<size_t>(col_)] = std::move(cell);
  if (col_ + 1 < cols_) {
    ++col_;
  } else {
    wrap_pending_ = true;
  }
}

// At the bottom row the whole active grid scrolls up by one. The top row is lost, since there is
// neither scrollback nor a scrolling region.
void Screen::line_feed() {
  wrap_pending_ = false;
  if (row_ + 1 < rows_) {
    ++row_;
    return;
  }
  Grid& g = grid();
  g.erase(g.begin());
  g.emplace_back(static_cast<size_t>(cols_), " ");
}

// Mirrors line_feed: at the top row the bottom row is dropped and a blank row is inserted above.
void Screen::reverse_line_feed() {
  wrap_pending_ = false;
  if (row_ > 0) {
    --row_;
    return;
  }
  Grid& g = grid();
  g.pop_back();
  g.emplace(g.begin(), static_cast<size_t>(cols_), " ");
}

// Blanks the cells from from_col up to but not including to_col, both ends clipped to the line.
// Example: CSI 5 X at col 78 of 80 blanks only cols 78 and 79.
void Screen::erase(int row, int from_col, int to_col) {
  auto& line = grid()[static_cast<size_t>(row)];
  for (int c = std::max(from_col, 0); c < std::min(to_col, cols_); ++c) line[static_cast<size_t>(c)].assign(1, ' ');
}

// Clamps instead of refusing, as a terminal does. Example: CSI 99 A from row 3 stops at row 0.
void Screen::move_to(int row, int col) {
  row_ = std::clamp(row, 0, rows_ - 1);
  col_ = std::clamp(col, 0, cols_ - 1);
  wrap_pending_ = false;
}

// Mode 1049 saves the cursor on entering and restores it on leaving; 47 and 1047 do neither. The
// alternate grid is cleared each time it is entered, and leaving while already on the main screen
// only drops the pending wrap.
void Screen::switch_screen(bool alternate, bool keep_cursor) {
  if (alternate) {
    if (keep_cursor) {
      saved_row_ = row_;
      saved_col_ = col_;
    }
    alt_ = blank_grid();
    alternate_ = true;
  } else if (alternate_) {
    alternate_ = false;
    if (keep_cursor) move_to(saved_row_, saved_col_);
  }
  wrap_pending_ = false;
}

// Splits the collected parameters into numbers and applies the cursor moves, erases, cursor saves
// and screen switches, which are the only commands that change the text.
void Screen::csi_dispatch(unsigned char final_byte) {
  std::string_view p = params_;
  char private_marker = 0;
  // A leading ?, >, < or = marks a private sequence; only ? is acted on below, and only for the
  // alternate-screen modes.
  if (!p.empty() && (p[0] == '?' || p[0] == '>' || p[0] == '<' || p[0] == '=')) {
    private_marker = p[0];
    p.remove_prefix(1);
  }
  // Intermediate bytes mark sequences such as cursor style (CSI 2 SP q),
  // none of which change the text.
  if (std::any_of(p.begin(), p.end(), [](char c) { return c >= 0x20 && c <= 0x2F; })) return;

  std::vector<int> n;  // -1 = parameter left out
  int current = -1;
  for (const char c : p) {
    if (c >= '0' && c <= '9') {
      // Digits build up the current parameter, capped at 100000 so a long run of digits cannot
      // overflow int. Example: "12;;3" gives 12, -1, 3, and an empty list gives a single -1.
      current = std::min((current < 0 ? 0 : current) * 10 + (c - '0'), 100000);
    } else {
      n.push_back(current);
      current = -1;
    }
  }
  n.push_back(current);
  // Counts and coordinates treat 0 like a missing parameter.
  auto count = [&](size_t i) { return i < n.size() && n[i] > 0 ? n[i] : 1; };
  // mode() makes a missing parameter 0, the default for J and K; count() makes it 1, so CSI H with
  // no parameters goes to the top-left cell.
  auto mode = [&](size_t i) { return i < n.size() && n[i] > 0 ? n[i] : 0; };

  if (private_marker == '?') {
    if (final_byte != 'h' && final_byte != 'l') return;
    for (const int v : n) {
      // One sequence may set several modes, as in CSI ? 1049 ; 25 h, so each value is looked at in
      // turn.
      if (v == 1049) switch_screen(final_byte == 'h', true);
      if (v == 47 || v == 1047) switch_screen(final_byte == 'h', false);
    }
    return;
  }
  if (private_marker != 0) return;

  switch (final_byte) {
    case 'H':
    case 'f':
      // Parameters count from 1 and the grid from 0: CSI 5;10 H puts the cursor at row 4, col 9.
      move_to(count(0) - 1, count(1) - 1);
      break;
    case 'A':
      move_to(row_ - count(0), col_);
      break;
    case 'B':
    case 'e':
      move_to(row_ + count(0), col_);
      break;
    case 'C':
    case 'a':
      move_to(row_, col_ + count(0));
      break;
    case 'D':
      move_to(row_, col_ - count(0));
      break;
    case 'E':
      move_to(row_ + count(0), 0);
      break;
    case 'F':
      move_to(row_ - count(0), 0);
      break;
    case 'G':
    case '`':
      move_to(row_, count(0) - 1);
      break;
    case 'd':
      move_to(count(0) - 1, col_);
      break;
    case 'J':
      // 0 erases from the cursor to the end, 1 from the start through the cursor, and 2 or any
      // higher value everything. The cursor stays where it is.
      switch (mode(0)) {
        case 0:
          erase(row_, col_, cols_);
          for (int r = row_ + 1; r < rows_; ++r) erase(r, 0, cols_);
          break;
        case 1:
          for (int r = 0; r < row_; ++r) erase(r, 0, cols_);
          erase(row_, 0, col_ + 1);
          break;
        default:
          for (int r = 0; r < rows_; ++r) erase(r, 0, cols_);
          break;
      }
      wrap_pending_ = false;
      break;
    case 'K':
      switch (mode(0)) {
        case 0:
          erase(row_, col_, cols_);
          break;
        case 1:
          erase(row_, 0, col_ + 1);
          break;
        default:
          erase(row_, 0, cols_);
          break;
      }
      wrap_pending_ = false;
      break;
    case 'X':
      // Blanks count(0) cells starting at the cursor; the cursor does not move.
      erase(row_, col_, col_ + count(0));
      wrap_pending_ = false;
      break;
    case 's':
      saved_row_ = row_;
      saved_col_ = col_;
      break;
    case 'u':
      move_to(saved_row_, saved_col_);
      break;
    default:
      break;  // colours (m) and everything else leave the text alone
  }
}

// Builds each row of the active grid by joining its cells and cutting trailing spaces. When every
// cell is a space, find_last_not_of gives npos, and npos + 1 wraps to 0, so the row becomes an
// empty string.
std::vector<std::string> Screen::lines() const {
  std::vector<std::string> out;
  out.reserve(grid().size());
  for (const auto& row : grid()) {
    std::string line;
    for (const auto& cell : row) line += cell;
    line.erase(line.find_last_not_of(' ') + 1);
    out.push_back(std::move(line));
  }
  return out;
}

// Only the active grid is used: text on the main screen cannot be seen while the alternate screen
// is shown.
std::string Screen::text() const {
  std::string out;
  const auto all = lines();
  for (size_t i = 0; i < all.size(); ++i) {
    if (i > 0) out += '\n';
    out += all[i];
  }
  return out;
}

// ---------------------------------------------------------------------------
// PtySession

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Descriptors 0-2 are about to be replaced in the child, so nothing the
// child still needs may live there; and none may leak into other processes
// the test binary starts.
UniqueFd high_cloexec(UniqueFd original) {
  // Takes the lowest free descriptor not below 3, already marked close-on-exec.
  const int moved = ::fcntl(original.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) throw_errno("fcntl(F_DUPFD_CLOEXEC)");
  return UniqueFd(moved);
}

void set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) throw_errno("fcntl(O_NONBLOCK)");
}

// The flags and control characters in hex, joined by colons, so two terminal settings can be
// compared as one string. initial_stty_ keeps the value from before the program started.
std::string encode_termios(const termios& t) {
  char buf[32];
  std::string out;
  (void)std::snprintf(buf, sizeof buf, "%x:%x:%x:%x", t.c_iflag, t.c_oflag, t.c_cflag, t.c_lflag);
  out += buf;
  for (const cc_t c : t.c_cc) {
    (void)std::snprintf(buf, sizeof buf, ":%x", static_cast<unsigned>(c));
    out += buf;
  }
  return out;
}

// A write to a pipe whose reader has gone must fail with EPIPE here rather
// than kill the whole test binary with SIGPIPE.
ssize_t write_without_sigpipe(int fd, std::string_view bytes) {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  // A SIGPIPE already pending from elsewhere must not be consumed here, so this is noted before
  // the write.
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  sigset_t old_mask;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask);
  const ssize_t n = ::write(fd, bytes.data(), bytes.size());
  const int saved_errno = errno;
  // Only a SIGPIPE raised by this write is taken off the queue, with a zero timeout, so restoring
  // the mask does not deliver it.
  if (n < 0 && saved_errno == EPIPE && !was_pending) {
    const timespec no_wait{};
    while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  // The errno from write is put back, since the signal calls after it may change it.
  errno = saved_errno;
  return n;
}

std::vector<std::string> build_environment(const SessionOptions& o) {
  std::vector<std::string> env;
  auto set = [&env](std::string entry) {
    // The name keeps its '=', so setting HOME does not remove HOMEDIR.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
    env.push_back(std::move(entry));
  };
  const char* path = std::getenv("PATH");
  set(std::string("PATH=") + (path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin"));
  const char* home = std::getenv("HOME");
  set("HOME=" + (!o.cwd.empty() ? o.cwd : std::string(home != nullptr ? home : "/")));
  set("TERM=xterm-256color");
  set("LANG=C.UTF-8");
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) set(std::string(name) + "=" + value);
  }
  for (const auto& entry : o.env) set(entry);
  return env;
}

// Builds the nullptr-terminated char* arrays that execve needs. They point into `strings`, so
// those must outlive them and must not change.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Follows the shell's convention: an exit code is returned as it is, and death by a signal as 128
// plus the signal, so SIGKILL gives 137. Anything else gives -1.
int decode_status(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

// Why the child could not start, sent back over a close-on-exec pipe.
enum class Step : int { setsid, controlling_tty, redirect, file_size_limit, groups, gid, uid, chdir, exec };

// Names the failing call in the exception the parent throws.
const char* step_name(Step s) {
  switch (s) {
    case Step::setsid: return "setsid";
    case Step::controlling_tty: return "ioctl(TIOCSCTTY)";
    case Step::redirect: return "dup2";
    case Step::file_size_limit: return "setrlimit(RLIMIT_FSIZE)";
    case Step::groups: return "setgroups";
    case Step::gid: return "setgid";
    case Step::uid: return "setuid";
    case Step::chdir: return "chdir";
    case Step::exec: return "execve";
  }
  return "start";
}

// Written whole by the child and read whole by the parent. Both sides have the same layout because
// the child is a fork of the same process.
struct ChildError {
  Step step;
  int error;
};

// Everything the child needs, prepared before fork(): between fork() and
// exec() only async-signal-safe calls are allowed.
struct ChildPlan {
  int terminal;
  int input;
  int error_output;
  int error_pipe;
  const char* path;
  // argv and envp point into vectors owned by the constructor, which still exist when fork runs.
  char* const* argv;
  char* const* envp;
  const char* cwd;
  bool limit_file_size;
  rlimit file_size;
  bool drop_groups;
  bool set_gid;
  gid_t gid;
  bool set_uid;
  uid_t uid;
  // This is the upper bound for the fallback loop that closes descriptors when close_range cannot
  // be used.
  int fd_limit;
};

[[noreturn]] void child_failed(int error_pipe, Step step) {
  // errno is captured first, before write can change it. Exit status 127 is what a shell gives for
  // a command that could not run.
  const ChildError e{step, errno};
  [[maybe_unused]] const ssize_t ignored = ::write(error_pipe, &e, sizeof e);
  ::_exit(127);
}

// Closes every descriptor from 3 upward except keep, using two close_range calls around it; when
// keep is 3 the lower range is empty and skipped. Example: keep 5 closes 3-4 and then 6 upward. If
// either call fails, each descriptor below fd_limit is closed in turn.
void close_other_fds(int keep, int fd_limit) {
#ifdef SYS_close_range
  const bool low_ok = keep == 3 || ::syscall(SYS_close_range, 3U, static_cast<unsigned>(keep - 1), 0U) == 0;
  if (low_ok && ::syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0U, 0U) == 0) return;
#endif
  for (int fd = 3; fd < fd_limit; ++fd) {
    if (fd != keep) ::close(fd);
  }
}

// The order matters. setsid leaves the child without a terminal, so TIOCSCTTY can make the slave
// its controlling terminal. stdin, stdout and stderr are in place before other descriptors close.
// Groups and gid are set while still privileged, before setuid gives up the right to change them,
// and chdir runs as the target user, so that user's permissions apply.
[[noreturn]] void run_child(const ChildPlan& p) {
  if (::setsid() < 0) child_failed(p.error_pipe, Step::setsid);
  if (::ioctl(p.terminal, TIOCSCTTY, 0) < 0) child_failed(p.error_pipe, Step::controlling_tty);
  if (::dup2(p.input, STDIN_FILENO) < 0 || ::dup2(p.terminal, STDOUT_FILENO) < 0 ||
      ::dup2(p.error_output, STDERR_FILENO) < 0) {
    child_failed(p.error_pipe, Step::redirect);
  }
  close_other_fds(p.error_pipe, p.fd_limit);

  // Ignored signals survive exec; the program must start as from a shell.
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  // Every signal that can be changed goes back to its default action (SIGKILL and SIGSTOP cannot
  // be changed), and the mask inherited from the test's thread is then emptied.
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (p.limit_file_size) {
    if (::setrlimit(RLIMIT_FSIZE, &p.file_size) < 0) child_failed(p.error_pipe, Step::file_size_limit);
  }
  if (p.drop_groups && ::setgroups(0, nullptr) < 0) child_failed(p.error_pipe, Step::groups);
  if (p.set_gid && ::setgid(p.gid) < 0) child_failed(p.error_pipe, Step::gid);
  if (p.set_uid && ::setuid(p.uid) < 0) child_failed(p.error_pipe, Step::uid);
  if (p.cwd != nullptr && ::chdir(p.cwd) < 0) child_failed(p.error_pipe, Step::chdir);
  ::execve(p.path, p.argv, p.envp);
  // execve returns only on failure, which is reported like the earlier steps.
  child_failed(p.error_pipe, Step::exec);
}

// The screen for a failure message, without the blank rows below the text.
std::string screen_for_people(const Screen& screen) {
  // text() gives one line per row, so blank rows at the bottom show up as trailing LFs, which are
  // cut.
  std::string text = screen.text();
  text.erase(text.find_last_not_of('\n') + 1);
  return text;
}

// Output made readable for a failure message.
std::string visible(std::string_view bytes) {
  // An LF stays a line break after the visible \n, so long output still reads in lines. ESC shows
  // as \e, other controls as \xNN, and bytes from 0x80 up are copied unchanged.
  std::string out;
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\x1b') {
      out += "\\e";
    } else if (u < 0x20 || u == 0x7F) {
      char buf[8];
      (void)std::snprintf(buf, sizeof buf, "\\x%02x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

// Whether user uid of group gid may search (enter) the folder.
bool may_enter(const struct stat& st, uid_t uid, gid_t gid) {
  // Root may enter when any execute bit is set. Anyone else is judged only by the first class that
  // fits: owner, then group, then others. Supplementary groups are not looked at.
  if (uid == 0) return (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
  if (st.st_uid == uid) return (st.st_mode & S_IXUSR) != 0;
  if (st.st_gid == gid) return (st.st_mode & S_IXGRP) != 0;
  return (st.st_mode & S_IXOTH) != 0;
}

// The first folder on the way to path that the user cannot enter, with its
// mode; nothing when every folder up to path's own can be entered.
std::optional<std::string> blocking_folder(const std::filesystem::path& path, uid_t uid, gid_t gid) {
  std::filesystem::path walked;
  // Walks from the root down, one component at a time, and stops at the first part that is missing
  // or is not a folder, so the file at the end is not checked.
  for (const auto& part : std::filesystem::absolute(path)) {
    walked /= part;
    struct stat st{};
    if (::stat(walked.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) break;
    if (!may_enter(st, uid, gid)) {
      char mode[8];
      (void)std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
      return walked.string() + " (mode " + mode + ")";
    }
  }
  return std::nullopt;
}

// Copies of programs in a folder every user can enter, one per program, made
// once for the test run and removed when it ends. The build folder may lie
// below a folder only its owner may enter (a home folder, mktemp -d), and a
// program run as another user could not even be started from there.
class SharedPrograms {
 public:
  // Removes the folder and every copy in it when the static object is destroyed at exit; errors
  // are ignored.
  ~SharedPrograms() {
    if (folder_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  // Returns the existing copy for a program already seen, and the lock lets several threads call
  // this. Each copy's name starts with a running number, so two programs with the same file name
  // get different copies, e.g. 0-prog and 1-prog.
  std::string copy_of(const std::string& program) {
    const std::lock_guard lock(mutex_);
    if (const auto found = copies_.find(program); found != copies_.end()) return found->second;
    if (folder_.empty()) {
      std::string templ = (std::filesystem::temp_directory_path() / "zlatok-programs-XXXXXX").string();
      if (::mkdtemp(templ.data()) == nullptr) throw_errno("mkdtemp " + templ);
      folder_ = templ;
      // mkdtemp creates the folder with mode 0700; it is opened to 0755 so other users can reach
      // the copies.
      if (::chmod(folder_.c_str(), 0755) != 0) throw_errno("chmod " + folder_);
    }
    const std::string copy = folder_ + "/" + std::to_string(copies_.size()) + "-" +
                             std::filesystem::path(program).filename().string();
    // Throws std::filesystem::filesystem_error when the copy cannot be made.
    std::filesystem::copy_file(program, copy);
    if (::chmod(copy.c_str(), 0755) != 0) throw_errno("chmod " + copy);
    return copies_.emplace(program, copy).first->second;
  }

 private:
  std::mutex mutex_;
  std::string folder_;
  std::map<std::string, std::string> copies_;
};

// A function-local static is built on first use and destroyed at exit, so the copies are removed
// after the last test.
SharedPrograms& shared_programs() {
  static SharedPrograms programs;
  return programs;
}

}  // namespace

PtySession::PtySession(SessionOptions options)
    : options_(std::move(options)), screen_(options_.rows, options_.cols) {
  // The window size is stored as unsigned short, so each dimension must be from 1 to 65535.
  if (options_.rows <= 0 || options_.cols <= 0 || options_.rows > 0xFFFF || options_.cols > 0xFFFF) {
    throw std::invalid_argument("terminal size out of range");
  }
  winsize size{};
  size.ws_row = static_cast<unsigned short>(options_.rows);
  size.ws_col = static_cast<unsigned short>(options_.cols);
  int master = -1;
  int slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) throw_errno("openpty");
  UniqueFd master_low(master);
  UniqueFd slave_low(slave);
  master_ = high_cloexec(std::move(master_low));
  slave_ = high_cloexec(std::move(slave_low));
  // A nonblocking master lets read_available read until nothing is left without hanging, and lets
  // type() see when the buffer is full.
  set_nonblocking(master_.get());
  // Recorded before the child starts, so it shows the settings before the program could change
  // them.
  initial_stty_ = slave_stty();

  UniqueFd input_read;
  // With stdin_is_pipe the child reads from a pipe and uses the terminal only for output; type()
  // then writes to the pipe, and close_input() can send EOF.
  if (options_.stdin_is_pipe) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) throw_errno("pipe2");
    UniqueFd read_end(p[0]);
    UniqueFd write_end(p[1]);
    input_read = high_cloexec(std::move(read_end));
    input_ = high_cloexec(std::move(write_end));
    set_nonblocking(input_.get());
  }
  UniqueFd error_file;
  if (!options_.stderr_file.empty()) {
    // Created or truncated, with mode 0600, so no output from an earlier run remains.
    UniqueFd opened(::open(options_.stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!opened) throw_errno("open " + options_.stderr_file);
    error_file = high_cloexec(std::move(opened));
  }
  // This is the startup error pipe. Exec closes its write end in the child, and that is how the
  // parent learns that exec worked.
  int e[2];
  if (::pipe2(e, O_CLOEXEC) != 0) throw_errno("pipe2");
  UniqueFd error_read(e[0]);
  UniqueFd error_write_low(e[1]);
  UniqueFd error_write = high_cloexec(std::move(error_write_low));

  // A different user may be unable to reach the build folder, so the child runs a copy kept in the
  // shared folder.
  if (options_.run_as_uid) options_.program = shared_programs().copy_of(options_.program);
  std::vector<std::string> argv_strings{options_.program};
  argv_strings.insert(argv_strings.end(), options_.args.begin(), options_.args.end());
  std::vector<std::string> env_strings = build_environment(options_);
  const std::vector<char*> argv = pointers(argv_strings);
  const std::vector<char*> envp = pointers(env_strings);

  // Without an explicit gid, the user's primary group from the password database is used, or the
  // number of the uid when the user has no entry.
  std::optional<gid_t> gid = options_.run_as_gid;
  if (options_.run_as_uid && !gid) {
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(*options_.run_as_uid, &pw, buf.data(), buf.size(), &found) == 0 && found) {
      gid = found->pw_gid;
    } else {
      gid = static_cast<gid_t>(*options_.run_as_uid);
    }
  }
  if (options_.run_as_uid) {
    // As login does: the user owns the terminal it sits at, so reopening
    // it (/dev/tty, ttyname) works after the privileges are gone.
    [[maybe_unused]] const int ignored = ::fchown(slave_.get(), *options_.run_as_uid, static_cast<gid_t>(-1));
    // Said plainly here rather than as an exec or chdir error in the child.
    const std::string program_folder = std::filesystem::path(options_.program).parent_path().string();
    // Both the program's folder and the working folder are checked before the fork.
    for (const std::string& needed : {program_folder, options_.cwd}) {
      if (needed.empty()) continue;
      if (const auto folder = blocking_folder(needed, *options_.run_as_uid, *gid)) {
        throw std::runtime_error("user " + std::to_string(*options_.run_as_uid) + " cannot reach " + needed +
                                 ": it cannot enter " + *folder + "; point TMPDIR at a folder every user can enter");
      }
    }
  }

  // Only the soft limit changes; the hard limit stays as the test process has it.
  rlimit file_size{};
  if (options_.file_size_limit) {
    if (::getrlimit(RLIMIT_FSIZE, &file_size) != 0) throw_errno("getrlimit");
    file_size.rlim_cur = *options_.file_size_limit;
  }
  // sysconf may give -1 or a very large value; the clamp to 256-65536 below keeps the child's
  // fallback close loop bounded.
  const long open_max = ::sysconf(_SC_OPEN_MAX);

  // Every value is fixed here, before fork. Groups are dropped only when running as root, because
  // setgroups needs that privilege.
  const ChildPlan plan{
      .terminal = slave_.get(),
      .input = options_.stdin_is_pipe ? input_read.get() : slave_.get(),
      .error_output = error_file ? error_file.get() : slave_.get(),
      .error_pipe = error_write.get(),
      .path = options_.program.c_str(),
      .argv = argv.data(),
      .envp = envp.data(),
      .cwd = options_.cwd.empty() ? nullptr : options_.cwd.c_str(),
      .limit_file_size = options_.file_size_limit.has_value(),
      .file_size = file_size,
      .drop_groups = gid.has_value() && ::geteuid() == 0,
      .set_gid = gid.has_value(),
      .gid = gid.value_or(0),
      .set_uid = options_.run_as_uid.has_value(),
      .uid = options_.run_as_uid.value_or(0),
      .fd_limit = static_cast<int>(std::clamp(open_max, 256L, 65536L)),
  };

  pid_ = ::fork();
  if (pid_ < 0) throw_errno("fork");
  // The child runs only run_child, which never returns.
  if (pid_ == 0) run_child(plan);

  // Closes the parent's copies of the error pipe's write end and the input pipe's read end.
  // Otherwise the read below would never see EOF, and the child's input pipe would never lose its
  // last reader.
  error_write.reset();
  input_read.reset();
  // EOF means exec succeeded (the pipe is close-on-exec); the program is
  // running when the constructor returns.
  ChildError failure{};
  ssize_t got;
  do {
    got = ::read(error_read.get(), &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  // A whole ChildError means the child failed at or before exec and exits with 127. It is reaped
  // here, so status_ is set and the destructor does nothing.
  if (got == static_cast<ssize_t>(sizeof failure)) {
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    status_ = decode_status(st);
    throw std::system_error(failure.error, std::generic_category(),
                            std::string(step_name(failure.step)) + " for " + options_.program);
  }
}

PtySession::~PtySession() {
  if (pid_ <= 0 || status_) return;
  // Until it is reaped the child's pid cannot be reused, so its process group
  // (anything it started) is still ours to end.
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  // Reaping here leaves no zombie behind after the test.
  int st = 0;
  while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
  }
}

// Reads everything the master holds right now, until EAGAIN, and appends it to output_ and the
// screen. Returns whether any byte came.
bool PtySession::read_available() {
  if (master_closed_) return false;
  // Checked before reading: only when the exit was already known before this read began does an
  // empty read prove that nothing more will come.
  const bool exited = status_.has_value();
  bool got_any = false;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(master_.get(), buf, sizeof buf);
    if (n > 0) {
      const std::string_view chunk(buf, static_cast<size_t>(n));
      output_ += chunk;
      screen_.feed(chunk);
      got_any = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n == 0 || errno == EIO) {  // every slave descriptor is closed
      master_closed_ = true;
      break;
    }
    throw_errno("read from the pseudo-terminal");
  }
  // A read that started after the exit was noticed has seen the last byte:
  // the pty layer pushes pending output through before reporting "empty".
  if (exited) drained_after_exit_ = true;
  return got_any;
}

// Sleeps until the master has output, the write descriptor has room, or max passes. The result of
// poll is not looked at, because callers check again themselves. When the write descriptor is the
// master, one entry asks for both events.
void PtySession::await(std::chrono::milliseconds max, bool want_write, int write_fd) {
  pollfd fds[2];
  nfds_t count = 0;
  if (!master_closed_) fds[count++] = pollfd{master_.get(), POLLIN, 0};
  if (want_write) {
    if (count == 1 && write_fd == master_.get()) {
      fds[0].events |= POLLOUT;
    } else {
      fds[count++] = pollfd{write_fd, POLLOUT, 0};
    }
  }
  ::poll(fds, count, static_cast<int>(max.count()));
}

// With WNOHANG the child is reaped only if it has already ended; this never waits.
void PtySession::reap_if_exited() {
  if (status_ || pid_ <= 0) return;
  int st = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &st, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) throw_errno("waitpid");
  if (r == pid_) status_ = decode_status(st);
}

// True when every slave is closed, or when the child has been reaped and a full read has run
// since; by then all output is in output_.
bool PtySession::finished() const { return master_closed_ || (status_ && drained_after_exit_); }

// Shows the status, the number of bytes since the mark, the last 3000 of them made readable, and
// the screen. Example: with 5000 bytes since the mark, bytes 2000 to 4999 are shown.
std::string PtySession::describe() const {
  constexpr size_t shown = 3000;
  const std::string_view recent = std::string_view(output_).substr(mark_);
  std::string out = "\n--- program ";
  out += status_ ? "exited with status " + std::to_string(*status_) : std::string("still running");
  out += "; output since mark: " + std::to_string(recent.size()) + " bytes";
  if (recent.size() > shown) out += ", last " + std::to_string(shown) + " shown";
  out += " ---\n";
  out += visible(recent.substr(recent.size() > shown ? recent.size() - shown : 0));
  out += "\n--- screen ---\n" + screen_for_people(screen_) + "\n--------------";
  return out;
}

// The text in quotes, for a failure message. Built by appending: GCC 12
// takes "\"" + std::string(...) for an overlapping copy (-Wrestrict).
static std::string in_quotes(std::string_view text) {
  std::string out(1, '"');
  out.append(text).push_back('"');
  return out;
}

template <typename Found>
::testing::AssertionResult PtySession::wait_until(Found found, std::string_view what,
                                                  std::chrono::milliseconds timeout) {
  // Polls until found() holds, the program ends with all its output read, or the timeout passes.
  // found() is checked after every read, so output that arrives together with the exit still
  // counts.
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    read_available();
    if (found()) return ::testing::AssertionSuccess();
    if (finished()) {
      return ::testing::AssertionFailure() << what << " did not appear before the program ended" << describe();
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) {
      return ::testing::AssertionFailure()
             << what << " did not appear within " << timeout.count() << " ms" << describe();
    }
    // Short slices so an exit is noticed even while the output stays quiet.
    await(std::min<std::chrono::milliseconds>(left, 50ms));
    // Reaped after the wait, so the next read_available starts with the exit known and finished()
    // can then become true.
    reap_if_exited();
  }
}

::testing::AssertionResult PtySession::wait_for(std::string_view text, std::chrono::milliseconds timeout) {
  // Only output since the last mark counts, so text printed earlier cannot satisfy the wait.
  return wait_until([&] { return output_.find(text, mark_) != std::string::npos; },
                    in_quotes(text), timeout);
}

::testing::AssertionResult PtySession::wait_for_screen(std::string_view text,
                                                       std::chrono::milliseconds timeout) {
  // Searches the whole current screen rather than only the output since the mark, so text still
  // shown from before also matches.
  return wait_until([&] { return screen_.text().find(text) != std::string::npos; },
                    in_quotes(text) + " on the screen", timeout);
}

void PtySession::mark() {
  // Pending output is read first, so bytes that arrived before the mark are not counted after it.
  read_available();
  mark_ = output_.size();
}

std::string PtySession::since_mark() const { return output_.substr(mark_); }

// Writes all keys to the input pipe or to the terminal master. When the buffer is full it reads
// output, so a program stuck writing to the test can go on, and waits in 50 ms slices. It throws
// once 10 s have passed since the call and keys are still left.
void PtySession::type(std::string_view keys) {
  const bool to_pipe = options_.stdin_is_pipe;
  if (to_pipe && !input_) throw std::logic_error("type() after close_input()");
  const int fd = to_pipe ? input_.get() : master_.get();
  const auto deadline = Clock::now() + 10s;
  while (!keys.empty()) {
    // SIGPIPE is guarded only when writing to the pipe.
    const ssize_t n = to_pipe ? write_without_sigpipe(fd, keys) : ::write(fd, keys.data(), keys.size());
    if (n > 0) {
      keys.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      throw_errno(to_pipe ? "write to the program's input pipe" : "write to the pseudo-terminal");
    }
    // Full input buffer: the program may itself be stuck writing to us.
    read_available();
    if (Clock::now() >= deadline) throw std::runtime_error("the program has stopped reading its input");
    await(50ms, true, fd);
  }
}

void PtySession::resize(int rows, int cols) {
  if (rows <= 0 || cols <= 0 || rows > 0xFFFF || cols > 0xFFFF) throw std::invalid_argument("terminal size out of range");
  read_available();  // what was drawn at the old size
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  // The kernel sends SIGWINCH to the terminal's foreground process group; the model is resized to
  // match, so later output lands at the new size.
  if (::ioctl(master_.get(), TIOCSWINSZ, &size) != 0) throw_errno("ioctl(TIOCSWINSZ)");
  screen_.resize(rows, cols);
}

void PtySession::close_input() {
  if (!options_.stdin_is_pipe) throw std::logic_error("close_input() needs stdin_is_pipe");
  // The program then reads EOF on its input, and a later type() throws.
  input_.reset();
}

// Returns the exit status, or nothing if the program is still running when the timeout passes.
// Output is read all the while, so a program blocked writing to the terminal can still finish.
std::optional<int> PtySession::wait_exit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    reap_if_exited();
    read_available();
    if (status_) return status_;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) return std::nullopt;
    await(std::min<std::chrono::milliseconds>(left, 20ms));
  }
}

void PtySession::signal(int sig) {
  reap_if_exited();
  // Once the child is reaped its pid may belong to another process, so no signal is sent after the
  // exit.
  if (!status_ && ::kill(pid_, sig) != 0) throw_errno("kill");
}

// Read from the slave, so it shows the settings the program has put on its terminal.
termios PtySession::slave_termios() const {
  termios t{};
  if (::tcgetattr(slave_.get(), &t) != 0) throw_errno("tcgetattr");
  return t;
}

std::string PtySession::slave_stty() const { return encode_termios(slave_termios()); }

// ---------------------------------------------------------------------------
// SessionTest

PtySession& SessionTest::start(SessionOptions options) {
  // The program runs in the test's temporary folder unless the options name another one.
  if (options.cwd.empty()) options.cwd = dir.path();
  // The old session is ended first, its program killed and reaped, before the new one starts.
  session_.reset();
  session_ = std::make_unique<PtySession>(std::move(options));
  return *session_;
}

PtySession& SessionTest::session() {
  if (!session_) throw std::logic_error("no program started in this test");
  return *session_;
}

void SessionTest::TearDown() {
  // On a failure the last screen is printed to stdout, and the session is then ended.
  if (session_ && HasFailure()) {
    std::cout << "--- last screen of the program ---\n" << screen_for_people(session_->screen()) << "\n----------------------------------\n";
  }
  session_.reset();
}

PtySession& SessionTest::begin(SessionOptions options) {
  PtySession& s = start(std::move(options));
  // Waits for the text "VOLBA => ". A miss is a non-fatal failure, so the test goes on with the
  // session.
  EXPECT_TRUE(s.wait_for("VOLBA => "));
  return s;
}

::testing::AssertionResult SessionTest::step(PtySession& s, std::string_view keys, std::string_view then) {
  // The mark comes before typing, so only output that follows these keys can match `then`.
  s.mark();
  s.type(keys);
  return s.wait_for(then);
}

// Types 6 and Enter and expects the program to exit with status 0 within wait_exit's default
// timeout.
void SessionTest::finish(PtySession& s) {
  s.mark();
  s.type("6\r");
  EXPECT_EQ(s.wait_exit(), 0);
}

}  // namespace zt
