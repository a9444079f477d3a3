#!/usr/bin/env bash
# Signs Windows programs and DLLs in place with Authenticode (SHA-256), using Debian's osslsigncode.
#
#   WLK_SIGN_PFX=code-signing.pfx WLK_SIGN_PASSWORD=... packaging/windows/sign.sh FILE...
#
# WLK_SIGN_PFX names the PKCS#12 file with the code-signing certificate (and its chain) and
# private key; WLK_SIGN_PASSWORD holds its password, which reaches osslsigncode through a pipe,
# never on a command line; WLK_SIGN_TIMESTAMP_URL, when set, names an RFC 3161 time-stamping
# server, so that the signature outlives the certificate. scripts/package --windows --sign calls it.
set -euo pipefail
: "${WLK_SIGN_PFX:?WLK_SIGN_PFX must name the PKCS#12 file to sign with}"
[ -f "$WLK_SIGN_PFX" ] || { echo "sign: no file $WLK_SIGN_PFX" >&2; exit 2; }
timestamp=()
[ -z "${WLK_SIGN_TIMESTAMP_URL:-}" ] || timestamp=(-ts "$WLK_SIGN_TIMESTAMP_URL")
for file in "$@"; do
  signed=$file.signing-$$
  rm -f "$signed"
  # osslsigncode writes the signed copy; the original is replaced only once that worked.
  if ! osslsigncode sign -pkcs12 "$WLK_SIGN_PFX" -readpass <(printf '%s' "${WLK_SIGN_PASSWORD-}") -h sha256 \
      -n "Wendlewick Launcher" "${timestamp[@]}" -in "$file" -out "$signed" >"$signed.log" 2>&1; then
    cat "$signed.log" >&2
    rm -f "$signed" "$signed.log"
    echo "sign: cannot sign $file" >&2
    exit 1
  fi
  rm -f "$signed.log"
  chmod --reference="$file" "$signed"
  mv "$signed" "$file"
  echo "sign: signed $file"
done
