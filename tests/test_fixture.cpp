// The test fixtures themselves, checked against ordinary system programs so
// that a failure in a program test can be trusted to be the program's fault.

#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/pty_session.h"
#include "support/tempdir.h"

namespace zt {
namespace {

using namespace std::chrono_literals;

// Runs the script with /bin/sh -c; the "sh" after it becomes $0, so extra_args arrive as $1, $2
// and so on, as in the screen test where the escape text is printed with printf '%s' "$1".
SessionOptions shell(std::string script, std::vector<std::string> extra_args = {}) {
  SessionOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", std::move(script), "sh"};
  o.args.insert(o.args.end(), extra_args.begin(), extra_args.end());
  return o;
}

// The test runner may ignore signals; the started program must not inherit that.
class IgnoredSignal {
 public:
  // Installs SIG_IGN for sig and saves the disposition it replaced in old_, which the destructor
  // puts back, so the ignore lasts only for the object's scope.
  explicit IgnoredSignal(int sig) : sig_(sig) {
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(sig_, &ignore, &old_);
  }
  ~IgnoredSignal() { ::sigaction(sig_, &old_, nullptr); }
  // Copying is deleted so the saved disposition is put back by one destructor only.
  IgnoredSignal(const IgnoredSignal&) = delete;
  IgnoredSignal& operator=(const IgnoredSignal&) = delete;

 private:
  int sig_;
  struct sigaction old_{};
};

// Checks that write replaces a file and creates missing parent directories, that read tells a
// missing file apart, and that the destructor removes the tree even after its directories lost
// their permissions.
TEST(TempDir, HoldsFilesAndIsRemovedEvenWhenReadOnly) {
  std::string path;
  {
    TempDir d;
    path = d.path();
    ASSERT_TRUE(std::filesystem::is_directory(path));
    d.write("a.txt", "a longer first version");
    // The second write is shorter than the first and holds a NUL byte; reading back exactly these
    // 3 bytes shows the file was truncated and the data is not treated as a C string.
    d.write("a.txt", std::string("x\0y", 3));
    d.write("sub/deep/b.bin", "bytes", 0400);
    EXPECT_EQ(d.read("a.txt"), std::string("x\0y", 3));
    EXPECT_FALSE(d.read("missing").has_value());
    EXPECT_TRUE(d.exists("sub/deep/b.bin"));
    EXPECT_FALSE(d.exists("b.bin"));
    struct stat st{};
    ASSERT_EQ(::stat(d.file("sub/deep/b.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0400U);
    // list returns paths relative to the directory, directories included, in this order.
    EXPECT_EQ(d.list(), (std::vector<std::string>{"a.txt", "sub", "sub/deep", "sub/deep/b.bin"}));
    ASSERT_EQ(::chmod(d.file("sub/deep").c_str(), 0500), 0);
    // For an ordinary user these modes forbid removing the tree as it stands; the check after the
    // block shows the destructor still removed it.
    ASSERT_EQ(::chmod(d.file("sub").c_str(), 0), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Screen, RendersTextAndControlSequences) {
  struct Row {
    const char* name;
    int rows;
    int cols;
    std::vector<std::string> chunks;
    std::string expected;
  };
  // Each row's chunks are fed in order to a fresh rows by cols screen; text() gives each row
  // without trailing blanks, rows joined by LF. In the wrap row, 4 columns take abcd and efgh,
  // then ij forces a scroll, leaving efgh and ij; in the last row, 2D moves from column 6 to 4, 1K
  // blanks columns 0 to 4, B goes one row down and 3G puts z at column 2.
  const Row table[] = {
      {"CR returns to column 0", 2, 10, {"hello\rJ"}, "Jello\n"},
      {"LF keeps the column", 2, 10, {"ab\ncd"}, "ab\n  cd"},
      {"BS then erase to end of line", 2, 10, {"abcdef\b\b\x1b[K"}, "abcd\n"},
      {"clear screen and position", 2, 10, {"xxxx\r\nyyyy\x1b[2J\x1b[2;3Hz"}, "\n  z"},
      {"colours and OSC leave no text", 2, 10, {"\x1b[1;31mred\x1b[0m\x1b]0;title\x07!"}, "red!\n"},
      {"UTF-8 split across reads, one column each", 2, 10, {"\xe2\x95", "\x94\xe2\x95\x90", "x|"}, "╔═x|\n"},
      {"escape split across reads", 2, 10, {"ab\x1b[", "2", "Dc"}, "cb\n"},
      {"tab stops every 8 columns", 2, 12, {"a\tb"}, "a       b\n"},
      {"wrap and scroll", 2, 4, {"abcdefghij"}, "efgh\nij"},
      {"full row then CR LF leaves no blank row", 3, 4, {"abcd\r\nef"}, "abcd\nef\n"},
      {"alternate screen, then back to the main one", 2, 10,
       {"main", "\x1b[?1049h", "alt\x1b[2;1Hx", "\x1b[?1049l", "!"}, "main!\n"},
      {"relative moves and erase in line", 3, 10, {"abcdef\x1b[2D\x1b[1K\x1b[B\x1b[3Gz"}, "     f\n  z\n"},
  };
  // SCOPED_TRACE adds the row's name to any failure in this iteration.
  for (const Row& row : table) {
    SCOPED_TRACE(row.name);
    Screen screen(row.rows, row.cols);
    for (const auto& chunk : row.chunks) screen.feed(chunk);
    EXPECT_EQ(screen.text(), row.expected);
  }
}

// The terminal echoes the typed abc and turns the CR into CR LF, which is why since_mark holds the
// echo before the shell's own got:abc line, while output holds everything from the start.
TEST_F(SessionTest, TypedLineIsEchoedAndRead) {
  PtySession& s = start(shell("echo ready; read x; echo got:$x"));
  ASSERT_TRUE(s.wait_for("ready"));
  s.mark();
  s.type("abc\r");
  ASSERT_TRUE(s.wait_for("got:abc"));
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_EQ(s.since_mark(), "abc\r\ngot:abc\r\n");
  EXPECT_EQ(s.output(), "ready\r\nabc\r\ngot:abc\r\n");
  EXPECT_FALSE(s.wait_for("ready"));  // before the mark, and the program is gone
}

// The typed line appears twice, once echoed by the terminal and once copied back by cat. The short
// timeouts show cat still waits; Ctrl-D at the start of a line gives cat end of file and it exits
// 0.
TEST_F(SessionTest, CatCopiesLinesUntilCtrlD) {
  SessionOptions o;
  o.program = "/bin/cat";
  PtySession& s = start(o);
  s.type("hello\r");
  ASSERT_TRUE(s.wait_for("hello\r\nhello\r\n"));
  EXPECT_FALSE(s.wait_for("never printed", 200ms));
  EXPECT_FALSE(s.wait_exit(200ms).has_value());
  s.type("\x04");
  EXPECT_EQ(s.wait_exit(), 0);
}

TEST(PtySession, ReportsExitStatusOrSignal) {
  struct Row {
    const char* script;
    int status;
  };
  // Exit codes are reported as they are and death by a signal as 128 plus its number, so kill
  // -TERM gives 143 and kill -KILL gives 137.
  const Row table[] = {{"exit 0", 0}, {"exit 3", 3}, {"kill -TERM $$", 128 + SIGTERM}, {"kill -KILL $$", 128 + SIGKILL}};
  for (const Row& row : table) {
    SCOPED_TRACE(row.script);
    PtySession s(shell(row.script));
    EXPECT_EQ(s.wait_exit(), row.status);
  }
}

TEST_F(SessionTest, SignalReachesProgramWithDefaultDisposition) {
  // SIGINT stays ignored in this process until ignored goes out of scope; since an ignored
  // disposition survives exec, cat dies from the signal only if the session resets it in the
  // child.
  const IgnoredSignal ignored(SIGINT);
  SessionOptions o;
  o.program = "/bin/cat";
  PtySession& s = start(o);
  s.signal(SIGINT);
  EXPECT_EQ(s.wait_exit(), 128 + SIGINT);
}

TEST_F(SessionTest, TerminalModeChangesAreVisibleEvenAfterExit) {
  // The script saves the modes, switches to raw mode without echo, waits for a line, then restores
  // them, so the test can compare the modes during and after.
  PtySession& s = start(shell("saved=$(stty -g); stty raw -echo; echo changed; read x; stty \"$saved\"; echo restored"));
  EXPECT_NE(s.initial_stty(), "");
  ASSERT_TRUE(s.wait_for("changed"));
  EXPECT_EQ(s.slave_termios().c_lflag & (ICANON | ECHO), 0U);
  EXPECT_NE(s.slave_stty(), s.initial_stty());
  s.type("x\n");  // raw mode: no CR to NL mapping
  ASSERT_TRUE(s.wait_for("restored"));
  EXPECT_EQ(s.wait_exit(), 0);
  // After exit the modes can still be read, and they match the starting ones again.
  EXPECT_EQ(s.slave_stty(), s.initial_stty());
  EXPECT_EQ(s.slave_termios().c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
}

TEST_F(SessionTest, FileSizeLimitEndsAWriterThatDoesNotIgnoreTheSignal) {
  // The first head is ended by SIGXFSZ at the limit; after trap '' XFSZ the second gets a write
  // error instead, and the shell still finishes with 0.
  SessionOptions o = shell("head -c 100000 /dev/zero > f; echo rc=$?; trap '' XFSZ; head -c 100000 /dev/zero > g; echo rc=$?");
  o.file_size_limit = 4096;
  PtySession& s = start(o);
  // 153 is SIGXFSZ's end; with the signal ignored, 1 is head's own error exit.
  ASSERT_TRUE(s.wait_for("rc=153\r\n"));
  ASSERT_TRUE(s.wait_for("rc=1\r\n"));
  EXPECT_EQ(s.wait_exit(), 0);
  // The relative f is found in the fixture's directory, so that is the program's working
  // directory; the file stops at exactly the 4096-byte limit.
  const auto f = dir.read("f");
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->size(), 4096U);
}

// Needs root to switch users. open_to_everyone lets uid 65534 create made in the directory; id -G
// printing only 65534 shows the supplementary groups were replaced as well as the user and group.
TEST_F(SessionTest, RunsAsAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing the user needs root";
  dir.open_to_everyone();
  SessionOptions o = shell("echo ids=$(id -u):$(id -g):$(id -G); touch made");
  o.run_as_uid = 65534;
  PtySession& s = start(o);
  ASSERT_TRUE(s.wait_for("ids=65534:65534:65534\r\n"));
  EXPECT_EQ(s.wait_exit(), 0);
  struct stat st{};
  ASSERT_EQ(::stat(dir.file("made").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534U);
}

TEST_F(SessionTest, StdinCanBeAPipe) {
  // [ -t 0 ] fails for the pipe while stdout stays on the terminal. Input is typed with LF because
  // the pipe does no CR to NL mapping, and close_input gives the second read end of file.
  SessionOptions o = shell("[ -t 0 ] || echo in:pipe; [ -t 1 ] && echo out:tty; read x; echo got:$x; read y || echo eof");
  o.stdin_is_pipe = true;
  PtySession& s = start(o);
  ASSERT_TRUE(s.wait_for("out:tty"));
  s.type("abc\n");
  ASSERT_TRUE(s.wait_for("got:abc"));
  s.close_input();
  ASSERT_TRUE(s.wait_for("eof"));
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_EQ(s.output(), "in:pipe\r\nout:tty\r\ngot:abc\r\neof\r\n");  // no echo: the terminal never saw it

  // Typing to a program that has gone must be an error, not a SIGPIPE that
  // takes the whole test binary down.
  SessionOptions gone = shell("exit 0");
  gone.stdin_is_pipe = true;
  PtySession& g = start(gone);
  // Waiting for the exit first means no reader is left on the pipe when type writes to it.
  ASSERT_EQ(g.wait_exit(), 0);
  EXPECT_THROW(g.type("late\n"), std::system_error);
}

TEST_F(SessionTest, StderrCanGoToAFile) {
  // Only stderr goes to the file: err arrives there with a bare LF, not the CR LF the terminal
  // puts on the other lines.
  SessionOptions o = shell("echo out; echo err >&2; [ -t 2 ] || echo err:file; [ -t 1 ] && echo out:tty");
  o.stderr_file = dir.file("err.txt");
  PtySession& s = start(o);
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_EQ(s.output(), "out\r\nerr:file\r\nout:tty\r\n");
  EXPECT_EQ(dir.read("err.txt"), "err\n");
}

TEST_F(SessionTest, ScreenFollowsTheProgramsOutput) {
  // The escape text goes in as $1 so the shell does not interpret it; printf adds no final
  // newline, so stty size's 6 20 follows the ! on the same row.
  SessionOptions o = shell("printf '%s' \"$1\"; stty size; read x",
                           {"\x1b[2J\x1b[Habc\x1b[3;5Hxyz\r\n╔══╗\x1b[31m!\x1b[0m"});
  o.rows = 6;
  o.cols = 20;
  PtySession& s = start(o);
  // wait_for_screen matches rendered text; the raw output has a colour sequence between the box
  // and the !, so it would not contain this string.
  ASSERT_TRUE(s.wait_for_screen("╔══╗!6 20"));
  // Six rows: abc at the top, an empty row, xyz placed by 3;5H from column 4, the box line, the
  // cursor's empty row after stty's newline, and one more empty row.
  EXPECT_EQ(s.screen_text(), "abc\n\n    xyz\n╔══╗!6 20\n\n");
  EXPECT_EQ(s.screen().cursor_row(), 4);
  EXPECT_EQ(s.screen().cursor_col(), 0);
  // The CR ends the shell's read so it can exit.
  s.type("\r");
  EXPECT_EQ(s.wait_exit(), 0);
}

// A program that cannot be run and a working directory that does not exist must both make start
// throw, rather than show up as the exit status of a started session.
TEST_F(SessionTest, StartFailuresThrow) {
  struct Row {
    const char* name;
    SessionOptions options;
  };
  SessionOptions missing_program;
  missing_program.program = dir.file("no-such-program");
  SessionOptions missing_cwd;
  missing_cwd.program = "/bin/true";
  missing_cwd.cwd = dir.file("no-such-dir");
  const Row table[] = {{"missing program", missing_program}, {"missing working directory", missing_cwd}};
  for (const Row& row : table) {
    SCOPED_TRACE(row.name);
    EXPECT_THROW(start(row.options), std::system_error);
  }
}

}  // namespace
}  // namespace zt
