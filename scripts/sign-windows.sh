#!/usr/bin/env bash
# sign-windows.sh FILE...
#   Signs Windows programs and installers (.exe, .msi) in place with
#   Authenticode (osslsigncode, SHA-256), then verifies every signature.
# sign-windows.sh --make-test-certificate DIR
#   Makes a throwaway CA and a code-signing certificate issued by it in DIR,
#   its key under a random password, and prints the variables below for
#   them (for CI: a signature that verifies against that CA only).
#
# The certificate and key come from files named in the environment; nothing
# is built into the repository:
#   MAROVEL_SIGN_CERT           the code-signing certificate with its chain (PEM)
#   MAROVEL_SIGN_KEY            its private key (PEM or DER)
#   MAROVEL_SIGN_PASSWORD_FILE  optional: a file holding the key's password
#   MAROVEL_SIGN_TIMESTAMP_URL  optional: an RFC 3161 timestamp server
#   MAROVEL_SIGN_CA             optional: the CAs to verify against (the
#                               system's by default)
# Without MAROVEL_SIGN_CERT and MAROVEL_SIGN_KEY nothing is signed, and it
# says so. The key and the password are read by osslsigncode from their
# files; neither is ever printed.
set -euo pipefail

make_test_certificate() {
  local dir=$1
  mkdir -p "$dir"
  chmod 700 "$dir"
  (
    cd "$dir"
    umask 077
    openssl rand -hex 24 >password
    openssl req -x509 -newkey rsa:3072 -nodes -keyout ca.key -out ca.pem -days 7 \
      -subj "/CN=Marovel test CA (not trusted)" \
      -addext "basicConstraints=critical,CA:TRUE" \
      -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    openssl req -newkey rsa:3072 -keyout signing.key -passout file:password \
      -out signing.csr -subj "/CN=Marovel test signing" 2>/dev/null
    printf '%s\n' 'basicConstraints=critical,CA:FALSE' 'keyUsage=critical,digitalSignature' \
      'extendedKeyUsage=codeSigning' >signing.ext
    openssl x509 -req -in signing.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 7 \
      -extfile signing.ext -out signing.pem 2>/dev/null
    rm -f ca.key signing.csr signing.ext ca.srl
  )
  echo "MAROVEL_SIGN_CERT=$dir/signing.pem"
  echo "MAROVEL_SIGN_KEY=$dir/signing.key"
  echo "MAROVEL_SIGN_PASSWORD_FILE=$dir/password"
  echo "MAROVEL_SIGN_CA=$dir/ca.pem"
}

if [[ ${1:-} == --make-test-certificate ]]; then
  if [[ $# -ne 2 ]]; then
    echo "usage: sign-windows.sh --make-test-certificate DIR" >&2
    exit 2
  fi
  make_test_certificate "$2"
  exit 0
fi

if [[ -z ${MAROVEL_SIGN_CERT:-} || -z ${MAROVEL_SIGN_KEY:-} ]]; then
  echo "sign-windows: MAROVEL_SIGN_CERT and MAROVEL_SIGN_KEY are not set: $# files left unsigned"
  exit 0
fi
for file in "$MAROVEL_SIGN_CERT" "$MAROVEL_SIGN_KEY" ${MAROVEL_SIGN_PASSWORD_FILE:+"$MAROVEL_SIGN_PASSWORD_FILE"} \
  ${MAROVEL_SIGN_CA:+"$MAROVEL_SIGN_CA"}; do
  if [[ ! -r $file ]]; then
    echo "sign-windows: cannot read $file" >&2
    exit 1
  fi
done

sign=(osslsigncode sign -certs "$MAROVEL_SIGN_CERT" -key "$MAROVEL_SIGN_KEY" -h sha256
  -n Marovel)
if [[ -n ${MAROVEL_SIGN_PASSWORD_FILE:-} ]]; then
  sign+=(-readpass "$MAROVEL_SIGN_PASSWORD_FILE")
fi
if [[ -n ${MAROVEL_SIGN_TIMESTAMP_URL:-} ]]; then
  sign+=(-ts "$MAROVEL_SIGN_TIMESTAMP_URL")
fi
verify=(osslsigncode verify)
if [[ -n ${MAROVEL_SIGN_CA:-} ]]; then
  verify+=(-CAfile "$MAROVEL_SIGN_CA")
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for file in "$@"; do
  signed=$work/$(basename "$file")
  if ! "${sign[@]}" -in "$file" -out "$signed" >"$work/log" 2>&1; then
    cat "$work/log" >&2
    echo "sign-windows: cannot sign $file" >&2
    exit 1
  fi
  if ! "${verify[@]}" -in "$signed" >"$work/log" 2>&1; then
    cat "$work/log" >&2
    echo "sign-windows: the signature of $file does not verify" >&2
    exit 1
  fi
  chmod --reference="$file" "$signed"
  mv "$signed" "$file"
  echo "sign-windows: $file signed and verified"
done
