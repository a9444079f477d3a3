#!/usr/bin/env bash
# Authenticode signing of the Windows programs (packaging/windows/sign.sh, which
# scripts/package --windows --sign runs): a small program built with mingw-w64 is signed
# with a code-signing certificate made here, and osslsigncode verifies it against that
# certificate. A wrong password leaves the program as it was, the password never shows in
# the output, and a signed program changed afterwards no longer verifies.
#
#   authenticode.sh SOURCE_DIR
set -euo pipefail
sign=$1/packaging/windows/sign.sh
for tool in osslsigncode x86_64-w64-mingw32-gcc; do
  command -v $tool >/dev/null || { echo "authenticode: no $tool here (scripts/setup-deps --windows): skipped"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "authenticode: FAILED: $*" >&2; exit 1; }

printf 'int main(void) { return 0; }\n' >program.c
x86_64-w64-mingw32-gcc -o program.exe program.c
cp program.exe unsigned.exe
openssl req -x509 -newkey rsa:3072 -nodes -days 2 -subj "/O=Wendlewick Test/CN=Wendlewick Test Signer" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
  -keyout key.pem -out cert.pem 2>/dev/null
password='geese after dark'
password="$password" openssl pkcs12 -export -in cert.pem -inkey key.pem -out signer.pfx -passout env:password
export WLK_SIGN_PFX=$work/signer.pfx

WLK_SIGN_PASSWORD=wrong "$sign" program.exe >out.txt 2>&1 && fail "signed with a wrong password"
cmp -s program.exe unsigned.exe || fail "a failed signing changed the program"
ls program.exe.signing-* 2>/dev/null && fail "a failed signing left its copy behind"

WLK_SIGN_PASSWORD=$password "$sign" program.exe >out.txt 2>&1 || { cat out.txt; fail "signing failed"; }
! grep -q "geese" out.txt || fail "the password shows in the output"
osslsigncode verify -CAfile cert.pem -in program.exe >verify.txt 2>&1 || { cat verify.txt; fail "the signature does not verify"; }
grep -q "Wendlewick Test Signer" verify.txt || fail "the signature names another signer"
grep -qi "sha256" verify.txt || fail "the signature's digest is not SHA-256"
echo "authenticode: signed and verified"

# The signature covers the program: one byte changed in its code and it no longer verifies.
cp program.exe tampered.exe
offset=$(( $(stat -c %s unsigned.exe) / 2 ))
byte=$(od -An -tu1 -j $offset -N1 tampered.exe | tr -d ' ')
printf "\\$(printf %o $(( byte ^ 0xff )))" | dd of=tampered.exe bs=1 seek=$offset conv=notrunc status=none
! cmp -s tampered.exe program.exe || fail "the program was not changed"
! osslsigncode verify -CAfile cert.pem -in tampered.exe >/dev/null 2>&1 || fail "a changed program still verifies"
echo "authenticode: passed"
