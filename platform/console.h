// The console: output with the line characters shown as box drawing, clearing,
// colours, the pause key and the terminal state that must come back on exit.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace console {

// Saves the terminal state once and installs the handlers that restore it on
// every way out (normal end, exit, Ctrl-C, SIGTERM, SIGHUP). Ignores SIGXFSZ,
// so that a file size limit fails a write like a full disk. Call once at start.
void init();

// Restores the terminal: colours, screen and input mode. Harmless to repeat;
// async-signal-safe.
void restore();

// The console output stream. The program writes single bytes; on the way to
// the terminal the nine line characters become their box-drawing glyphs.
std::ostream& out();

// Writes pending output to the terminal.
void flush();

// Writes a message straight to standard error, past the console's buffer: for
// the last words of a program that cannot go on. Async-signal-safe.
void write_error(std::string_view message);

// Whether standard output is a terminal.
bool output_is_terminal();

// Clears the screen and homes the cursor ("cls"). No escape sequence when
// standard output is not a terminal. What is written after it is the screen
// that a redraw draws again.
void clear_screen();

// After Ctrl-Z and fg, or a resize of the window: draws the current screen
// again (what was written since it was last cleared), fitted to the terminal;
// without its unfinished last line when a line editor draws that itself.
// Does nothing, and returns false, when nothing asked for it.
bool redraw_if_wanted(bool last_line);

// Waits until standard input can be read. Meanwhile, whenever a stop, a
// continue or a resize asks for it, the screen is drawn again as by
// redraw_if_wanted, and then after_redraw (if any) is called. False when the
// wait itself fails.
bool wait_for_input(bool last_line, void (*after_redraw)());

// Hands the unfinished last line of the output to a line editor, which draws
// it itself as its prompt: the output before it is written, and the line is
// taken out of what is pending (or erased when it was shown already).
std::string take_prompt();

// A line the user typed and a line editor echoed: it becomes part of the
// screen, with its line end.
void typed(std::string_view line);

// For a line editor, before each prompt: keys typed ahead are kept as they
// are for it. Without it the terminal's own line discipline would take
// Ctrl-D typed ahead as the end of a line that the editor never sees.
void hold_keys();
// The work of a dialog begins (a file, a download): the terminal is in the
// user's own mode while it lasts, so that even a program killed then leaves
// it as it was.
void working();

// Applies a colour scheme given as the two attribute digits of "color XY"
// (background, text) to the whole screen. Returns false for a digit that is not
// hexadecimal. No escape sequence when standard output is not a terminal.
bool set_color(char background, char text);

// Waits for one key without echo and without Enter (the pause key). A key that
// sends an escape sequence counts as one key. Returns at once when standard
// input is not a terminal or has ended.
void wait_key();

// Outside text (a file name typed by the user or read from a file) written as
// it stands: the console does not turn its bytes into line characters. Control
// characters in it are shown as '?', so a name cannot steer the terminal.
struct verbatim {
    std::string_view text;
};
std::ostream& operator<<(std::ostream& os, verbatim v);

// The text with every byte that is not part of a valid, printable UTF-8
// character as '?': controls (C0, DEL, C1 in UTF-8 or as raw bytes), stray
// and broken sequences. A C1 control in UTF-8 becomes one '?'.
std::string printable(std::string_view text);

// How many columns a text takes on the console: UTF-8 characters count one
// column each when the text is valid UTF-8, otherwise every byte counts.
std::size_t columns(std::string_view text);

}  // namespace console
