#!/usr/bin/env bash
# The newcomer's path against the run command's tree (what scripts/build.sh made), as the README tells it: the
# demonstration identity and token provisioned into a fresh HOME by the run command's own last steps
# (scripts/serve.sh), the staged host started on a free port, the README's message signed and the signature checked by
# `openssl cms -verify` against the demonstration authority, the demonstration token listed, and the host stopped by a
# short message. Fails when any step does.
#   newcomer.sh [tree]          (build/ by default)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
tree=$(cd "${1:-build}" && pwd)

work=$(mktemp -d)
host_pid=
finish() {
    local status=$?
    if [ -n "$host_pid" ] && kill -0 "$host_pid" 2>/dev/null; then
        kill -KILL "$host_pid" 2>/dev/null || true
    fi
    if [ "$status" -ne 0 ] && [ -f "$work/host.log" ]; then
        echo "--- the host's output" >&2
        tail -n 60 "$work/host.log" >&2
    fi
    rm -rf "$work"
}
trap finish EXIT
fail() {
    echo "newcomer: $*" >&2
    exit 1
}

# A fresh account as a new user has it: a HOME of its own and nothing else set, no display.
export HOME=$work/home
mkdir -p "$HOME"
unset XDG_DATA_HOME CAPI_STANDIN_ROOT SOFTTOKEN_DIR SOFTTOKEN_LIBRARY KORVO_DEMO_PIN KORVO_DEMO_TOKEN_PIN DISPLAY \
    WAYLAND_DISPLAY QT_QPA_PLATFORM

# The user configuration as the host's first start copies it, on a free port rather than 9000.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
data="$HOME/Library/Application Support/korvo-host"
mkdir -p "$data"
sed "s|ws://localhost:9000|ws://localhost:$port|" "$tree/stage/Resources/config.json" > "$data/config.json.user"
grep -q "ws://localhost:$port" "$data/config.json.user" || fail "the default configuration names no ws://localhost:9000"

bash scripts/serve.sh --tree="$tree" > "$work/host.log" 2>&1 &
host_pid=$!
for _ in $(seq 1 240); do
    kill -0 "$host_pid" 2>/dev/null || fail "the run command ended before it served"
    if (exec 3<> "/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
        break
    fi
    sleep 0.5
done
(exec 3<> "/dev/tcp/127.0.0.1/$port") 2>/dev/null || fail "the host does not listen on port $port"

capi_root=$HOME/.local/share/capi-standin
token_root=$HOME/.local/share/softtoken
thumbprint=$(sed -n 's/^certificate=//p' "$capi_root/demo-identity")
authority=$(sed -n 's/^authority-certificate=//p' "$capi_root/demo-identity")
[ -n "$thumbprint" ] && [ -n "$authority" ] || fail "no demonstration identity in $capi_root"
openssl x509 -inform DER -in "$capi_root/stores/root/$authority.cer" -out "$work/authority.pem"

# The README's message, for a document of the user's.
document=$work/doc.txt
printf 'A document a newcomer signs.\n' > "$document"
data_field="{\\\"files\\\":[{\\\"path\\\":\\\"$document\\\"}],\\\"type\\\":\\\"detached\\\",\\\"certificate\\\":{\\\"path\\\":\\\"$capi_root/stores/my/$thumbprint.cer\\\"}}"
sign="{\"id\":\"1\",\"module\":{\"type\":\"crypto\",\"version\":\"1.0.0.0\"},\"method\":{\"type\":\"signature\",\"data\":\"$data_field\"},\"meta\":{\"format\":{\"type\":\"message\",\"version\":\"1.0.0.0\"}}}"
tokens='{"id":"2","module":{"type":"crypto","version":"1.0.0.0"},"method":{"type":"tokens","data":"{}"},"meta":{"format":{"type":"message","version":"1.0.0.0"}}}'

python3 tests/scripts/ws_request.py "$port" "$sign" "$tokens" stop > "$work/replies" ||
    fail "the requests did not go through"
code_of() { sed -n "${1}p" "$work/replies" | python3 -c 'import json, sys; print(json.load(sys.stdin).get("code"))'; }
[ "$(code_of 1)" = 0 ] || fail "the signature was refused: $(sed -n 1p "$work/replies")"
[ -s "$document.sig" ] || fail "no signature beside the document"
openssl cms -engine gost -verify -inform DER -binary -in "$document.sig" -content "$document" \
    -CAfile "$work/authority.pem" -purpose any -out /dev/null 2> "$work/verify.log" ||
    { cat "$work/verify.log" >&2; fail "openssl does not accept the signature"; }
[ "$(code_of 2)" = 0 ] || fail "the tokens were not listed: $(sed -n 2p "$work/replies")"
sed -n 2p "$work/replies" | grep -q 'Rutoken ECP DEMO0001' ||
    fail "the demonstration token is not listed: $(sed -n 2p "$work/replies")"
[ -f "$token_root/demo-token" ] || fail "no demonstration token note in $token_root"

# The short message ends the service.
for _ in $(seq 1 60); do
    kill -0 "$host_pid" 2>/dev/null || break
    sleep 0.5
done
if kill -0 "$host_pid" 2>/dev/null; then
    fail "the host still runs after the short message"
fi
host_pid=
echo "newcomer: the run command's tree ($tree) serves, signs the README's message and lists the demonstration token"
