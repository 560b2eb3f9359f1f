#!/usr/bin/env bash
# Regenerates the certificate fixtures of the OpenSSL back end's tests with the openssl tool and Debian's gost
# engine. The certificates are self-signed; their keys are thrown away. Fields the tests check:
#   gost2012_256.pem  serial 0x8A12, key usage digitalSignature+nonRepudiation+decipherOnly, two extended key usages,
#                     a private key usage period with an end only, the subject sign tool as the first extension,
#                     a subject whose last two entries are equal
#   gost2012_512.pem  serial 0x0102, key usage digitalSignature+nonRepudiation, a private key usage period with both
#                     ends, an issuer sign tool, organisation and common name as BMPString
#   rsa.pem           serial 0x05, no key usage, extended key usage or period, two common names, an entry OpenSSL
#                     knows by a name the alias table does not hold (serialNumber, postalCode) and one it does
#                     not know
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/ext.cnf" <<'CNF'
# An OID that OpenSSL has no name for, known to the openssl tool only through this section.
oid_section = oids
[oids]
kpp = 1.2.643.3.61.502710.1.7
[req]
distinguished_name = dn
string_mask = utf8only
utf8 = yes
[dn]
[gost256]
1.2.643.100.111 = ASN1:FORMAT:UTF8,UTF8String:КриптоПро CSP
keyUsage = critical, digitalSignature, nonRepudiation, decipherOnly
extendedKeyUsage = clientAuth, emailProtection
# PrivateKeyUsagePeriod { notAfter [1] 20240131235959Z }
2.5.29.16 = DER:3011810F32303234303133313233353935395A
[gost512]
keyUsage = digitalSignature, nonRepudiation
# PrivateKeyUsagePeriod { notBefore [0] 20230101000000Z, notAfter [1] 20240131235959Z }
2.5.29.16 = DER:3022800F32303233303130313030303030305A810F32303234303133313233353935395A
1.2.643.100.112 = ASN1:SEQUENCE:issuerTool
[issuerTool]
signTool = UTF8:Tool
cATool = UTF8:CA Tool
signToolCert = UTF8:No 1
cAToolCert = UTF8:No 2
[rsa]
basicConstraints = CA:FALSE
CNF

openssl req -x509 -engine gost -config "$work/ext.cnf" -extensions gost256 -newkey gost2012_256 -pkeyopt paramset:A \
    -keyout "$work/key.pem" -nodes -days 3650 -set_serial 0x8A12 \
    -subj "/C=RU/CN=Тест 256/street=ул. Ленина, 1/SNILS=12345678901/OU=A/OU=A" -out gost2012_256.pem 2>/dev/null
# With the default string mask, text beyond Latin-1 is stored as BMPString.
sed 's/string_mask = utf8only/string_mask = default/' "$work/ext.cnf" >"$work/bmp.cnf"
openssl req -x509 -engine gost -config "$work/bmp.cnf" -extensions gost512 -newkey gost2012_512 -pkeyopt paramset:A \
    -keyout "$work/key.pem" -nodes -days 3650 -set_serial 0x0102 -subj "/C=RU/O=Организация/CN=Тест 512" \
    -out gost2012_512.pem 2>/dev/null
openssl req -x509 -config "$work/ext.cnf" -extensions rsa -newkey rsa:1024 -keyout "$work/key.pem" -nodes \
    -days 3650 -set_serial 5 -subj "/CN=RSA/CN=Second/serialNumber=42/kpp=770101001/postalCode=101000" \
    -out rsa.pem 2>/dev/null
