#!/usr/bin/env bash
# Provisions the demonstration identity in the CryptoAPI stand-in's root, once: a local test authority (container
# "korvo-demo-ca" of the CryptoPro CSP, its certificate in the "root" store and its CRL) and the user container
# "korvo-demo" of the Signal-COM CSP with a GOST R 34.10-2012 (256) key and a certificate from that authority, stored
# with the key and in the "my" store linked to it. The host asks for a container password before it signs with a key
# of any CSP but Signal-COM's, so the user key lives there: a host with nobody at its screen signs with it at once. A root that holds the identity is left alone; --reset removes it first and makes a new one.
#   provision-demo.sh [--reset] [--program=<capi-standin program>]
# The root is CAPI_STANDIN_ROOT, else the stand-in's own default. KORVO_DEMO_PIN, empty or unset by default, is the
# PIN a new user container gets (the Signal-COM CSP asks for none, so a host signs with the key all the same).
set -euo pipefail
# The lock, the marker and the work folder are the user's alone (the stand-in sets its own files' modes).
umask 077

program="$(dirname "$0")/../build/standins/bin/capi-standin"
reset=0
for argument in "$@"; do
    case "$argument" in
        --reset) reset=1 ;;
        --program=*) program="${argument#--program=}" ;;
        *)
            echo "usage: provision-demo.sh [--reset] [--program=<capi-standin program>]" >&2
            exit 2
            ;;
    esac
done
[ -x "$program" ] || { echo "provision-demo: no capi-standin program at $program" >&2; exit 2; }

# The stand-in's own choice when CAPI_STANDIN_ROOT is unset, so that a host started without it sees the same root.
if [ -z "${CAPI_STANDIN_ROOT:-}" ]; then
    [ -n "${XDG_DATA_HOME:-}" ] || [ -n "${HOME:-}" ] || { echo "provision-demo: HOME is not set" >&2; exit 2; }
    CAPI_STANDIN_ROOT="${XDG_DATA_HOME:-$HOME/.local/share}/capi-standin"
fi
export CAPI_STANDIN_ROOT
root="$CAPI_STANDIN_ROOT"

type=80
provider="Signal-COM GOST R 34.10-2012 (256) Cryptographic Provider"
authority_provider="Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider"
user=korvo-demo
authority=korvo-demo-ca
user_subject="CN=Иванов Иван Иванович;SN=Иванов;GN=Иван Иванович;O=Korvo demo;L=Москва;C=RU"
authority_subject="CN=Korvo demo test authority;O=Korvo demo;C=RU"
marker="$root/demo-identity"

capi() { "$program" "$@"; }
# The CSP of each of the identity's containers.
provider_of() { if [ "$1" = "$authority" ]; then echo "$authority_provider"; else echo "$provider"; fi; }
has_container() { capi container.info "type=$type" "provider=$(provider_of "$1")" "name=$1" > /dev/null 2>&1; }

# Thumbprints of the identity's certificates: those the marker names and those stored in its containers.
identity_thumbprints() {
    if [ -f "$marker" ]; then
        sed -n 's/^\(certificate\|authority-certificate\)=//p' "$marker"
    fi
    local name
    for name in "$user" "$authority"; do
        capi container.info "type=$type" "provider=$(provider_of "$name")" "name=$name" 2> /dev/null |
            sed -n 's/^cert[12]=//p' || true
    done
}

# Removes every piece of the identity that exists: store entries, the authority's CRL, both containers, the marker.
remove_identity() {
    local thumbprint store name files=()
    for thumbprint in $(identity_thumbprints | sort -u); do
        # Names come from files in the root: only a thumbprint ever becomes part of a path.
        [[ "$thumbprint" =~ ^[0-9A-F]{40}$ ]] || continue
        for store in my root; do
            files+=("$root/stores/$store/$thumbprint.cer" "$root/stores/$store/$thumbprint.props")
        done
        files+=("$root/crls/$thumbprint.crl")
    done
    # The stand-in has no command that removes a store entry or a CRL: under its own lock, as its writers hold it.
    if [ ${#files[@]} -gt 0 ]; then
        flock "$root/lock" rm -f "${files[@]}"
    fi
    for name in "$user" "$authority"; do
        if has_container "$name"; then
            capi container.delete "type=$type" "provider=$(provider_of "$name")" "name=$name"
        fi
    done
    rm -f "$marker"
}

mkdir -p "$root"
# One provisioning at a time per root (not the stand-in's own lock file, which each command takes itself).
exec 9>> "$root/demo.lock"
flock 9

if [ "$reset" = 1 ]; then
    remove_identity
    echo "provision-demo: the demonstration identity was removed from $root"
elif [ -f "$marker" ] && has_container "$user"; then
    echo "provision-demo: the demonstration identity is in $root (bash scripts/run.sh --reset-demo makes a new one)"
    exit 0
elif has_container "$user" || has_container "$authority"; then
    echo "provision-demo: $root holds a container named $user or $authority that is not a complete demonstration" \
        "identity; it is left as it is (bash scripts/run.sh --reset-demo replaces it)" >&2
    exit 0
elif [ -f "$marker" ]; then
    # The user container is gone: drop what is left of that identity before making a new one.
    remove_identity
fi

work=$(mktemp -d)
complete=0
finish() {
    local status=$?
    set +e
    if [ "$complete" = 0 ]; then
        remove_identity > /dev/null 2>&1
        echo "provision-demo: no demonstration identity was made in $root" >&2
    fi
    rm -rf "$work"
    exit "$status"
}
trap finish EXIT

authority_until=$(date -u -d '+10 years' +%Y%m%d%H%M%SZ)
user_until=$(date -u -d '+5 years' +%Y%m%d%H%M%SZ)

capi container.create "type=$type" "provider=$authority_provider" "name=$authority" > /dev/null
# Certificate and CRL signing; a CA that signs end certificates only.
capi container.issue "type=$type" "provider=$authority_provider" "name=$authority" self=1 "subject=$authority_subject" ca=1 path-length=0 \
    key-usage=86 "not-after=$authority_until" store=1 > "$work/authority.der"
authority_thumbprint=$(capi --input="$work/authority.der" store.add store=root)
# Chain checks read revocation from local CRLs only: without a CRL of the authority no chain is valid.
capi crl.issue "issuer-type=$type" "issuer-provider=$authority_provider" "issuer-name=$authority" "next-update=$user_until" > /dev/null

pin=()
[ -z "${KORVO_DEMO_PIN:-}" ] || pin=("pin=$KORVO_DEMO_PIN")
capi container.create "type=$type" "provider=$provider" "name=$user" "${pin[@]}" > /dev/null
# Digital signature, non-repudiation, key and data encipherment; client authentication and e-mail protection.
capi container.issue "type=$type" "provider=$provider" "name=$user" "subject=$user_subject" "issuer-type=$type" \
    "issuer-provider=$authority_provider" "issuer-name=$authority" key-usage=f0 "eku=1.3.6.1.5.5.7.3.2;1.3.6.1.5.5.7.3.4" "not-after=$user_until" store=1 > "$work/user.der"
user_thumbprint=$(capi --input="$work/user.der" store.add store=my "link-type=$type" "link-provider=$provider" \
    "link-container=$user" link-keyspec=1 "friendly=Korvo demo")

{
    echo "# The demonstration identity of scripts/provision-demo.sh; --reset removes it."
    echo "container=$user"
    echo "provider=$provider"
    echo "type=$type"
    echo "certificate=$user_thumbprint"
    echo "authority-container=$authority"
    echo "authority-provider=$authority_provider"
    echo "authority-certificate=$authority_thumbprint"
    echo "pin=$([ ${#pin[@]} -eq 0 ] && echo none || echo KORVO_DEMO_PIN)"
} > "$marker.new"
mv -f "$marker.new" "$marker"
complete=1
echo "provision-demo: made the demonstration identity in $root: container \"$user\" ($provider)" \
    "with the certificate $user_thumbprint of \"${user_subject%%;*}\", issued by \"${authority_subject%%;*}\""
