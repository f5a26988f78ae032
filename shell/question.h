// Yes/no questions, asked at a prompt already on the screen. Only a capital A
// is yes. Every other answer is no, and so are the end of input and going
// back (Ctrl-D at a terminal prompt); a dialog that must undo its work on the
// way back tells the two apart with input::console_input().going_back().
#pragma once

#include <functional>
#include <optional>

namespace question {

// Yes when the first character typed, blanks skipped, is A; the rest of the
// line waits for the next read.
bool yes();

// Yes when the word typed is A alone: "Ano" is no, and so is a word left with
// a quote open.
bool yes_word();

// The first character typed, asked for again until it is A or N. When given,
// `ask` puts the question up before every read; without it the question is
// written once, before the call. Nothing at the end of input or going back.
std::optional<char> a_or_n(const std::function<void()>& ask = {});

}  // namespace question
