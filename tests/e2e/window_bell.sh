#!/bin/bash
# Bell rate limit, overload and the visual bell.
exec /usr/bin/python3 "$(dirname "$0")/window_bell.py"
