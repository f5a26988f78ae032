#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/tempdir.h"

#ifndef ZLATOK_BIN
#error "ZLATOK_BIN must name the program under test (the build system defines it)"
#endif

namespace zt {

// Owns one file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  void reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

// Just enough of an xterm to tell what the user would see: printable text
// (one UTF-8 character per column), CR, LF, BS, TAB, cursor movement
// (CSI H f A B C D E F G d s u, ESC 7 8), erasing (CSI J K X), the alternate
// screen (?1049, ?1047, ?47) and automatic wrap and scroll. Colours and every
// other escape or OSC/DCS string are consumed and ignored. Bytes may arrive
// split anywhere, even inside a sequence or a character.
class Screen {
 public:
  Screen(int rows, int cols);
  void feed(std::string_view bytes);
  // As a terminal window resized: rows and columns cut off or added blank,
  // the cursor kept within.
  void resize(int rows, int cols);

  // One string per row, trailing spaces removed.
  std::vector<std::string> lines() const;
  // lines() joined with '\n' (every row is there, blank ones included).
  std::string text() const;

  int cursor_row() const { return row_; }  // 0-based
  int cursor_col() const { return col_; }  // 0-based

 private:
  using Grid = std::vector<std::vector<std::string>>;
  enum class State { ground, escape, escape_intermediate, csi, string, string_escape };

  Grid& grid() { return alternate_ ? alt_ : main_; }
  const Grid& grid() const { return alternate_ ? alt_ : main_; }
  Grid blank_grid() const;
  void byte(unsigned char b);
  void control(unsigned char b);
  void put(std::string cell);
  void line_feed();
  void reverse_line_feed();
  void erase(int row, int from_col, int to_col);  // [from_col, to_col)
  void csi_dispatch(unsigned char final_byte);
  void switch_screen(bool alternate, bool keep_cursor);
  void move_to(int row, int col);

  int rows_;
  int cols_;
  Grid main_;
  Grid alt_;
  bool alternate_ = false;
  int row_ = 0;
  int col_ = 0;
  bool wrap_pending_ = false;
  int saved_row_ = 0;
  int saved_col_ = 0;
  State state_ = State::ground;
  std::string params_;
  std::string utf8_;
  int utf8_missing_ = 0;
};

// The program the sessions start unless a test names another: ZLATOK_BIN, or
// the one ZLATOK_UNDER_TEST names, so that the tests can drive a build of the
// program made with other settings (the ThreadSanitizer build).
std::string program_under_test();

struct SessionOptions {
  std::string program = program_under_test();
  // Working directory of the program; empty keeps the test's own. Also used
  // as HOME, so nothing the program saves leaks out of the test directory.
  std::string cwd;
  std::vector<std::string> args;
  // Extra or replacing "NAME=value" entries. The program otherwise gets a
  // small fixed environment: PATH, HOME, TERM=xterm-256color, LANG=C.UTF-8
  // and any sanitizer options of the test run.
  std::vector<std::string> env;
  int rows = 25;
  int cols = 80;
  // RLIMIT_FSIZE for the program, as `prlimit --fsize` sets it: SIGXFSZ
  // keeps its default action, so a write past the limit ends a program that
  // does not ignore that signal itself.
  std::optional<rlim_t> file_size_limit;
  // Run under another identity (needs root). Without run_as_gid the user's
  // primary group is used.
  std::optional<uid_t> run_as_uid;
  std::optional<gid_t> run_as_gid;
  // stdin becomes a pipe fed by type(); stdout and stderr stay on the terminal.
  bool stdin_is_pipe = false;
  // Non-empty: stderr goes to this file (created or truncated) instead of
  // the terminal, so what the program says there can be told apart.
  std::string stderr_file;
};

// The program running on a pseudo-terminal of its own, as a session leader
// with that terminal as its controlling tty.
//
// Typical use: wait until the program shows a prompt (so it has also set up
// its terminal mode; input typed earlier may be flushed by it), mark(),
// type(), then wait_for() the answer, which is looked for only after the mark.
// Output arrives with the terminal's ONLCR mapping, i.e. lines end in "\r\n";
// screen_text() shows what a user would actually see.
class PtySession {
 public:
  explicit PtySession(SessionOptions options);
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Sends bytes as if typed: "5\r" is 5 and Enter (in canonical mode the
  // terminal turns CR into NL), "\x04" at the start of a line is end of input,
  // "\x1b" is Escape. With stdin_is_pipe the bytes go to the pipe instead.
  // Throws if the program stops taking input for 10 s or has closed it.
  void type(std::string_view keys);

  // Ends the input pipe (stdin_is_pipe only).
  void close_input();

  // Resizes the terminal, as a user resizes the window; the program gets
  // SIGWINCH.
  void resize(int rows, int cols);

  // Succeeds once `text` occurs in the output received since the last mark.
  // Fails on timeout, or as soon as the program has exited and its remaining
  // output lacks the text; the failure message shows what did arrive and the
  // screen. Nothing is consumed: the window changes only with mark().
  ::testing::AssertionResult wait_for(std::string_view text,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Like wait_for, but looks at the rendered screen (the whole of it, not
  // only what changed since the mark), so text split by escape sequences or
  // cursor movement is found too.
  ::testing::AssertionResult wait_for_screen(
      std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Starts a new window at the end of everything the program has written so
  // far (output still waiting in the terminal is collected first).
  void mark();
  std::string since_mark() const;
  const std::string& output() const { return output_; }

  // Exit status, or 128 + signal number when killed by a signal; nullopt if
  // the program is still running when the timeout expires. Collects the rest
  // of its output.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Does nothing once the program has been reaped, so a recycled pid is safe.
  void signal(int sig);
  pid_t pid() const { return pid_; }

  // Terminal mode encoded like `stty -g`: equal strings mean equal modes.
  // initial_stty() is the mode the program was started with; slave_stty()
  // is the current one and stays readable after the program exits.
  std::string slave_stty() const;
  const std::string& initial_stty() const { return initial_stty_; }
  termios slave_termios() const;

  std::string screen_text() const { return screen_.text(); }
  std::vector<std::string> screen_lines() const { return screen_.lines(); }
  const Screen& screen() const { return screen_; }

 private:
  bool read_available();
  void await(std::chrono::milliseconds max, bool want_write = false, int write_fd = -1);
  void reap_if_exited();
  bool finished() const;
  std::string describe() const;
  template <typename Found>
  ::testing::AssertionResult wait_until(Found found, std::string_view what,
                                        std::chrono::milliseconds timeout);

  SessionOptions options_;
  UniqueFd master_;
  UniqueFd slave_;  // kept so the terminal mode can be read after the program exits
  UniqueFd input_;  // write end of the stdin pipe
  pid_t pid_ = -1;
  std::optional<int> status_;
  bool master_closed_ = false;
  bool drained_after_exit_ = false;
  std::string output_;
  size_t mark_ = 0;
  Screen screen_;
  std::string initial_stty_;
};

// Fixture: a scratch directory plus at most one program session in it.
// When a test fails, the program's last screen is printed.
class SessionTest : public TempDirTest {
 protected:
  // Starts the program (in `dir` unless options say otherwise), replacing
  // any earlier session.
  PtySession& start(SessionOptions options = {});
  PtySession& session();
  void TearDown() override;

  // Starts the program and waits for the main menu's prompt.
  PtySession& begin(SessionOptions options = {});
  // Types keys and waits for what must follow them; the text is looked for
  // only in what the program writes after the keys.
  static ::testing::AssertionResult step(PtySession& s, std::string_view keys, std::string_view then);
  // Leaves the main menu with choice 6; the program must end with status 0.
  static void finish(PtySession& s);

 private:
  std::unique_ptr<PtySession> session_;
};

}  // namespace zt
