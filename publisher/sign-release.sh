#!/bin/sh
# The publisher's side of a release: a key pair, and a signed release
# manifest for a new launcher exe, with openssl. POSIX sh: it runs as it is
# on Linux and macOS build machines, and on Windows ones in the sh of Git for
# Windows, which brings openssl with it.
#
#   sh sign-release.sh keygen DIR
#       DIR/publisher-private.pem  the signing key: keep it off the build
#                                  output and out of version control
#       DIR/publisher-public.pem   the key the launcher holds (also .der)
#   sh sign-release.sh sign --key PRIVATE.pem --product NAME --version A.B.C.D
#                           [--days N | --expires YYYY-MM-DDTHH:MM:SSZ]
#                           [--out DIR] EXE
#       DIR/release.txt            the manifest (DIR: EXE's directory unless given)
#       DIR/release.sig            its detached ECDSA P-256 signature (DER)
#       --days: the release is offered for N days from now (30 unless given)
#   sh sign-release.sh check --public-key PUBLIC.pem MANIFEST SIGNATURE
#       openssl's own verification of a signed manifest
#   sh sign-release.sh pin CERTIFICATE
#       the SHA-256 of a code-signing certificate's public key, for the
#       launcher's pinned signers
set -eu

die() {
  echo "sign-release: $*" >&2
  exit 2
}

usage() {
  sed -n '7,23s/^# \{0,1\}//p' "$0" >&2
  exit 2
}

command -v openssl >/dev/null 2>&1 || die "openssl is not on the PATH"

# A Unix time as YYYY-MM-DDTHH:MM:SSZ, by GNU date or by BSD date.
utc_text() {
  date -u -d "@$1" +%Y-%m-%dT%H:%M:%SZ 2>/dev/null || date -u -r "$1" +%Y-%m-%dT%H:%M:%SZ
}

keygen() {
  [ $# -eq 1 ] || usage
  dir=$1
  mkdir -p "$dir"
  [ ! -e "$dir/publisher-private.pem" ] || die "$dir/publisher-private.pem exists; not replaced"
  (umask 077 && openssl ecparam -name prime256v1 -genkey -noout -out "$dir/publisher-private.pem")
  openssl ec -in "$dir/publisher-private.pem" -pubout -out "$dir/publisher-public.pem" 2>/dev/null
  openssl ec -in "$dir/publisher-private.pem" -pubout -outform DER \
    -out "$dir/publisher-public.der" 2>/dev/null
  echo "$dir/publisher-private.pem: the signing key (keep it secret)"
  echo "$dir/publisher-public.pem, $dir/publisher-public.der: the launcher's publisher key"
}

sign() {
  key="" product="" version="" days=30 expires="" out=""
  while [ $# -gt 1 ]; do
    case $1 in
      --key) key=$2 ;;
      --product) product=$2 ;;
      --version) version=$2 ;;
      --days) days=$2 ;;
      --expires) expires=$2 ;;
      --out) out=$2 ;;
      *) break ;;
    esac
    shift 2
  done
  [ $# -eq 1 ] || usage
  exe=$1
  [ -n "$key" ] || die "--key is missing"
  [ -f "$key" ] || die "no key file: $key"
  [ -f "$exe" ] || die "no such exe: $exe"
  [ -n "$product" ] || die "--product is missing"
  case $product in
    *"
"*) die "the product name must be one line" ;;
  esac
  echo "$version" | grep -Eq '^[0-9]{1,5}(\.[0-9]{1,5}){0,3}$' ||
    die "--version must be A.B.C.D (one to four numbers of 0 to 65535): $version"
  if [ -z "$expires" ]; then
    echo "$days" | grep -Eq '^[0-9]{1,5}$' || die "--days must be a number of days: $days"
    expires=$(utc_text $(($(date -u +%s) + days * 86400)))
  fi
  echo "$expires" | grep -Eq '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$' ||
    die "--expires must be YYYY-MM-DDTHH:MM:SSZ (UTC): $expires"
  [ -n "$out" ] || out=$(dirname "$exe")
  mkdir -p "$out"
  size=$(wc -c <"$exe" | tr -d ' ')
  digest=$(openssl dgst -sha256 -r "$exe" | cut -d ' ' -f 1 | tr 'abcdef' 'ABCDEF')
  # The exact bytes that are signed: LF line ends, nothing else.
  printf 'format=login-update-release-2\nproduct=%s\nversion=%s\nsize=%s\nsha256=%s\nissued=%s\nexpires=%s\n' \
    "$product" "$version" "$size" "$digest" "$(utc_text "$(date -u +%s)")" "$expires" >"$out/release.txt"
  openssl dgst -sha256 -sign "$key" -out "$out/release.sig" "$out/release.txt"
  echo "$out/release.txt: $product $version, $size bytes, offered until $expires"
  echo "$out/release.sig: its signature"
}

check() {
  [ $# -eq 4 ] && [ "$1" = --public-key ] || usage
  openssl dgst -sha256 -verify "$2" -signature "$4" "$3"
}

pin() {
  [ $# -eq 1 ] || usage
  form=PEM
  grep -q 'BEGIN CERTIFICATE' "$1" 2>/dev/null || form=DER
  openssl x509 -inform "$form" -in "$1" -pubkey -noout | openssl pkey -pubin -outform DER |
    openssl dgst -sha256 -r | cut -d ' ' -f 1
}

[ $# -ge 1 ] || usage
action=$1
shift
case $action in
  keygen) keygen "$@" ;;
  sign) sign "$@" ;;
  check) check "$@" ;;
  pin) pin "$@" ;;
  *) usage ;;
esac
