#!/usr/bin/env bash
# Drives scripts/install-deps against stand-in dpkg-query, apt-get and friends placed first on
# PATH, so the dependency logic runs as on a fresh machine without touching this one.
set -uo pipefail
script=$(cd "$(dirname "$0")/../.." && pwd)/scripts/install-deps
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bin=$work/bin
mkdir -p "$bin"

# dpkg-query: reports the packages listed in $work/installed as installed, the others as
# unknown, and exits 1 when any is unknown, as the real one does.
cat > "$bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
status=0
for p in "$@"; do
    case "$p" in -*) continue ;; esac
    if grep -qx "$p" "$STUB_DIR/installed"; then
        echo "$p install ok installed"
    else
        echo "dpkg-query: no packages found matching $p" >&2
        status=1
    fi
done
exit $status
STUB
cat > "$bin/apt-get" <<'STUB'
#!/usr/bin/env bash
echo "$*" >> "$STUB_DIR/apt-calls"
if [ "$1" = install ] && [ -n "${STUB_APT_FAIL:-}" ]; then
    echo "E: Unable to locate package $STUB_APT_FAIL" >&2
    exit 100
fi
exit 0
STUB
printf '#!/bin/sh\ncat >/dev/null\n' > "$bin/debconf-set-selections"
printf '#!/bin/sh\necho C\necho fr_FR.utf8\n' > "$bin/locale"
printf '#!/bin/sh\necho locale-gen >> "$STUB_DIR/apt-calls"\n' > "$bin/locale-gen"
printf '#!/bin/sh\nexec "$@"\n' > "$bin/sudo"
chmod +x "$bin"/*
export STUB_DIR=$work PATH="$bin:$PATH"

all_packages=$(sed -n '/^packages=(/,/^)/p' "$script" | sed '1d;$d' | tr -s ' \n' '\n' | sed '/^$/d')

passed=0
failed=0
check() { # name, condition (stderr of the probes is noise when a file is missing)
    if eval "$2" 2>/dev/null; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL: $1"
        echo "--- output:"; cat "$work/out"
        echo "--- apt-get calls:"; cat "$work/apt-calls" 2>/dev/null
    fi
}
run_case() { # installed-list, extra env...
    printf '%s\n' "$1" > "$work/installed"
    rm -f "$work/apt-calls"
    shift
    env "$@" bash "$script" > "$work/out" 2>&1
    echo $? > "$work/status"
}

# A package reported missing is passed to apt-get install, after an update.
run_case "$(grep -vx 'ccache\|xvfb' <<<"$all_packages")"
check "missing packages installed: exit 0" '[ "$(cat "$work/status")" = 0 ]'
check "missing packages installed: update first" 'head -n1 "$work/apt-calls" | grep -q "^update"'
check "missing packages installed: both named" 'grep "^install" "$work/apt-calls" | grep -qw ccache && grep "^install" "$work/apt-calls" | grep -qw xvfb'
check "missing packages installed: present ones not named" '! grep "^install" "$work/apt-calls" | grep -qw cmake'

# Everything present: apt-get is never called.
run_case "$all_packages"
check "all present: exit 0" '[ "$(cat "$work/status")" = 0 ]'
check "all present: no apt-get" '[ ! -s "$work/apt-calls" ]'

# A fresh machine with nothing installed: every package goes to apt-get install.
run_case ""
check "nothing installed: exit 0" '[ "$(cat "$work/status")" = 0 ]'
check "nothing installed: all named" '[ "$(grep "^install" "$work/apt-calls" | wc -w)" -ge "$(wc -l <<<"$all_packages")" ]'

# A failing apt-get fails loudly: non-zero, the step named, apt-get's own words shown.
run_case "" STUB_APT_FAIL=juce-modules-source
check "apt-get fails: non-zero exit" '[ "$(cat "$work/status")" != 0 ]'
check "apt-get fails: step named" 'grep -q "FAILED while installing" "$work/out"'
check "apt-get fails: apt-get output shown" 'grep -q "Unable to locate package juce-modules-source" "$work/out"'

# --dry-run says what is missing and runs nothing.
printf '%s\n' "cmake" > "$work/installed"; rm -f "$work/apt-calls"
bash "$script" --dry-run > "$work/out" 2>&1; echo $? > "$work/status"
check "dry run: exit 0" '[ "$(cat "$work/status")" = 0 ]'
check "dry run: names the missing" 'grep -q "missing packages:.*juce-modules-source" "$work/out"'
check "dry run: runs nothing" '[ ! -s "$work/apt-calls" ]'

echo "install-deps: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
