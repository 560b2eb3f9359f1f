#!/usr/bin/env bash
# Provisions the demonstration identity in the CryptoAPI stand-in's root, once: a local test authority (container
# "korvo-demo-ca" of the CryptoPro CSP, its certificate in the "root" store and its CRL) and the user container
# "korvo-demo" of the Signal-COM CSP with a GOST R 34.10-2012 (256) key and a certificate from that authority, stored
# with the key and in the "my" store linked to it. The host asks for a container password before it signs with a key
# of any CSP but Signal-COM's, so the user key lives there: a host with nobody at its screen signs with it at once. A root that holds the identity is left alone; --reset removes it first and makes a new one.
# It also provisions a demonstration token in the GOST soft token's root: a "Rutoken ECP" with the serial DEMO0001 in
# the first free slot, holding a GOST R 34.10-2012 (256) key pair (container "korvo-demo-token") and its certificate
# from the same authority; the host asks for its PIN before it signs. A token made for the current authority is left
# alone; --reset makes a new one.
#   provision-demo.sh [--reset] [--program=<capi-standin program>] [--softtoken-admin=<program> | --no-token]
# The root is CAPI_STANDIN_ROOT, else the stand-in's own default. KORVO_DEMO_PIN, empty or unset by default, is the
# PIN a new user container gets (the Signal-COM CSP asks for none, so a host signs with the key all the same). The
# token's root is SOFTTOKEN_DIR, else $XDG_DATA_HOME/softtoken (~/.local/share/softtoken); KORVO_DEMO_TOKEN_PIN
# (12345678 when unset) is the user PIN a new demonstration token gets; its SO PIN is random and not kept.
set -euo pipefail
# The lock, the marker and the work folder are the user's alone (the stand-in sets its own files' modes).
umask 077

program="$(dirname "$0")/../build/standins/bin/capi-standin"
admin="$(dirname "$0")/../build/standins/bin/softtoken-admin"
admin_given=0
token=1
reset=0
for argument in "$@"; do
    case "$argument" in
        --reset) reset=1 ;;
        --program=*) program="${argument#--program=}" ;;
        --softtoken-admin=*)
            admin="${argument#--softtoken-admin=}"
            admin_given=1
            ;;
        --no-token) token=0 ;;
        *)
            echo "usage: provision-demo.sh [--reset] [--program=<capi-standin program>]" \
                "[--softtoken-admin=<program> | --no-token]" >&2
            exit 2
            ;;
    esac
done
[ -x "$program" ] || { echo "provision-demo: no capi-standin program at $program" >&2; exit 2; }
if [ "$token" = 1 ] && [ ! -x "$admin" ]; then
    if [ "$admin_given" = 1 ]; then
        echo "provision-demo: no softtoken-admin program at $admin" >&2
        exit 2
    fi
    echo "provision-demo: no softtoken-admin program at $admin: no demonstration token" >&2
    token=0
fi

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

make_identity=1
if [ "$reset" = 1 ]; then
    remove_identity
    echo "provision-demo: the demonstration identity was removed from $root"
elif [ -f "$marker" ] && has_container "$user"; then
    echo "provision-demo: the demonstration identity is in $root (bash scripts/run.sh --reset-demo makes a new one)"
    make_identity=0
elif has_container "$user" || has_container "$authority"; then
    echo "provision-demo: $root holds a container named $user or $authority that is not a complete demonstration" \
        "identity; it is left as it is (bash scripts/run.sh --reset-demo replaces it)" >&2
    # No authority of ours to issue the token's certificate either.
    exit 0
elif [ -f "$marker" ]; then
    # The user container is gone: drop what is left of that identity before making a new one.
    remove_identity
fi

work=$(mktemp -d)
complete=0
token_slot=
finish() {
    local status=$?
    set +e
    if [ "$make_identity" = 1 ] && [ "$complete" = 0 ]; then
        remove_identity > /dev/null 2>&1
        echo "provision-demo: no demonstration identity was made in $root" >&2
    fi
    if [ -n "$token_slot" ]; then
        softtoken token delete --slot "$token_slot" > /dev/null 2>&1
        rm -f "$token_marker" "$token_root/demo-token.pem"
        echo "provision-demo: no demonstration token was made in $token_root" >&2
    fi
    rm -rf "$work"
    exit "$status"
}
trap finish EXIT

authority_until=$(date -u -d '+10 years' +%Y%m%d%H%M%SZ)
user_until=$(date -u -d '+5 years' +%Y%m%d%H%M%SZ)

if [ "$make_identity" = 1 ]; then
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

fi

[ "$token" = 1 ] || exit 0

# The demonstration token: its key made here, certified by the authority of the identity, imported onto a new token.
token_root="${SOFTTOKEN_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/softtoken}"
token_marker="$token_root/demo-token"
token_model="Rutoken ECP"
token_serial=DEMO0001
token_id=korvo-demo-token
token_subject="CN=Петров Пётр Петрович;SN=Петров;GN=Пётр Петрович;O=Korvo demo;L=Москва;C=RU"
token_pin="${KORVO_DEMO_TOKEN_PIN:-12345678}"
softtoken() { "$admin" --root "$token_root" "$@"; }
token_value() { [ -f "$token_marker" ] && sed -n "s/^$1=//p" "$token_marker" || true; }
current_authority=$(sed -n 's/^authority-certificate=//p' "$marker")

mkdir -p "$token_root"
chmod 700 "$token_root"
softtoken init > /dev/null
old_slot=$(token_value slot)
if [ "$reset" = 0 ] && [[ "$old_slot" =~ ^[0-9]+$ ]] && [ -d "$token_root/$old_slot" ] &&
    [ "$(token_value authority-certificate)" = "$current_authority" ]; then
    echo "provision-demo: the demonstration token is in slot $old_slot of $token_root"
    exit 0
fi
# A token of an earlier identity (or one being reset) goes; only the slot its marker names, never a token of the user.
if [[ "$old_slot" =~ ^[0-9]+$ ]] && [ -d "$token_root/$old_slot" ]; then
    softtoken token delete --slot "$old_slot" > /dev/null
fi
rm -f "$token_marker" "$token_root/demo-token.pem"

openssl genpkey -engine gost -algorithm gost2012_256 -pkeyopt paramset:A -out "$work/token.key.pem" 2> /dev/null
openssl pkey -engine gost -in "$work/token.key.pem" -pubout -outform DER -out "$work/token.pub.der" 2> /dev/null
capi --input="$work/token.pub.der" container.issue "issuer-type=$type" "issuer-provider=$authority_provider" \
    "issuer-name=$authority" subject-key=input "subject=$token_subject" key-usage=f0 \
    "eku=1.3.6.1.5.5.7.3.2;1.3.6.1.5.5.7.3.4" "not-after=$(date -u -d '+5 years' +%Y%m%d%H%M%SZ)" > "$work/token.der"

slot=0
while [ -e "$token_root/$slot" ]; do
    slot=$((slot + 1))
done
token_slot=$slot
# Nobody needs the security officer's PIN of a demonstration token.
softtoken token add --slot "$slot" --model "$token_model" --serial "$token_serial" --label "Korvo demo token" \
    --pin "$token_pin" --so-pin "$(openssl rand -hex 8)" > /dev/null
softtoken import key --slot "$slot" --file "$work/token.key.pem" --id "$token_id" --label "$token_id" > /dev/null
softtoken import cert --slot "$slot" --file "$work/token.der" --id "$token_id" --label "$token_id" > /dev/null
token_thumbprint=$(openssl x509 -inform DER -in "$work/token.der" -noout -fingerprint -sha1 | sed 's/^.*=//; s/://g')
# A copy of the certificate for requests that name it by path.
openssl x509 -inform DER -in "$work/token.der" -out "$token_root/demo-token.pem"
{
    echo "# The demonstration token of scripts/provision-demo.sh; --reset makes a new one."
    echo "slot=$slot"
    echo "model=$token_model"
    echo "serial=$token_serial"
    echo "container=$token_id"
    echo "certificate=$token_thumbprint"
    echo "certificate-file=$token_root/demo-token.pem"
    echo "authority-certificate=$current_authority"
    echo "pin=$([ -z "${KORVO_DEMO_TOKEN_PIN:-}" ] && echo default || echo KORVO_DEMO_TOKEN_PIN)"
} > "$token_marker.new"
mv -f "$token_marker.new" "$token_marker"
token_slot=
echo "provision-demo: made the demonstration token \"$token_model $token_serial\" in slot $slot of $token_root" \
    "with the certificate $token_thumbprint of \"${token_subject%%;*}\""
