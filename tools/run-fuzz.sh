#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (AddressSanitizer and UndefinedBehaviorSanitizer on) in
# build/fuzz and runs each for a fixed short time from a small seed corpus. A crash fails the script. Without
# clang it says so and skips; with clang, a target that does not build fails the script like a crash.
# Usage: tools/run-fuzz.sh [--prepare | --prepared] [seconds per target, default 15]
#   --prepare    only build the targets and make their seeds (test.sh does this beside the other tests);
#   --prepared   only run them, from what an earlier --prepare made.
# The targets run side by side, as many at a time as this process has cores (nproc follows a taskset mask).
#
# Long runs are made by hand: `tools/run-fuzz.sh 600` runs every target for 600 s from the same seeds, and one
# target alone runs, after a first run of this script has built it and made its seeds, as
#   build/fuzz/fuzz/<Name> $(grep -v '^#' fuzz/<Name>.options) -max_total_time=600 -rss_limit_mb=2048 \
#     -max_len=65536 build/fuzz/corpus/<Name> build/fuzz/seeds/<Name>
# The corpus folder keeps what a run found, so later runs start from it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
mode=all
case "${1:-}" in
  --prepare | --prepared)
    mode="${1#--}"
    shift
    ;;
esac
seconds="${1:-15}"
# VELORA_FUZZ_OPTIMISE: the optimisation level of the fuzz build (-O1 unless set). test.sh's short runs build
# at -O0, which compiles in a third of the time; each target then runs fewer inputs in its few seconds, but
# every seed still runs.
optimise="${VELORA_FUZZ_OPTIMISE:--O1}"
if ! command -v clang++ >/dev/null 2>&1; then
  echo "run-fuzz: clang++ not found, fuzzing skipped"
  exit 0
fi
build=build/fuzz
mkdir -p "$build"
seeds="$build/seeds"
# The build and the seeds (what --prepared skips).
if [ "$mode" != prepared ]; then
if ! cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=Fuzz -DCMAKE_C_FLAGS_FUZZ="$optimise -gline-tables-only" \
      -DCMAKE_CXX_FLAGS_FUZZ="$optimise -gline-tables-only" -DVELORA_FUZZ=ON -DVELORA_BUILD_TESTS=OFF -DVELORA_BUILD_BENCH=OFF \
      >"$build/build.log" 2>&1 ||
   ! cmake --build "$build" -j "$(nproc)" --target velora_fuzz_targets >>"$build/build.log" 2>&1; then
  tail -n 40 "$build/build.log" >&2
  echo "run-fuzz: the clang build of the fuzz targets failed (see $build/build.log)" >&2
  exit 1
fi

# Seeds: a few real streams per decoder (the first byte of each seed input picks the cap).
rm -rf "$seeds"
mkdir -p "$seeds/VInflateFuzz" "$seeds/VBrotliDecodeFuzz" "$seeds/VZstdDecodeFuzz" "$seeds/VHttpDecodeContentFuzz" "$seeds/FVTextFuzz"
sample="$build/sample.txt"
for i in $(seq 1 40); do echo "seed line $i of the content decoders, with some repeated words words words"; done >"$sample"
seed() { # seed <target> <name> <command producing a stream on stdout>
  local target=$1 name=$2
  shift 2
  { printf '\000'; "$@" 2>/dev/null; } >"$seeds/$target/$name" || true
}
seed VInflateFuzz gzip gzip -c -9 "$sample"
seed VInflateFuzz gzip-fast gzip -c -1 "$sample"
seed VBrotliDecodeFuzz q5 brotli -c -q 5 "$sample"
seed VBrotliDecodeFuzz q11 brotli -c -q 11 -w 16 "$sample"
seed VZstdDecodeFuzz l3 zstd -q -c -3 "$sample"
seed VZstdDecodeFuzz l19 zstd -q -c -19 --check "$sample"
{ printf '\000gzip\000'; gzip -c "$sample"; } >"$seeds/VHttpDecodeContentFuzz/gzip" 2>/dev/null || true
{ printf '\000br, zstd\000'; brotli -c "$sample" | zstd -q -c; } >"$seeds/VHttpDecodeContentFuzz/br-zstd" 2>/dev/null || true

# Text services: a few source and encoding fixtures as they are, and one as GB18030 bytes.
for fixture in tests/data/highlight/sample.cpp tests/data/highlight/sample.md tests/data/encodings/japanese.txt; do
  { printf '\001'; cat "$fixture"; } >"$seeds/FVTextFuzz/$(basename "$fixture")" 2>/dev/null || true
done
{ printf '\203'; iconv -f UTF-8 -t GB18030 tests/data/encodings/gb2312.txt; } >"$seeds/FVTextFuzz/gbk" 2>/dev/null || true

# PNG reader: the small files of the test corpus generator (every colour type, depth and interlacing), each
# once as it is and once with the CRC-fixing switch on.
mkdir -p "$seeds/VPngDecodeFuzz" "$build/png-seeds"
if /usr/bin/python3 tests/velora/VClasses/Image/gen_png_corpus.py "$build/png-seeds" --seeds >/dev/null 2>&1; then
  for file in "$build/png-seeds"/*.png; do
    { printf '\000'; cat "$file"; } >"$seeds/VPngDecodeFuzz/$(basename "$file")"
    { printf '\001'; cat "$file"; } >"$seeds/VPngDecodeFuzz/crc-$(basename "$file")"
  done
fi

# Certificates: a few Mozilla roots as DER (road 0) and as PEM (road 1).
mkdir -p "$seeds/VX509Fuzz"
for root in $(ls /usr/share/ca-certificates/mozilla/*.crt 2>/dev/null | head -n 8); do
  base=$(basename "$root" .crt)
  { printf '\000'; openssl x509 -in "$root" -outform DER 2>/dev/null; } >"$seeds/VX509Fuzz/$base.der" || true
  { printf '\001'; cat "$root"; } >"$seeds/VX509Fuzz/$base.pem" || true
done

# TLS client: a ServerHello, server flights and session records in the target's input layout.
mkdir -p "$seeds/VTlsClientFuzz"
/usr/bin/python3 tests/velora/VClasses/Tls/gen_tls_client_seeds.py "$seeds/VTlsClientFuzz" >/dev/null 2>&1 || true

# QOI, TGA, GIF and LZW decoders: the files of their corpus generator as they are (an LZW stream behind a
# selector byte that picks its own minimum code size and the large cap).
mkdir -p "$seeds/VQoiDecodeFuzz" "$seeds/VTgaDecodeFuzz" "$seeds/VGifDecodeFuzz" "$seeds/VLzwDecodeFuzz" \
  "$build/raster-seeds"
if /usr/bin/python3 tests/velora/VClasses/Image/gen_raster_corpus.py "$build/raster-seeds" >/dev/null 2>&1; then
  cp "$build/raster-seeds"/*.qoi "$seeds/VQoiDecodeFuzz/" 2>/dev/null || true
  cp "$build/raster-seeds"/*.tga "$seeds/VTgaDecodeFuzz/" 2>/dev/null || true
  cp "$build/raster-seeds"/*.gif "$seeds/VGifDecodeFuzz/" 2>/dev/null || true
  for file in "$build/raster-seeds"/*.giflzw; do
    { printf "\\$(printf '%03o' $(( ($(head -c1 "$file" | od -An -tu1) - 2) * 2 )))"; tail -c +2 "$file"; } \
      >"$seeds/VLzwDecodeFuzz/$(basename "$file")" 2>/dev/null || true
  done
  # TIFF streams twice: under the large cap, and under a small one (selector 255: 65,535 bytes) that also
  # checks the decode into caller memory.
  for file in "$build/raster-seeds"/*.tifflzw; do
    { printf '\000'; cat "$file"; } >"$seeds/VLzwDecodeFuzz/$(basename "$file")" 2>/dev/null || true
    { printf '\377'; cat "$file"; } >"$seeds/VLzwDecodeFuzz/small-cap-$(basename "$file")" 2>/dev/null || true
  done
fi

# AV1 decoder: the tiny reference streams as items without configuration, and each again with its own first
# bytes repeated as the configuration (the low seven bits of the first byte are the configuration's length,
# the top bit skips the post filters); then the small pictures of the encoder corpus (every bit depth,
# subsampling and the tools the encoders choose), each behind its av1C configuration when it has one.
mkdir -p "$seeds/VAv1DecodeFuzz"
for file in tests/data/av1/*.obu; do
  { printf '\000'; cat "$file"; } >"$seeds/VAv1DecodeFuzz/$(basename "$file")" 2>/dev/null || true
  { printf '\240'; head -c 32 "$file"; cat "$file"; } >"$seeds/VAv1DecodeFuzz/config-$(basename "$file")" 2>/dev/null || true
done
if command -v aomenc >/dev/null && command -v avifenc >/dev/null &&
   /usr/bin/python3 tests/velora/VClasses/Image/Av1/gen_av1_corpus.py "$build/av1-seeds" --small >/dev/null 2>&1; then
  for file in "$build/av1-seeds"/*.obu; do
    config="${file%.obu}.av1c"
    length=0
    [ -f "$config" ] && length=$(stat -c %s "$config")
    [ "$length" -le 127 ] || continue
    { printf "\\$(printf '%03o' "$length")"; [ "$length" -eq 0 ] || cat "$config"; cat "$file"; } \
      >"$seeds/VAv1DecodeFuzz/corpus-$(basename "$file")"
  done
fi

# AVIF reader: the small lossless files of tests/data/avif through the codec class (road 0) and the metadata
# record (road 1), and where avifenc is installed a lossy 4:2:0 file with alpha.
mkdir -p "$seeds/VAvifDecodeFuzz"
for file in tests/data/avif/*.avif; do
  { printf '\000'; cat "$file"; } >"$seeds/VAvifDecodeFuzz/$(basename "$file")" 2>/dev/null || true
  { printf '\001'; cat "$file"; } >"$seeds/VAvifDecodeFuzz/meta-$(basename "$file")" 2>/dev/null || true
done
if command -v avifenc >/dev/null && /usr/bin/python3 -c "
from PIL import Image
Image.radial_gradient('L').resize((40, 24)).convert('RGBA').save('$build/avif-src.png')" 2>/dev/null &&
  avifenc -s 9 -y 420 "$build/avif-src.png" "$build/avif-lossy.avif" >/dev/null 2>&1; then
  { printf '\000'; cat "$build/avif-lossy.avif"; } >"$seeds/VAvifDecodeFuzz/lossy.avif"
fi

# Lossy WebP decoder: the small payloads of tests/data/vp8 (cwebp's and the test writer's frames) as they are.
mkdir -p "$seeds/VVp8DecodeFuzz"
cp tests/data/vp8/*.vp8 "$seeds/VVp8DecodeFuzz/" 2>/dev/null || true

# JPEG reader: the small sequential and progressive files of tests/data/jpeg as they are.
mkdir -p "$seeds/VJpegDecodeFuzz"
cp tests/data/jpeg/*.jpg "$seeds/VJpegDecodeFuzz/" 2>/dev/null || true

# Font reader: the fixture fonts of its tests (character maps, simple and composite outlines with the nesting
# and breadth caps, colour tables), behind a byte that picks the rendering scale.
mkdir -p "$seeds/VTrueTypeFontFuzz" "$build/font-seeds"
if /usr/bin/python3 tests/velora/VeloraUI/UIWeb/gen_font_fixtures.py "$build/font-seeds" >/dev/null 2>&1; then
  for file in "$build/font-seeds"/*.ttf; do
    { printf '\007'; cat "$file"; } >"$seeds/VTrueTypeFontFuzz/$(basename "$file")"
  done
fi

# BMP, ICO/CUR and PSD/PSB readers: the files of their corpus generator as they are.
mkdir -p "$seeds/VBmpDecodeFuzz" "$seeds/VIcoDecodeFuzz" "$seeds/VPsdDecodeFuzz"
for kind in bmp ico psd; do
  if /usr/bin/python3 tests/velora/VClasses/Image/gen_bitmap_corpus.py "$build/$kind-seeds" "$kind" >/dev/null 2>&1; then
    case $kind in
      bmp) cp "$build/$kind-seeds"/*.bmp "$seeds/VBmpDecodeFuzz/" 2>/dev/null || true ;;
      ico) cp "$build/$kind-seeds"/*.ico "$build/$kind-seeds"/*.cur "$seeds/VIcoDecodeFuzz/" 2>/dev/null || true ;;
      psd) cp "$build/$kind-seeds"/*.psd "$build/$kind-seeds"/*.psb "$seeds/VPsdDecodeFuzz/" 2>/dev/null || true ;;
    esac
  fi
done

# TIFF reader: the strip and tile files of its corpus generator as they are (the small ones).
mkdir -p "$seeds/VTiffDecodeFuzz"
if /usr/bin/python3 tests/velora/VClasses/Image/gen_tiff_corpus.py "$build/tiff-seeds" >/dev/null 2>&1; then
  for file in "$build/tiff-seeds"/*_B.tif "$build/tiff-seeds"/py_*.tif "$build/tiff-seeds"/im_*.tif; do
    if [ -f "$file" ] && [ "$(stat -c %s "$file")" -le 65536 ]; then cp "$file" "$seeds/VTiffDecodeFuzz/"; fi
  done
fi

# WebP readers: the crafted lossless streams as bare payloads (road 1), the same streams without their header as
# compressed alpha planes of their picture size (road 2, behind the size bytes), and, where cwebp is installed,
# small lossless and lossy files (road 0).
mkdir -p "$seeds/VWebpDecodeFuzz" "$build/webp-seeds"
if /usr/bin/python3 tests/velora/VClasses/Image/gen_vp8l_crafted.py "$build/webp-seeds" >/dev/null 2>&1; then
  while IFS="$(printf '\t')" read -r file width height _; do
    case $file in *.vp8l) ;; *) continue ;; esac
    { printf '\001'; cat "$build/webp-seeds/$file"; } >"$seeds/VWebpDecodeFuzz/$file"
    if [ "$width" -le 256 ] && [ "$height" -le 256 ]; then
      { printf '\002'; printf "\\$(printf '%03o' $((width - 1)))\\$(printf '%03o' $((height - 1)))\\001"
        tail -c +6 "$build/webp-seeds/$file"; } >"$seeds/VWebpDecodeFuzz/alpha-$file"
    fi
  done <"$build/webp-seeds/manifest.tsv"
fi
if command -v cwebp >/dev/null && /usr/bin/python3 -c "
from PIL import Image
Image.radial_gradient('L').resize((40, 24)).convert('RGBA').save('$build/webp-seeds/src.png')" 2>/dev/null; then
  for options in "-lossless -z 0" "-lossless -z 9" "-q 70 -alpha_method 1" "-q 70 -alpha_filter best"; do
    name=$(echo "$options" | tr -d ' -')
    # shellcheck disable=SC2086
    cwebp -quiet $options "$build/webp-seeds/src.png" -o "$build/webp-seeds/$name.webp" 2>/dev/null &&
      { printf '\000'; cat "$build/webp-seeds/$name.webp"; } >"$seeds/VWebpDecodeFuzz/$name.webp"
  done
fi

# Colour management: the profiles and containers of its corpus generator behind the byte that picks the road
# (0 bare profile, 1 PNG, 2 JPEG, 3 PSD, 4 TIFF); profiles over 64 KiB are left out.
mkdir -p "$seeds/VIccApplyFuzz"
if /usr/bin/python3 tests/velora/VClasses/Image/gen_icc_corpus.py "$build/icc-seeds" >/dev/null 2>&1; then
  for file in "$build/icc-seeds"/*.icc "$build/icc-seeds"/*.png "$build/icc-seeds"/*.jpg "$build/icc-seeds"/*.psd \
    "$build/icc-seeds"/*.tif; do
    [ -f "$file" ] && [ "$(stat -c %s "$file")" -le 65536 ] || continue
    case $file in
      *.icc) road='\000' ;; *.png) road='\001' ;; *.jpg) road='\002' ;; *.psd) road='\003' ;; *) road='\004' ;;
    esac
    { printf "$road"; cat "$file"; } >"$seeds/VIccApplyFuzz/$(basename "$file")"
  done
fi

# SVG renderer: the hand-written drawings of its tests as they are.
mkdir -p "$seeds/VSvgRenderFuzz"
cp tests/data/svg/*.svg "$seeds/VSvgRenderFuzz/" 2>/dev/null || true

# Small hostile files (pictures far larger than their data, a progressive file of hundreds of full scans, an
# icon naming one broken payload 256 times) for the readers they aim at; the lossy WebP one also bare.
if /usr/bin/python3 tests/velora/VClasses/Image/gen_hostile_images.py "$build/hostile-seeds" >/dev/null 2>&1; then
  for file in "$build"/hostile-seeds/*.jpg; do cp "$file" "$seeds/VJpegDecodeFuzz/hostile-$(basename "$file")"; done
  for file in "$build"/hostile-seeds/*.bmp; do cp "$file" "$seeds/VBmpDecodeFuzz/hostile-$(basename "$file")"; done
  for file in "$build"/hostile-seeds/*.tga; do cp "$file" "$seeds/VTgaDecodeFuzz/hostile-$(basename "$file")"; done
  for file in "$build"/hostile-seeds/*.ico; do cp "$file" "$seeds/VIcoDecodeFuzz/hostile-$(basename "$file")"; done
  for file in "$build"/hostile-seeds/*.webp; do
    { printf '\000'; cat "$file"; } >"$seeds/VWebpDecodeFuzz/hostile-$(basename "$file")"
    tail -c +21 "$file" >"$seeds/VVp8DecodeFuzz/hostile-$(basename "$file" .webp).vp8"
  done
fi

# The whole decode entry: the image seeds made above, each behind the byte that picks the hint (0: none; 1:
# ".tga", since TGA files carry no signature), so every road starts from real files of its format.
mkdir -p "$seeds/VImageDecodeFuzz"
entry_seed() { # entry_seed <hint byte, octal> <file>
  [ -f "$2" ] && [ "$(stat -c %s "$2")" -le 65536 ] || return 0
  { printf "\\$1"; cat "$2"; } >"$seeds/VImageDecodeFuzz/$(basename "$(dirname "$2")")-$(basename "$2")"
}
for file in "$build"/png-seeds/*.png "$build"/raster-seeds/*.qoi "$build"/raster-seeds/*.gif tests/data/jpeg/*.jpg \
  "$build"/bmp-seeds/*.bmp "$build"/ico-seeds/*.ico "$build"/ico-seeds/*.cur "$build"/psd-seeds/*.psd \
  "$build"/psd-seeds/*.psb "$seeds"/VTiffDecodeFuzz/* "$build"/webp-seeds/*.webp "$build"/icc-seeds/*.png \
  "$build"/icc-seeds/*.jpg "$build"/icc-seeds/*.psd "$build"/icc-seeds/*.tif tests/data/svg/*.svg \
  tests/data/avif/*.avif "$build"/hostile-seeds/*.webp "$build"/hostile-seeds/*.jpg "$build"/hostile-seeds/*.bmp \
  "$build"/hostile-seeds/*.ico; do
  entry_seed 000 "$file"
done
for file in "$build"/raster-seeds/*.tga "$build"/hostile-seeds/*.tga; do
  entry_seed 001 "$file"
done
# Fuzzed files that once broke a check, from the shared corpora (VELORA_SHARED_TESTDATA, or shared/testdata
# beside this checkout, the checkout it is a worktree of, or a folder holding either, as the build looks for
# them): an AVIF grid whose cells claim sides near 2^32. Each goes to the entry with no hint and with the
# ".avif" one (byte 8), and to the AVIF reader's codec road.
shared="${VELORA_SHARED_TESTDATA:-}"
for checkout in "$PWD" "$(dirname "$(git rev-parse --path-format=absolute --git-common-dir 2>/dev/null || echo /)")"; do
  folder="$checkout"
  while [ -z "$shared" ] && [ "$folder" != / ]; do
    folder=$(dirname "$folder")
    [ -d "$folder/shared/testdata" ] && shared="$folder/shared/testdata"
  done
done
for file in "$shared"/avif-grid-cell-overflow.avif; do
  [ -f "$file" ] || continue
  entry_seed 000 "$file"
  { printf '\010'; cat "$file"; } >"$seeds/VImageDecodeFuzz/avif-hint-$(basename "$file")"
  { printf '\000'; cat "$file"; } >"$seeds/VAvifDecodeFuzz/$(basename "$file")"
done

# URLs, host names, literals and HTTP heads: a few well-formed samples each.
for target in VUriFuzz VIdnaFuzz VIpLiteralFuzz VAltSvcFuzz VSetCookieFuzz VHttpHeadFuzz; do
  mkdir -p "$seeds/$target"
done
printf 'http://a/b/c/d;p?q\000../g?y#s' >"$seeds/VUriFuzz/resolve"
printf 'b\303\274cher.example.test.' >"$seeds/VIdnaFuzz/label"
printf '::ffff:192.0.2.1%%eth0' >"$seeds/VIpLiteralFuzz/v6"
printf '192.168.001.010' >"$seeds/VIpLiteralFuzz/v4"
printf '0x7f.1:8443' >"$seeds/VIpLiteralFuzz/host-hex"
printf '[::FFFF:127.0.0.1]:443' >"$seeds/VIpLiteralFuzz/host-v6"
printf 'example.123' >"$seeds/VIpLiteralFuzz/host-refused"
printf 'h2=":443"; ma=3600; persist=1, h3="alt.example:8443"' >"$seeds/VAltSvcFuzz/two"
printf '\205sid=1; Domain=.Example.test; Path=/dir; Expires=Sun, 06 Nov 1994 08:49:37 GMT; Max-Age=10; Secure' >"$seeds/VSetCookieFuzz/full"
printf 'Content-Length: 12\r\nTransfer-Encoding: chunked\r\nStrict-Transport-Security: max-age="5"; includeSubDomains\r\nConnection: keep-alive' >"$seeds/VHttpHeadFuzz/head"

# JSON reader: keys holding a NUL (\u0000), which the reader keeps whole and the walk cannot look up by name
# (this input once stopped the target).
mkdir -p "$seeds/VJsonFuzz"
printf '{"a\\u0000b":1,"\\u0000":{"c":[2]}}' >"$seeds/VJsonFuzz/nul-key"

# The store's data files (the first byte picks the file: 0 session, 1 settings, 2 recent list, 3 macros) and
# an encrypted document's header (no password, then the file: a count of 10000 rounds, the tag check fails).
mkdir -p "$seeds/FVStoreLoadFuzz" "$seeds/FVEncryptedDocumentFuzz"
printf '\000{"active_tab_id":"tab_2","untitled_seq":3,"tabs":[{"id":"tab_1","title":"new 1","is_dirty":true,"backup_path":"b","cursor_line":2,"bookmarks":[1,3]},{"id":"tab_2","title":"x.c","file_path":"missing/x.c","encoding":"GBK","eol":"CRLF"}]}' >"$seeds/FVStoreLoadFuzz/session"
printf '\001{"theme":"light","lang":"en","font_size":15,"tab_size":4,"insert_spaces":true,"auto_save_session":false}' >"$seeds/FVStoreLoadFuzz/settings"
printf '\002["missing/a.txt","relative.txt",""]' >"$seeds/FVStoreLoadFuzz/recent"
printf '\003[{"id":"macro_user_7","name":"m","shortcut":"Ctrl+Alt+1","steps":[{"op":"trim"},{"op":"replace","arg1":"a","arg2":"b"}]},{"name":"no id"}]' >"$seeds/FVStoreLoadFuzz/macros"
{ printf '\000ZVENC1\000\000\020\047\000\000'; head -c 60 /dev/zero; } >"$seeds/FVEncryptedDocumentFuzz/header"

# Bridge requests: a few of the page's messages.
mkdir -p "$seeds/FVBridgeDispatchFuzz"
printf '{"t":"req","id":1,"m":"folvia.newTab","a":{"title":"a.txt","content":"alpha\\nbeta \\u00e9"}}' >"$seeds/FVBridgeDispatchFuzz/newtab"
printf '{"t":"req","id":2,"m":"folvia.findAll","a":{"text":"ab Ab ab","query":"(a)b","mode":"regex","caseSensitive":true}}' >"$seeds/FVBridgeDispatchFuzz/find"
printf '{"t":"req","id":3,"m":"folvia.replaceAll","a":{"text":"one two one","query":"(o)ne","replacement":"$1N","mode":"regex"}}' >"$seeds/FVBridgeDispatchFuzz/replace"
# Replace All whose result is empty: every byte a match replaced by nothing (this input once made the literal
# replacement copy into a null block).
printf '{"t":"req","id":9,"m":"folvia.replaceAll","a":{"text":"aaa","query":"a","replacement":""}}' >"$seeds/FVBridgeDispatchFuzz/replace-to-empty"
printf '{"t":"req","id":4,"m":"folvia.lineOp","a":{"text":"b\\na\\nb","op":"sort_asc"}}' >"$seeds/FVBridgeDispatchFuzz/lines"
printf '{"t":"req","id":5,"m":"folvia.columnInsertNumbers","a":{"text":"itemA\\nitemB","startLine":1,"endLine":2,"initVal":10,"stepVal":5,"padZeros":3}}' >"$seeds/FVBridgeDispatchFuzz/columns"
printf '{"t":"req","id":6,"m":"folvia.runMacro","a":{"macroId":"macro_builtin_sort_uniq","content":"b\\na\\nb"}}' >"$seeds/FVBridgeDispatchFuzz/macro"
printf '{"t":"req","id":7,"m":"folvia.updateContent","a":{"content":"x\\ud800y","cursorLine":2}}' >"$seeds/FVBridgeDispatchFuzz/surrogate"
# A method the target passes over, in a message only the dispatcher's own reading takes (it repairs the lone
# surrogate escape that a strict JSON reader refuses): the target must still pass it over, never reach the
# network.
printf '{"t":"req","id":8,"m":"app.checkUpdate","a":{"note":"\\ud800"}}' >"$seeds/FVBridgeDispatchFuzz/update-lone-surrogate"

fi
[ "$mode" = prepare ] && exit 0
if ! compgen -G "$build/fuzz/*Fuzz" >/dev/null; then
  echo "run-fuzz: no fuzz target in $build/fuzz (run tools/run-fuzz.sh --prepare first)" >&2
  exit 1
fi

# run_target <program>: runs one target for the set time from its corpus and seeds; its output goes to
# $build/<name>.log, and a crash prints the log's end and leaves the crashing input beside it.
run_target() {
  local target=$1 name
  name=$(basename "$target")
  local corpus="$build/corpus/$name"
  # A target without generated seeds starts from an empty seed folder (libFuzzer refuses a missing one).
  mkdir -p "$corpus" "$seeds/$name"
  echo "run-fuzz: $name for ${seconds}s"
  # fuzz/<name>.options holds extra flags for one target, one per line ('#' starts a comment).
  local extra=() flag
  if [ -f "fuzz/$name.options" ]; then
    while read -r flag; do
      case "$flag" in ''|'#'*) ;; *) extra+=("$flag") ;; esac
    done <"fuzz/$name.options"
  fi
  if ! "$target" "${extra[@]}" -seed=1 -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
       -artifact_prefix="$build/$name-" "$corpus" "$seeds/$name" >"$build/$name.log" 2>&1; then
    echo "run-fuzz: $name failed; the crashing input is in $build/$name-*"
    tail -n 40 "$build/$name.log"
    return 1
  fi
}

status=0
running=0
for target in "$build"/fuzz/*Fuzz; do
  if [ "$running" -ge "$(nproc)" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
  run_target "$target" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
exit $status
