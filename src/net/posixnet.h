// Native-only helpers of the POSIX socket layer.
#pragma once

// The Winsock number for an errno value; values outside the error-text
// table read as "Unknown network error".
int posix_error_code(int err);
