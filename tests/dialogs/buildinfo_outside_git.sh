#!/bin/sh
# The build-information script outside a git checkout says "unknown", and
# leaves a header that is already right untouched (nothing rebuilds).
#   buildinfo_outside_git.sh CMAKE SCRIPT
set -e
dir=$(mktemp -d /tmp/ravok-buildinfo.XXXXXX)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/src"
GIT_CEILING_DIRECTORIES="$dir" "$1" -DSOURCE_DIR="$dir/src" -DVERSION=9.8.7 -DOUTPUT="$dir/out.h" -P "$2"
grep -qx '#define RAVOK_COMMIT "unknown"' "$dir/out.h"
grep -qx '#define RAVOK_VERSION "9.8.7"' "$dir/out.h"
touch -d '2000-01-01' "$dir/out.h"
GIT_CEILING_DIRECTORIES="$dir" "$1" -DSOURCE_DIR="$dir/src" -DVERSION=9.8.7 -DOUTPUT="$dir/out.h" -P "$2"
[ "$(stat -c %Y "$dir/out.h")" = "$(date -d '2000-01-01' +%s)" ]
echo ok
