#!/usr/bin/env bash
# build-msi.sh STAGE VERSION OUT.msi
# Builds the Windows installer (marovel.wxs beside this script) with wixl
# from the programs in STAGE (marovel.exe, marovel-cli.exe, README.txt).
#
# The product code is made from the version: the same version always has the
# same code, so that installing a rebuild of it over itself is refused by
# Windows Installer instead of putting a second copy beside the first, and a
# newer version has a new code, as a major upgrade needs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
stage=$1 version=$2 out=$3

for file in marovel.exe marovel-cli.exe README.txt; do
  if [[ ! -f $stage/$file ]]; then
    echo "build-msi.sh: $stage/$file is missing" >&2
    exit 1
  fi
done

# A name-based GUID (version 5 layout) from the version.
hash=$(printf 'marovel-msi-product-%s' "$version" | sha1sum)
hash=${hash:0:32}
variant=$(printf '%x' $(((0x${hash:16:1} & 0x3) | 0x8)))
product_code=$(printf '{%s-%s-5%s-%s%s-%s}' "${hash:0:8}" "${hash:8:4}" "${hash:13:3}" \
  "$variant" "${hash:17:3}" "${hash:20:12}" | tr a-f A-F)

# wixl takes sources by relative names only: they are gathered in a folder
# of their own.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for file in marovel.exe marovel-cli.exe README.txt; do
  ln -s "$(realpath "$stage/$file")" "$scratch/$file"
done
ln -s "$(realpath "$here/../../src/res/icons/marovel.ico")" "$scratch/marovel.ico"
out=$(realpath -m "$out")
(cd "$scratch" && wixl -a x64 -D "Version=$version" -D "ProductCode=$product_code" \
  -o "$out" "$here/marovel.wxs")

# marovel-cli's folder at the end of the system's PATH while the CliOnPath
# feature is installed ("=-*": set, system-wide, taken out again on removal;
# "[~];" keeps what PATH holds). wixl has no Environment element, so the
# table and the two standard actions that apply it are added here.
msibuild "$out" -q "CREATE TABLE \`Environment\` (\`Environment\` CHAR(72) NOT NULL, \
\`Name\` CHAR(255) NOT NULL LOCALIZABLE, \`Value\` CHAR(255) LOCALIZABLE, \
\`Component_\` CHAR(72) NOT NULL PRIMARY KEY \`Environment\`)"
msibuild "$out" -q "INSERT INTO \`Environment\` (\`Environment\`, \`Name\`, \`Value\`, \
\`Component_\`) VALUES ('CliPath', '=-*PATH', '[~];[INSTALLDIR]', 'CliPath')"
msibuild "$out" -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) \
VALUES ('RemoveEnvironmentStrings', 3300)"
msibuild "$out" -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) \
VALUES ('WriteEnvironmentStrings', 5200)"
