#!/bin/bash
# A browser for the sign-in tests, started as xdg-open with the address to open: it loads the stand-in's
# confirmation page and presses the button $FAKE_BROWSER_DECISION (default approve), following the redirect
# back to the program's loopback address. Each run appends the address to $FAKE_RECORD_DIR/browser.log.
url=$1
[[ -n "${FAKE_RECORD_DIR:-}" ]] && mkdir -p "$FAKE_RECORD_DIR" && echo "$url" >>"$FAKE_RECORD_DIR/browser.log"
origin=$(sed -E 's#^(https?://[^/]+).*#\1#' <<<"$url")
page=$(curl -s --max-time 10 "$url")
request=$(sed -nE "s/.*name=request value='([0-9a-f]+)'.*/\1/p" <<<"$page")
[[ -n "$request" ]] || exit 1
curl -s -L --max-time 10 -o /dev/null "$origin/connect/decide?request=$request&decision=${FAKE_BROWSER_DECISION:-approve}"
