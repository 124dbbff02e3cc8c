#!/bin/bash
# Readings taken on the Unix side, for the integrity tests that run under Wine:
#   OUT/data/       files of sizes around the hashing buffer, and a few MiB
#   OUT/sha256.txt  sha256sum of those files and of a sample of Wine's PE files
#   OUT/headers.txt "pass" or "notexe", then the path, for every PE file that
#                   Wine ships, read from the headers by objdump
#   OUT/scratch/    an empty directory for the tests' own files
#
#   integrity_reference.sh OUT I686_OBJDUMP HOST_OBJDUMP
# The host objdump reads the 64-bit images, which the i686 one does not know.
set -euo pipefail

out=$1
objdump_i686=$2
objdump_host=$3
pe_dirs=(/usr/lib/i386-linux-gnu/wine/i386-windows /usr/lib/x86_64-linux-gnu/wine/x86_64-windows)

rm -rf "$out"
mkdir -p "$out/data" "$out/scratch"

for size in 0 1 65535 65536 65537 $((3 * 1024 * 1024 + 17)); do
  head -c "$size" /dev/urandom >"$out/data/size-$size.bin"
done

files=()
for dir in "${pe_dirs[@]}"; do
  [[ -d $dir ]] || continue
  while IFS= read -r -d '' file; do files+=("$file"); done \
    < <(find "$dir" -maxdepth 1 -type f -print0 | sort -z)
done
if [[ ${#files[@]} -eq 0 ]]; then
  echo "integrity_reference: no PE files found in ${pe_dirs[*]}" >&2
  exit 1
fi

# Every 40th of Wine's files besides the generated ones: real sizes, real content.
sample=("$out"/data/*)
for ((i = 0; i < ${#files[@]}; i += 40)); do sample+=("${files[i]}"); done
sha256sum "${sample[@]}" >"$out/sha256.txt"

# The verdict that the header fields call for: a PE32 i386 image (pei-i386,
# magic 010b) that is executable and no DLL, with 1 to 96 sections and an entry
# point inside the image, passes; anything else is "notexe". One objdump run
# reads many files, each one's reading beginning with "PATH:  file format".
verdicts() {
  awk '
    function hex(text,   i, value) {
      text = tolower(text)
      sub(/^0x/, "", text)
      value = 0
      for (i = 1; i <= length(text); i++)
        value = value * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
      return value
    }
    function emit(   executable, dll, ok) {
      if (path == "") return
      executable = int(characteristics / 2) % 2
      dll = int(characteristics / 8192) % 2
      ok = format == "pei-i386" && magic == "010b" && executable && !dll &&
           sections >= 1 && sections <= 96 && entry != 0 && entry < image
      print (ok ? "pass" : "notexe"), path
    }
    / file format / {
      emit()
      path = $1
      sub(/:$/, "", path)
      format = $NF
      characteristics = 0; magic = ""; entry = 0; image = 0; sections = 0; in_sections = 0
      next
    }
    /^Characteristics 0x/ { characteristics = hex($2) }
    /^Magic[ \t]/ { magic = $2 }
    /^AddressOfEntryPoint[ \t]/ { entry = hex($2) }
    /^SizeOfImage[ \t]/ { image = hex($2) }
    /^Sections:/ { in_sections = 1; next }
    in_sections && $1 ~ /^[0-9]+$/ { sections++ }
    END { emit() }'
}

: >"$out/headers.txt"
for dir in "${pe_dirs[@]}"; do
  [[ -d $dir ]] || continue
  objdump=$objdump_i686
  [[ $dir == *x86_64* ]] && objdump=$objdump_host
  find "$dir" -maxdepth 1 -type f -print0 | sort -z | xargs -0 "$objdump" -p -h |
    verdicts >>"$out/headers.txt"
done
if [[ $(wc -l <"$out/headers.txt") -ne ${#files[@]} ]]; then
  echo "integrity_reference: objdump did not read every file" >&2
  exit 1
fi
