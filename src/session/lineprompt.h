// The line editor of the prompts a backend shows in the terminal (the user
// name, passwords, passphrases, challenge answers): it collects what the user
// types until Enter.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/wipe.h"

class LinePrompt {
  public:
    enum class State { Typing, Finished, Abandoned };

    // At most max_length characters are kept; with echo they are shown.
    LinePrompt(bool echo, size_t max_length) : echo_(echo), max_(max_length) {}

    // Feeds typed bytes; what should be shown in the terminal is appended to
    // *shown. Ctrl-C and Ctrl-D abandon; Backspace and DEL take back one
    // character, Ctrl-U and ESC the whole line; CR or LF finish it, and what
    // follows them in the same input is dropped. With echo only printable
    // characters are taken.
    State feed(std::string_view bytes, std::string *shown);

    State state() const { return state_; }
    const SecretString &text() const { return text_; }
    SecretString take() { return std::move(text_); }

  private:
    void erase_one(std::string *shown);

    bool echo_;
    size_t max_;
    State state_ = State::Typing;
    SecretString text_;
};
