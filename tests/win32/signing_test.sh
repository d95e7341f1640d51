#!/usr/bin/env bash
# signing_test.sh WINE EXE MSI
# scripts/sign-windows.sh on a program and an installer, with a test
# certificate made on the fly: both get signatures that verify against the
# test CA and against no other, a changed byte breaks the signature, the
# signed program still runs, a wrong password signs nothing, without a key
# nothing is touched, and neither the key nor its password is printed.
set -euo pipefail
wine=$1 exe=$2 msi=$3
here=$(cd "$(dirname "$0")" && pwd)
sign=$here/../../scripts/sign-windows.sh

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "signing_test: FAILED: $*" >&2
  failures=$((failures + 1))
}
verifies() {  # FILE CA
  osslsigncode verify -CAfile "$2" -in "$1" >/dev/null 2>&1
}

while IFS='=' read -r name value; do
  export "$name=$value"
done < <("$sign" --make-test-certificate "$scratch/certificate")
"$sign" --make-test-certificate "$scratch/other" >/dev/null
mkdir "$scratch/files"
cp "$exe" "$scratch/files/program.exe"
cp "$msi" "$scratch/files/installer.msi"
cp "$exe" "$scratch/original.exe"

# Without a key: nothing is signed.
(unset MAROVEL_SIGN_CERT MAROVEL_SIGN_KEY && "$sign" "$scratch/files/program.exe") >"$scratch/unset.log"
cmp -s "$scratch/files/program.exe" "$scratch/original.exe" || fail "signed without a key"
grep -q "left unsigned" "$scratch/unset.log" || fail "does not say that nothing was signed"

# A wrong password: nothing is signed, and it fails.
echo wrong >"$scratch/wrong-password"
if MAROVEL_SIGN_PASSWORD_FILE=$scratch/wrong-password "$sign" "$scratch/files/program.exe" \
  >/dev/null 2>&1; then
  fail "signed with a wrong password"
fi
cmp -s "$scratch/files/program.exe" "$scratch/original.exe" || fail "changed by a failed signing"

# Signed: the signatures verify against the test CA, not another one.
"$sign" "$scratch/files/program.exe" "$scratch/files/installer.msi" >"$scratch/sign.log" 2>&1 ||
  { cat "$scratch/sign.log" >&2; fail "signing failed"; }
for file in program.exe installer.msi; do
  verifies "$scratch/files/$file" "$MAROVEL_SIGN_CA" || fail "$file: the signature does not verify"
  verifies "$scratch/files/$file" "$scratch/other/ca.pem" && fail "$file verifies against another CA"
done
if grep -qF -e "$(cat "$MAROVEL_SIGN_PASSWORD_FILE")" -e "PRIVATE KEY" "$scratch/sign.log"; then
  fail "the password or the key was printed"
fi

# A changed byte breaks the signature.
cp "$scratch/files/program.exe" "$scratch/changed.exe"
printf 'X' | dd of="$scratch/changed.exe" bs=1 seek=4096 conv=notrunc status=none
verifies "$scratch/changed.exe" "$MAROVEL_SIGN_CA" && fail "a changed program still verifies"

# The signed program runs.
version=$("$wine" "$scratch/files/program.exe" --version 2>/dev/null | tr -d '\r')
[[ $version == "marovel-cli "* ]] || fail "the signed program does not run: \"$version\""

if ((failures > 0)); then
  exit 1
fi
echo "signing_test: signed, verified, and tampering found"
