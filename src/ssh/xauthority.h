// The local X display's own authorisation, read from the authority file
// that xauth keeps (XAUTHORITY, else ~/.Xauthority): each forwarded X
// connection is passed on with it in place of the cookie the server saw.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct XAuthEntry {
    std::string name;  // "MIT-MAGIC-COOKIE-1"
    std::string data;
};

// The file to read: XAUTHORITY when set, else .Xauthority in the home folder.
std::string xauthority_path();

// The entry of the authority file's contents for display number `display`
// on `host` ("localhost", an address or a host name), of a kind this
// program can pass on (MIT-MAGIC-COOKIE-1). Entries for the local machine
// match a display on this machine (or one named by the entry's host); wildcard entries match any.
std::optional<XAuthEntry> xauthority_find(std::string_view file, std::string_view host, int display);

// The entry for an X display name ("localhost:0", ":1"), read from the
// authority file: what each forwarded connection is passed on with.
std::optional<XAuthEntry> xauthority_for_display(std::string_view display);
