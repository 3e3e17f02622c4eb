/*
 * Turns typed bytes into one line of text, counting each byte as one character. Once a byte
 * finishes or abandons the line, later calls to feed take nothing and return the same state.
 */
#include "session/lineprompt.h"

void LinePrompt::erase_one(std::string *shown) {
    if (text_.empty())
        return;
    text_.pop_back();
    // Back, blank, back: with "ab" shown, the b is blanked and the cursor rests after the a.
    if (echo_)
        shown->append("\b \b");
}

LinePrompt::State LinePrompt::feed(std::string_view bytes, std::string *shown) {
    for (char ch : bytes) {
        if (state_ != State::Typing)
            break;
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case 3:
        case 4:
            state_ = State::Abandoned;
            break;
        case 8:
        case 127:
            erase_one(shown);
            break;
        case 21:
        case 27:
            while (!text_.empty())
                erase_one(shown);
            break;
        case 13:
        case 10:
            state_ = State::Finished;
            break;
        default: {
            bool printable = (c >= 32 && c <= 126) || c >= 160;
            if (echo_ && !printable)
                break;
            // A full line drops the byte unshown but stays in Typing, so Enter and Backspace still
            // work.
            if (text_.size() >= max_)
                break;
            text_.push_back(ch);
            if (echo_)
                shown->push_back(ch);
            break;
        }
        }
    }
    return state_;
}
