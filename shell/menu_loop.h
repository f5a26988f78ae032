// The loop every numbered menu runs: its screen, the choice word read at its
// prompt, and what the number does. Going back (Ctrl-D at a terminal prompt)
// and the end of input are handled here, the same way in every menu.
#pragma once

#include <functional>

class TextBuf;

// The main menu is where going back arrives; every menu below it is left on
// the way there, before it is drawn again.
enum class MenuLevel { main, below_main };

// What a choice does to the menu it was made in.
enum class AfterChoice { again, leave };

// Shows the menu until a choice leaves it, the input ends or the user goes
// back. Each round `show` puts the whole screen up, from the clearing to the
// prompt; the choice word is kept in `word` (cut to its capacity) and its
// leading number handed to `choose`. A word that is no choice of the menu
// simply shows it again: `choose` returns again for it.
void menu_loop(MenuLevel level, TextBuf& word, const std::function<void()>& show,
               const std::function<AfterChoice(int)>& choose);
