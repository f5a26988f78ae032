/*
 * Answers yes/no prompts from console input. yes checks one character and yes_word a whole word,
 * while a_or_n repeats ask and the read until A, N or no answer arrives.
 */
#include "shell/question.h"

#include "platform/input.h"

namespace question {

bool yes() { return input::console_input().answer() == 'A'; }

bool yes_word() {
    const auto answer = input::console_input().word();
    return answer && !answer->unfinished && answer->text == "A";
}

std::optional<char> a_or_n(const std::function<void()>& ask) {
    for (;;) {
        if (ask) ask();
        const auto answer = input::console_input().answer();
        if (!answer || *answer == 'A' || *answer == 'N') return answer;
    }
}

}  // namespace question
