#!/usr/bin/env bash
# The layer check accepts the real tree and rejects, naming file and line, an include that points up or
# across siblings that must not meet; it names the chain of an include cycle and both headers of one name.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
check=$root/scripts/check-layers
tmp=$(mktemp -d "${TMPDIR:-/tmp}/lumora-layers.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failures=0
checks=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

checks=$((checks + 1))
"$check" "$root/src" >/dev/null 2>&1 || fail "the real tree is rejected"

# plant FILE INCLUDE EXPECTED(pass|fail)
plant() {
  local file=$1 header=$2 expected=$3
  checks=$((checks + 1))
  rm -rf "$tmp/src"
  mkdir -p "$tmp/src/$(dirname "$file")"
  printf '// planted\n#include <vector>\n#include "%s"\n' "$header" >"$tmp/src/$file"
  local out status
  out=$("$check" "$tmp/src" 2>&1)
  status=$?
  if [[ $expected == pass ]]; then
    ((status == 0)) || fail "$file including $header was rejected: $out"
  else
    ((status != 0)) || fail "$file including $header was accepted"
    grep -q "src/$file:3: layer" <<<"$out" || fail "no file and line for $file in: $out"
  fi
}

plant core/config.cpp app/cli.h fail
plant core/logger.cpp platform/platform.h fail
plant platform/linux/layer_linux.cpp capture/capture.h fail
plant service/prefsync.cpp editor/keymap.h fail
plant editor/marks.cpp capture/capture.h fail
plant capture/capture.cpp app/utils.h fail
plant app/cli.cpp capture/capture.h pass
plant capture/overlay.cpp editor/marks.h pass
plant update/update.cpp service/http.h pass
plant platform/linux/layer_linux.cpp core/logger.h pass
plant core/config.cpp build_settings.h pass
plant app/cli.cpp app/main_window.h fail
plant app/settings_apply.cpp app/main_window.h fail
plant app/view/update_banner.cpp app/main_window.h pass
plant app/shell/shell.cpp app/main_window.h pass
plant app/shell/tray_controller.cpp app/main_window.h fail
plant app/main_window.cpp service/account.h fail
plant app/main_window.h capture/capture.h fail
plant app/view/update_banner.cpp update/update.h fail
plant app/main_window.cpp app/pipeline/capture_controller.h fail
plant app/main_window.cpp app/view/update_banner.h pass
plant app/main_window.cpp core/palette.h pass
plant app/pipeline/capture_controller.cpp app/view/plain_message.h fail
plant app/pipeline/capture_controller.h app/login_page.h fail
plant app/pipeline/capture_job.cpp app/settings_dialog.h fail
plant app/pipeline/capture_controller.cpp app/utils.h pass

# plant_tree EXPECTED(pass|fail) PATTERN FILE:INCLUDE... : a tree of files with those includes (INCLUDE may be
# empty); a rejection must print PATTERN.
plant_tree() {
  local expected=$1 pattern=$2 entry file header out status
  shift 2
  checks=$((checks + 1))
  rm -rf "$tmp/src"
  for entry in "$@"; do
    file=${entry%%:*}
    header=${entry#*:}
    mkdir -p "$tmp/src/$(dirname "$file")"
    [[ -n $header ]] && printf '#include "%s"\n' "$header" >>"$tmp/src/$file"
    touch "$tmp/src/$file"
  done
  out=$("$check" "$tmp/src" 2>&1)
  status=$?
  if [[ $expected == pass ]]; then
    ((status == 0)) || fail "tree $* was rejected: $out"
  else
    ((status != 0)) || fail "tree $* was accepted"
    grep -qF -- "$pattern" <<<"$out" || fail "no '$pattern' for tree $* in: $out"
  fi
}

plant_tree fail "include cycle: core/a.h -> core/b.h -> core/a.h" core/a.h:core/b.h core/b.h:core/a.h
plant_tree fail "include cycle: capture/a.h -> capture/b.h -> editor/c.h -> capture/a.h" \
  capture/a.h:capture/b.h capture/b.h:editor/c.h editor/c.h:capture/a.h
plant_tree fail "include cycle: app/x.h -> app/y.h -> app/x.h" app/x.h:y.h app/y.h:app/x.h
plant_tree pass "" app/x.cpp:app/x.h app/x.h:core/a.h app/y.h:core/a.h app/x.cpp:app/y.h core/a.h:
plant_tree fail "two headers named theme.h: $tmp/src/app/theme.h $tmp/src/core/theme.h" \
  app/theme.h: core/theme.h:
plant_tree pass "" app/theme.h: core/palette.h: app/theme.cpp:app/theme.h

echo "layer check: $((checks - failures)) passed, $failures failed"
((failures == 0))
