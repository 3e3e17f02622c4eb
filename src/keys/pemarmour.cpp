#include "keys/pemarmour.h"

#include <string_view>

#include "keys/keyfile.h"
#include "keys/keyformat2.h"
#include "keys/secretbuf.h"

namespace {

// The lines of a file; CR LF and LF both end one, and spaces or tabs at the
// end of a line (which editors leave) are not part of it.
class Lines {
  public:
    explicit Lines(std::span<const uint8_t> data) : s_(reinterpret_cast<const char *>(data.data()), data.size()) {}
    bool next(std::string_view *line) {
        if (pos_ >= s_.size())
            return false;
        size_t end = s_.find('\n', pos_);
        if (end == std::string_view::npos)
            end = s_.size();
        std::string_view l = s_.substr(pos_, end - pos_);
        while (!l.empty() && (l.back() == '\r' || l.back() == ' ' || l.back() == '\t'))
            l.remove_suffix(1);
        pos_ = end + 1;
        *line = l;
        return true;
    }

  private:
    std::string_view s_;
    size_t pos_ = 0;
};

constexpr std::string_view BEGIN = "-----BEGIN ", END = "-----END ", DASHES = "-----";

bool begin_line(std::string_view line, std::string_view *label) {
    if (!line.starts_with(BEGIN) || !line.ends_with(DASHES) || line.size() <= BEGIN.size() + DASHES.size())
        return false;
    *label = line.substr(BEGIN.size(), line.size() - BEGIN.size() - DASHES.size());
    return true;
}

bool end_line(std::string_view line, std::string_view label) {
    return line.size() == END.size() + label.size() + DASHES.size() && line.starts_with(END) &&
           line.substr(END.size(), label.size()) == label && line.ends_with(DASHES);
}

}  // namespace

// Decoded in pieces of whole groups, each through the constant-time line
// decoder. Padding may only end the text; that is checked without
// branching on the characters.
bool base64_decode_text(std::string_view text, SecretBytes &out) {
    if (text.size() % 4 != 0)
        return false;
    unsigned seen_pad = 0, bad = 0;
    for (uint8_t c : text) {
        unsigned is_pad = ((unsigned(c ^ '=') - 1) >> 8) & 1;  // 1 exactly when c is '='
        bad |= seen_pad & (is_pad ^ 1);
        seen_pad |= is_pad;
    }
    if (bad)
        return false;
    out.reserve(out.size() + text.size() / 4 * 3);
    for (size_t at = 0; at < text.size(); at += KF2_LINE_CHARS) {
        size_t n = text.size() - at < KF2_LINE_CHARS ? text.size() - at : KF2_LINE_CHARS;
        if (!base64_decode_line(text.substr(at, n), out))
            return false;
    }
    return true;
}

const char *pem_armour_decode(std::span<const uint8_t> file, PemBlock *out) {
    if (file.size() > PEM_FILE_MAX)
        return KEYERR_FORMAT;
    Lines lines(file);
    std::string_view line, label;
    for (;;) {
        do {
            if (!lines.next(&line))
                return PEM_ERR_NOT_PEM;
        } while (!begin_line(line, &label));
        if (label != "EC PARAMETERS")
            break;
        do {
            if (!lines.next(&line))
                return KEYERR_FORMAT;
        } while (!end_line(line, label));
    }
    out->label.assign(label);

    SecretBytes text;
    text.reserve(file.size());
    bool in_headers = true;
    for (;;) {
        if (!lines.next(&line))
            return KEYERR_FORMAT;
        if (end_line(line, label))
            break;
        size_t colon = line.find(':');
        if (in_headers && colon != std::string_view::npos) {
            std::string_view name = line.substr(0, colon), value = line.substr(colon + 1);
            while (!value.empty() && (value[0] == ' ' || value[0] == '\t'))
                value.remove_prefix(1);
            if (name == "Proc-Type")
                out->proc_type.assign(value);
            else if (name == "DEK-Info")
                out->dek_info.assign(value);
            continue;
        }
        in_headers = false;
        secret_append(text, line);
    }
    if (!base64_decode_text(secret_view(text), out->data))
        return KEYERR_FORMAT;
    // An exact fit, so that a sanitizer sees any read past the end.
    out->data.shrink_to_fit();
    return nullptr;
}
