# Shared by scripts/run and scripts/test. Source it; it sets ROOT and defines
# the steps both commands take.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="$ROOT/build"
JOBS="${JOBS:-$(nproc)}"

say() { printf '== [%d:%02d] %s\n' $((SECONDS / 60)) $((SECONDS % 60)) "$*" >&2; }
die() { printf 'error: %s\n' "$*" >&2; exit 1; }

# timed NAME COMMAND...: runs COMMAND in this shell and notes how long it took.
TIMINGS=()
timed() {
    local name="$1" t0=$SECONDS rc
    shift
    "$@"; rc=$?
    TIMINGS+=("$(printf '%-22s %4ds' "$name" $((SECONDS - t0)))")
    return $rc
}

# Installs whatever Debian packages from packages.txt are missing.
ensure_packages() {
    local want=() missing=() p
    while read -r p; do
        [ -z "$p" ] || [ "${p#\#}" != "$p" ] || want+=("$p")
    done < "$ROOT/scripts/lib/packages.txt"
    for p in "${want[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        die "these Debian packages are missing: ${missing[*]}
run this command as root (for example with sudo) so that it can install them, or install them yourself:
  dpkg --add-architecture i386 && apt-get update && apt-get install ${missing[*]}"
    fi
    say "installing ${#missing[@]} packages"
    export DEBIAN_FRONTEND=noninteractive
    dpkg --print-foreign-architectures | grep -q i386 || dpkg --add-architecture i386
    local log="$BUILD/packages.log"
    mkdir -p "$BUILD"
    : >"$log"
    local try
    for try in 1 2 3; do
        # A mirror that hiccups once should not fail the whole run.
        [ "$try" -eq 1 ] || { say "apt-get failed, trying again"; sleep 10; }
        apt-get update -qq >>"$log" 2>&1 &&
            apt-get install -y -qq --no-install-recommends "${missing[@]}" >>"$log" 2>&1 && return 0
    done
    tail -20 "$log" >&2
    die "installing the packages failed (see $log)"
}

# configure_build DIR [cmake options...]: configures once, then builds
# everything, or only the targets named in $TARGETS.
configure_build() {
    local dir="$1"; shift
    mkdir -p "$(dirname "$dir")"
    if [ ! -f "$dir/build.ninja" ]; then
        cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1 ||
            { cat "$dir.configure.log" >&2; die "configuring $dir failed"; }
    fi
    ninja -C "$dir" -j "$JOBS" ${TARGETS-} >"$dir.build.log" 2>&1 ||
        { grep -E 'error|FAILED' "$dir.build.log" | head -40 >&2; die "building $dir failed (see $dir.build.log)"; }
}

# The optimised native tree is built without debug information, which takes
# a third of its compile time. The other trees keep line tables only (-g1):
# enough for the file and line of every frame in a sanitizer report or a Wine
# backtrace, at a tenth (sanitizers) to a third (Windows) less compile time.
build_native()   { configure_build "$BUILD/native" -DCMAKE_BUILD_TYPE=Release \
                       -DCMAKE_C_FLAGS_RELEASE=-O2 -DCMAKE_CXX_FLAGS_RELEASE=-O2; }
build_sanitize() { configure_build "$BUILD/asan" -DCMAKE_BUILD_TYPE=Debug -DRAVOK_SANITIZE=ON -DRAVOK_BENCH=OFF \
                       -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1; }
build_win32()    { configure_build "$BUILD/win32" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
                       "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1" \
                       -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake"; }
# Only what a Wine run of the program needs (ptyshim builds ptyshim-native),
# and the agent program that goes with it.
build_program()  { TARGETS="ravok ptyshim zintrel" build_win32; }
build_fuzz()     { configure_build "$BUILD/fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRAVOK_FUZZ=ON \
                       "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1" \
                       -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++; }

# Everything ravok.exe needs beside it, gathered in one folder.
stage_program() {
    local out="$BUILD/program"
    mkdir -p "$out"
    cp "$BUILD/win32/ravok.exe" "$out/"
    local f
    for f in "$BUILD/win32/ptyshim.exe" "$BUILD/native/ptyshim-native" "$BUILD/win32/zintrel.exe" \
             "$BUILD/win32/tests/e2e/tools/wintext.exe" "$BUILD/win32/tests/e2e/tools/agentprobe.exe"; do
        [ -f "$f" ] && cp "$f" "$out/"
    done
    # The Windows tree builds its own native relay when the native tree is absent.
    [ -f "$BUILD/native/ptyshim-native" ] || cp "$BUILD/win32/ptyshim-native" "$out/" 2>/dev/null
    echo "$out"
}
