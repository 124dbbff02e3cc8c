#!/bin/sh
# The publisher's side of a release: a key pair, and a signed release
# manifest for a new launcher exe, with openssl. POSIX sh: it runs as it is
# on Linux and macOS build machines, and on Windows ones in the sh of Git for
# Windows, which brings openssl with it.
#
#   sh sign-release.sh keygen [PASSPHRASE] DIR
#       DIR/publisher-private.pem  the signing key: keep it off the build
#                                  output and out of version control
#       DIR/publisher-public.pem   the key the launcher holds (also .der)
#   sh sign-release.sh sign --key PRIVATE.pem [PASSPHRASE] --product NAME
#                           --version A.B.C.D
#                           [--days N | --expires YYYY-MM-DDTHH:MM:SSZ]
#                           [--out DIR] EXE
#       DIR/release.txt            the manifest (DIR: EXE's directory unless given)
#       DIR/release.sig            its detached ECDSA P-256 signature (DER)
#       --days: the release is offered for N days from now (30 unless given);
#       launchers accept at most 90 unless set to accept up to 3650
#       Nothing is written unless the manifest, read back by the launcher's
#       rules, names the exe and openssl verifies its signature.
#   sh sign-release.sh check --public-key PUBLIC.pem MANIFEST SIGNATURE
#       the manifest read by the launcher's rules, and openssl's verification
#   sh sign-release.sh pin CERTIFICATE
#       the SHA-256 of a code-signing certificate's public key, for the
#       launcher's pinned signers
#
#   PASSPHRASE, for a key encrypted with a passphrase (AES-256), is one of
#       --passphrase-file FILE     the passphrase is FILE's first line
#       --passphrase-env NAME      the passphrase is environment variable NAME
#   and never the passphrase itself: a command line is seen by every user.
set -eu
# Where the shell has it; the digest below does not depend on it.
if (set -o pipefail) 2>/dev/null; then set -o pipefail; fi
# Byte-wise patterns and the C locale's control bytes, whatever the caller's.
LC_ALL=C
export LC_ALL

readonly FORMAT=login-update-release-2
# As the launcher reads a manifest: its largest size, the longest lifetime
# (expiry less issue time) it accepts by default and the longest it can be
# set to accept.
readonly MAX_MANIFEST_SIZE=65536 DEFAULT_LIFETIME_DAYS=90 LONGEST_LIFETIME_DAYS=3650

die() {
  echo "sign-release: $*" >&2
  exit 2
}

usage() {
  sed -n '7,30s/^# \{0,1\}//p' "$0" >&2
  exit 2
}

command -v openssl >/dev/null 2>&1 || die "openssl is not on the PATH"

# The scratch directory of this run, removed however it ends.
work=""
trap 'if [ -n "$work" ]; then rm -rf "$work"; fi' EXIT
trap 'exit 2' HUP INT TERM
CR=$(printf '\r')
readonly CR

# A Unix time as YYYY-MM-DDTHH:MM:SSZ, by GNU date or by BSD date.
utc_text() {
  date -u -d "@$1" +%Y-%m-%dT%H:%M:%SZ 2>/dev/null || date -u -r "$1" +%Y-%m-%dT%H:%M:%SZ
}

one_line() {
  case $2 in
    *[[:cntrl:]]*) die "$1 must be one line without control characters" ;;
  esac
}

# A.B.C.D as the launcher reads it: one to four parts, each one to five
# digits of at most 65535.
is_version() {
  case $1 in
    '' | *[!0-9.]* | .* | *. | *..*) return 1 ;;
  esac
  rest=$1 parts=0
  while :; do
    part=${rest%%.*}
    [ ${#part} -le 5 ] && [ "$part" -le 65535 ] || return 1
    parts=$((parts + 1))
    [ $parts -le 4 ] || return 1
    case $rest in
      *.*) rest=${rest#*.} ;;
      *) return 0 ;;
    esac
  done
}

# YYYY-MM-DDTHH:MM:SSZ of a day that exists, from 1601 on.
is_utc_time() {
  case $1 in
    [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]Z) ;;
    *) return 1 ;;
  esac
  year=${1%%-*}
  rest=${1#*-}
  month=${rest%%-*}
  rest=${rest#*-}
  day=${rest%%T*}
  rest=${rest#*T}
  hour=${rest%%:*}
  rest=${rest#*:}
  minute=${rest%%:*}
  rest=${rest#*:}
  second=${rest%Z}
  [ "$year" -ge 1601 ] && [ "$month" -ge 1 ] && [ "$month" -le 12 ] && [ "$day" -ge 1 ] &&
    [ "$hour" -le 23 ] && [ "$minute" -le 59 ] && [ "$second" -le 59 ] || return 1
  case $month in
    04 | 06 | 09 | 11) last=30 ;;
    02) if [ $((year % 4)) -eq 0 ] && { [ $((year % 100)) -ne 0 ] || [ $((year % 400)) -eq 0 ]; }; then
      last=29
    else
      last=28
    fi ;;
    *) last=31 ;;
  esac
  [ "$day" -le "$last" ]
}

# The Unix time of a time that is_utc_time accepts (H. Hinnant's
# days_from_civil); no leading zero reaches the arithmetic, where it means octal.
unix_time() {
  is_utc_time "$1" || return 1
  y=$year m=${month#0} d=${day#0}
  if [ "$m" -gt 2 ]; then
    m=$((m - 3))
  else
    m=$((m + 9)) y=$((y - 1))
  fi
  era=$((y / 400))
  yoe=$((y - era * 400))
  doe=$((yoe * 365 + yoe / 4 - yoe / 100 + (153 * m + 2) / 5 + d - 1))
  echo $(((era * 146097 + doe - 719468) * 86400 + ${hour#0} * 3600 + ${minute#0} * 60 + ${second#0}))
}

# A size in bytes as the launcher reads it: decimal, no leading zero, at
# most 16 digits.
is_size() {
  case $1 in
    '' | *[!0-9]* | 0?*) return 1 ;;
  esac
  [ ${#1} -le 16 ]
}

is_sha256() {
  case $1 in
    '' | *[!0-9A-Fa-f]*) return 1 ;;
  esac
  [ ${#1} -eq 64 ]
}

# The fixed-width times compare as text; expr compares text that is no number.
before() {
  expr "$1" \< "$2" >/dev/null
}

# The SHA-256 of a file in upper case. No pipe: a failure must not give the
# digest of nothing.
sha256_of() {
  m_digest=$(openssl dgst -sha256 -r "$1") || die "openssl cannot read $1"
  m_digest=${m_digest%% *}
  is_sha256 "$m_digest" || die "openssl gave no SHA-256 of $1: $m_digest"
  m_digest=$(printf '%s\n' "$m_digest" | tr 'abcdef' 'ABCDEF')
  is_sha256 "$m_digest" || die "openssl gave no SHA-256 of $1: $m_digest"
  echo "$m_digest"
}

# Reads MANIFEST by the launcher's rules, and by this script's stricter
# ones: no control byte in a value, and an expiry after the issue time.
# Sets m_product, m_version, m_size, m_sha256, m_issued and m_expires.
read_manifest() {
  m_file=$1
  m_bytes=$(wc -c <"$m_file" | tr -d ' ')
  [ "$m_bytes" -le $MAX_MANIFEST_SIZE ] || die "$m_file: more than $MAX_MANIFEST_SIZE bytes"
  [ "$(tr -d '\000' <"$m_file" | wc -c | tr -d ' ')" -eq "$m_bytes" ] ||
    die "$m_file: a NUL byte"
  m_format="" m_product="" m_version="" m_size="" m_sha256="" m_issued="" m_expires=""
  m_seen=" "
  while IFS= read -r m_line || [ -n "$m_line" ]; do
    m_line=${m_line%"$CR"}
    case $m_line in
      *=*) ;;
      *) die "$m_file: a line without \"=\": $m_line" ;;
    esac
    m_key=${m_line%%=*} m_value=${m_line#*=}
    case $m_key in
      format | product | version | size | sha256 | issued | expires) ;;
      *) die "$m_file: an unknown key: $m_key" ;;
    esac
    case $m_seen in
      *" $m_key "*) die "$m_file: $m_key twice" ;;
    esac
    m_seen="$m_seen$m_key "
    one_line "$m_file: $m_key" "$m_value"
    eval "m_$m_key=\$m_value"
  done <"$m_file"
  for m_key in format product version size sha256 issued expires; do
    case $m_seen in
      *" $m_key "*) ;;
      *) die "$m_file: no $m_key" ;;
    esac
  done
  [ "$m_format" = $FORMAT ] || die "$m_file: the format is not $FORMAT: $m_format"
  [ -n "$m_product" ] || die "$m_file: the product is empty"
  is_version "$m_version" || die "$m_file: an invalid version: $m_version"
  is_size "$m_size" || die "$m_file: an invalid size: $m_size"
  is_sha256 "$m_sha256" || die "$m_file: an invalid SHA-256: $m_sha256"
  is_utc_time "$m_issued" || die "$m_file: an invalid issue time: $m_issued"
  is_utc_time "$m_expires" || die "$m_file: an invalid expiry: $m_expires"
  before "$m_issued" "$m_expires" ||
    die "$m_file: expires $m_expires, not after its issue time $m_issued"
}

# openssl's -pass or -passin argument from --passphrase-file or
# --passphrase-env; "" without either.
passphrase=""
passphrase_option() {
  [ -z "$passphrase" ] || die "one passphrase option only"
  case $1 in
    --passphrase-file)
      [ -f "$2" ] && [ -r "$2" ] || die "no readable passphrase file: $2"
      IFS= read -r first <"$2" || [ -n "$first" ] || die "the passphrase file is empty: $2"
      [ ${#first} -ge 4 ] || die "the passphrase must be at least 4 characters"
      passphrase="file:$2"
      ;;
    --passphrase-env)
      case $2 in
        '' | [0-9]* | *[!A-Za-z0-9_]*) die "no environment variable name: $2" ;;
      esac
      eval "[ \${$2+set} ]" || die "the environment variable $2 is not set"
      eval "[ \${#$2} -ge 4 ]" || die "the passphrase must be at least 4 characters"
      passphrase="env:$2"
      ;;
  esac
}

keygen() {
  while [ $# -gt 1 ]; do
    case $1 in
      --passphrase-file | --passphrase-env) passphrase_option "$1" "$2" ;;
      *) usage ;;
    esac
    shift 2
  done
  [ $# -eq 1 ] || usage
  dir=$1
  mkdir -p "$dir"
  private=$dir/publisher-private.pem
  [ ! -e "$private" ] || die "$private exists; not replaced"
  if [ -n "$passphrase" ]; then
    (umask 077 && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 \
      -aes-256-cbc -pass "$passphrase" -out "$private")
    set -- -passin "$passphrase"
  else
    (umask 077 && openssl ecparam -name prime256v1 -genkey -noout -out "$private")
    set --
  fi
  openssl pkey -in "$private" "$@" -pubout -out "$dir/publisher-public.pem"
  openssl pkey -in "$private" "$@" -pubout -outform DER -out "$dir/publisher-public.der"
  echo "$private: the signing key (keep it secret)"
  echo "$dir/publisher-public.pem, $dir/publisher-public.der: the launcher's publisher key"
}

sign() {
  key="" product="" version="" days="" expires="" out=""
  while [ $# -gt 1 ]; do
    case $1 in
      --key) key=$2 ;;
      --product) product=$2 ;;
      --version) version=$2 ;;
      --days) days=$2 ;;
      --expires) expires=$2 ;;
      --out) out=$2 ;;
      --passphrase-file | --passphrase-env) passphrase_option "$1" "$2" ;;
      *) break ;;
    esac
    shift 2
  done
  [ $# -eq 1 ] || usage
  exe=$1
  [ -n "$key" ] || die "--key is missing"
  [ -f "$key" ] || die "no key file: $key"
  if [ -z "$passphrase" ] && grep -q ENCRYPTED "$key"; then
    die "$key is encrypted: give --passphrase-file FILE or --passphrase-env NAME"
  fi
  [ -f "$exe" ] || die "no such exe: $exe"
  [ -n "$product" ] || die "--product is missing"
  one_line "the product name" "$product"
  one_line "--version" "$version"
  is_version "$version" ||
    die "--version must be A.B.C.D (one to four numbers of 0 to 65535): $version"
  [ -z "$days" ] || [ -z "$expires" ] || die "give --days or --expires, not both"
  now=$(date -u +%s)
  issued=$(utc_text "$now")
  if [ -z "$expires" ]; then
    days=${days:-30}
    case $days in
      '' | *[!0-9]* | 0* | ?????*) die "--days must be a number of days from 1 to $LONGEST_LIFETIME_DAYS: $days" ;;
    esac
    [ "$days" -le $LONGEST_LIFETIME_DAYS ] ||
      die "--days must be a number of days from 1 to $LONGEST_LIFETIME_DAYS: $days"
    expires=$(utc_text $((now + days * 86400)))
  fi
  one_line "--expires" "$expires"
  is_utc_time "$expires" ||
    die "--expires must be a time that exists, YYYY-MM-DDTHH:MM:SSZ (UTC): $expires"
  before "$issued" "$expires" || die "--expires $expires is not after the signing time $issued"
  lifetime=$(($(unix_time "$expires") - now))
  [ $lifetime -le $((LONGEST_LIFETIME_DAYS * 86400)) ] ||
    die "--expires $expires is more than $LONGEST_LIFETIME_DAYS days after the signing time, longer than any launcher accepts"
  [ $lifetime -le $((DEFAULT_LIFETIME_DAYS * 86400)) ] ||
    echo "sign-release: note: offered for more than $DEFAULT_LIFETIME_DAYS days: only launchers that accept a longer lifetime than the default (max_manifest_lifetime_days) take it" >&2
  [ -n "$out" ] || out=$(dirname "$exe")
  mkdir -p "$out"

  size=$(wc -c <"$exe" | tr -d ' ')
  is_size "$size" || die "cannot read the size of $exe: $size"
  [ "$size" -gt 0 ] || die "$exe is empty"
  digest=$(sha256_of "$exe")

  # Made beside the result, and put in place only once all is proved.
  work=$out/.sign-release.$$
  (umask 077 && mkdir "$work")
  manifest=$work/release.txt signature=$work/release.sig public=$work/public.pem
  # The exact bytes that are signed: LF line ends, nothing else.
  printf 'format=%s\nproduct=%s\nversion=%s\nsize=%s\nsha256=%s\nissued=%s\nexpires=%s\n' \
    "$FORMAT" "$product" "$version" "$size" "$digest" "$issued" "$expires" >"$manifest"
  set --
  [ -z "$passphrase" ] || set -- -passin "$passphrase"
  openssl dgst -sha256 -sign "$key" "$@" -out "$signature" "$manifest" ||
    die "openssl could not sign with $key"

  read_manifest "$manifest"
  [ "$m_product" = "$product" ] && [ "$m_version" = "$version" ] && [ "$m_size" = "$size" ] &&
    [ "$m_sha256" = "$digest" ] && [ "$m_issued" = "$issued" ] && [ "$m_expires" = "$expires" ] ||
    die "the manifest read back is not the one meant; nothing written"
  openssl pkey -in "$key" "$@" -pubout -out "$public" ||
    die "openssl cannot read the public key of $key"
  openssl dgst -sha256 -verify "$public" -signature "$signature" "$manifest" >/dev/null ||
    die "openssl does not verify the signature just made; nothing written"
  [ "$(wc -c <"$exe" | tr -d ' ')" = "$size" ] && [ "$(sha256_of "$exe")" = "$digest" ] ||
    die "$exe changed while it was signed; nothing written"
  mv -f "$signature" "$out/release.sig"
  mv -f "$manifest" "$out/release.txt"
  echo "$out/release.txt: $product $version, $size bytes, issued $issued, offered until $expires"
  echo "$out/release.sig: its signature"
}

check() {
  [ $# -eq 4 ] && [ "$1" = --public-key ] || usage
  [ -f "$3" ] || die "no such manifest: $3"
  [ -f "$4" ] || die "no such signature: $4"
  read_manifest "$3"
  openssl dgst -sha256 -verify "$2" -signature "$4" "$3"
}

pin() {
  [ $# -eq 1 ] || usage
  [ -f "$1" ] || die "no such certificate: $1"
  form=PEM
  grep -q 'BEGIN CERTIFICATE' "$1" 2>/dev/null || form=DER
  work=$(mktemp -d) || die "no scratch directory"
  openssl x509 -inform "$form" -in "$1" -pubkey -noout >"$work/key.pem" ||
    die "openssl cannot read the certificate $1"
  openssl pkey -pubin -in "$work/key.pem" -outform DER -out "$work/key.der" ||
    die "openssl cannot read the public key of $1"
  pinned=$(sha256_of "$work/key.der")
  printf '%s\n' "$pinned" | tr 'ABCDEF' 'abcdef'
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
