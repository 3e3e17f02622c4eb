// The user-authentication messages (RFC 4252, RFC 4256) as this client reads
// and builds them. Everything the server sends is read through the bounded
// wire reader; a field declared longer than the rest of the packet counts as
// missing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class PktOut;

// SSH2_MSG_USERAUTH_FAILURE.
struct AuthFailure {
    std::string methods;  // the comma-separated list the server allows
    bool partial = false;
};
AuthFailure auth_parse_failure(std::string_view payload);
// Whether name is an item of a comma-separated list (whole items only).
bool auth_method_listed(std::string_view list, std::string_view name);

// SSH2_MSG_USERAUTH_BANNER: the message, empty when missing.
std::string auth_parse_banner(std::string_view payload);

// SSH2_MSG_USERAUTH_INFO_REQUEST.
struct InfoPrompt {
    std::string text;  // as the user sees it: a missing prompt replaced, a long one cut
    bool echo = false;
};
struct InfoRequest {
    std::string name, instruction;
    std::vector<InfoPrompt> prompts;
};
// A prompt takes at least five bytes (its length and its echo flag), so a
// count the packet cannot hold is cut to what it can: a hostile count never
// makes the user answer billions of prompts.
InfoRequest auth_parse_info_request(std::string_view payload);
// Prompts are shown as they are up to this many bytes.
inline constexpr size_t AUTH_PROMPT_MAX = 491;

// SSH2_MSG_USERAUTH_PASSWD_CHANGEREQ: the server's prompt.
std::string auth_parse_passwd_changereq(std::string_view payload);

// Bytes of random padding that hide a password packet's length: with
// `deferred` bytes waiting under a cipher of `block` bytes, enough to make
// the write reach 256 bytes, in whole blocks; 0 without a cipher.
size_t auth_camouflage_length(size_t deferred, size_t block);

// Appends the signature blob to a publickey request. With rsa_pad (servers
// that want RSA signatures as long as the modulus) an RSA signature
// shorter than the key's modulus (SHA-1 or SHA-2) is sent with zero bytes
// in front.
void auth_append_signature(PktOut &pkt, std::string_view public_blob, std::string_view signature, bool rsa_pad);

// What a publickey signature covers: the session id (as a string, or bare
// for servers that want it so) and the request from its type byte on.
std::string auth_signed_data(std::string_view session_id, bool bare_session_id, std::string_view request_body);
