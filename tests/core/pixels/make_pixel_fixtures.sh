#!/usr/bin/env bash
# Writes the frame-decoding fixtures with DCMTK's and GDCM's own tools, and what those
# tools decode them to, as the independent answers of the tests:
#   make_pixel_fixtures.sh TEST_FILES OUT
# TEST_FILES is pydicom's test_files folder. In OUT:
#   ct_{jpeg_ls,rle,jpeg_lossless,j2k,big_endian,deflate}.dcm: CT_small.dcm transcoded
#     losslessly (dcmcjpls, dcmcrle, dcmcjpeg +el, gdcmconv --j2k, dcmconv +tb / +td)
#   ct_jpeg_extended.dcm (dcmcjpeg +ee), mr_jpeg_ls_near.dcm (dcmcjpls +en of a 12-bit
#     image), ct_j2k_lossy.dcm (gdcmconv --j2k --lossy), each with NAME.raw.dcm, its
#     decoding by dcmdjpeg, dcmdjpls or gdcmconv --raw
#   mismatch_NAME.dcm: a lossless CT file whose Rows says 64 (its stream holds 128), and
#     mismatch_native.dcm, a native one whose Rows says 256 (its pixel data holds 128)
#   mismatch_{rows,columns}_jpeg_lossless.dcm: the lossless JPEG CT file with a Rows or
#     Columns of 256 (its stream holds 128 of each), and mismatch_depth_jpeg_lossless.dcm
#     with a Bits Allocated of 8 (its stream holds 16-bit samples)
#   multi_grey.dcm, multi_rgb.dcm: three-frame 16-bit grey (64 × 64) and RGB (40 × 32)
#     images of noise written with dump2dcm; multi_{grey,rgb}_jpeg.dcm, their lossless
#     JPEG with fragments of at most 1 KiB and an empty offset table (dcmcjpeg +fs 1 -ot)
#   multi_grey_jpeg_table_off.dcm: multi_grey.dcm in lossless JPEG, one fragment a frame,
#     and multi_rgb_baseline_table_off.dcm: multi_rgb.dcm in baseline JPEG (lossy) with
#     fragments of at most 1 KiB, each with an offset table whose entries all lie 3 bytes
#     past the fragments they name; multi_rgb_baseline.N.ppm, dcmj2pnm's picture of each
#     frame N (1 to 3) of the file as written, before its table was moved
#   grey8.dcm: an 8-bit grey image (32 × 24); grey8_in16_{jpeg_lossless,jpeg_ls,j2k}.dcm,
#     its 8-bit lossless streams (dcmcjpeg +el, dcmcjpls, gdcmconv --j2k) in files whose
#     Bits Allocated says 16
#   rgb_big_endian.dcm: SC_rgb_rle.dcm decoded and written big-endian
#   rgb_planar.dcm, palette.dcm: small images written with dump2dcm
#   pydicom.SC_rgb_jpeg.ppm: pydicom's picture of that file, which dcmj2pnm cannot read;
#   pydicom.JPEG2000.raw: pydicom's samples of JPEG2000.dcm
#   NAME.ppm: dcmj2pnm's RGB picture of each colour file (a JPEG 2000 one through its
#     gdcmconv --raw decoding, which dcmj2pnm can read); SC_rgb_rle_2frame.2.ppm of the
#     second frame of a two-frame file
set -euo pipefail
files=$1
out=$2
rm -rf "$out"
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ct=$files/CT_small.dcm

dcmcjpls "$ct" "$out/ct_jpeg_ls.dcm"
dcmcrle "$ct" "$out/ct_rle.dcm"
dcmcjpeg +el "$ct" "$out/ct_jpeg_lossless.dcm"
gdcmconv --j2k "$ct" "$out/ct_j2k.dcm"
dcmconv +tb "$ct" "$out/ct_big_endian.dcm"
dcmconv +td "$ct" "$out/ct_deflate.dcm"

for name in jpeg_ls rle jpeg_lossless j2k; do
  cp "$out/ct_$name.dcm" "$out/mismatch_$name.dcm"
  dcmodify -q -nb -m "(0028,0010)=64" "$out/mismatch_$name.dcm"
done
cp "$ct" "$out/mismatch_native.dcm"
dcmodify -q -nb -m "(0028,0010)=256" "$out/mismatch_native.dcm"

for edit in rows:0010:256 columns:0011:256 depth:0100:8; do
  IFS=: read -r what element value <<<"$edit"
  cp "$out/ct_jpeg_lossless.dcm" "$out/mismatch_${what}_jpeg_lossless.dcm"
  dcmodify -q -nb -m "(0028,$element)=$value" "$out/mismatch_${what}_jpeg_lossless.dcm"
done

dcmcjpeg +ee "$ct" "$out/ct_jpeg_extended.dcm"
dcmdjpeg "$out/ct_jpeg_extended.dcm" "$out/ct_jpeg_extended.raw.dcm"
dcmdjpeg "$files/JPEG-lossy.dcm" "$work/mr12.dcm" 2>/dev/null
dcmcjpls +en +md 2 "$work/mr12.dcm" "$out/mr_jpeg_ls_near.dcm" 2>/dev/null
dcmdjpls "$out/mr_jpeg_ls_near.dcm" "$out/mr_jpeg_ls_near.raw.dcm"
gdcmconv --j2k --lossy -q 30 "$ct" "$out/ct_j2k_lossy.dcm" >/dev/null 2>&1
gdcmconv --raw "$out/ct_j2k_lossy.dcm" "$out/ct_j2k_lossy.raw.dcm"

dcmdrle "$files/SC_rgb_rle.dcm" "$work/rgb.dcm"
dcmconv +tb "$work/rgb.dcm" "$out/rgb_big_endian.dcm"

# A 5 × 3 RGB image in planar configuration 1 (all red, then green, then blue), a 4 × 2
# palette colour image with 16-bit tables, the noise of the multi-frame images (which
# keeps their streams many fragments long) and the 8-bit grey image.
python3 - "$work" <<'PY'
import struct, sys
work = sys.argv[1]
seed = 7
def noise():
    global seed
    seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
    return seed >> 8
open(f"{work}/multi_grey.raw", "wb").write(b"".join(
    struct.pack("<H", (1000 * f + 13 * x + 7 * y + noise() % 512) & 0x0FFF)
    for f in range(3) for y in range(64) for x in range(64)))
open(f"{work}/multi_rgb.raw", "wb").write(bytes(noise() % 256 for _ in range(3 * 40 * 32 * 3)))
open(f"{work}/grey8.raw", "wb").write(bytes(
    (7 * x + 11 * y + noise() % 16) % 256 for y in range(24) for x in range(32)))
w, h = 5, 3
planes = bytearray()
for c in range(3):
    planes += bytes((40 * c + 17 * i + 3) % 256 for i in range(w * h))
open(f"{work}/planar.raw", "wb").write(planes + b"\0")  # padded to even length
open(f"{work}/indices.raw", "wb").write(bytes([0, 1, 2, 3, 255, 128, 64, 7]))
for name, f in (("red", lambda i: i * 257), ("green", lambda i: 65535 - i * 257),
                ("blue", lambda i: (i * 4099) % 65536)):
    open(f"{work}/{name}.raw", "wb").write(struct.pack("<256H", *[f(i) for i in range(256)]))
PY
common() {
  echo "(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7]"
  echo "(0008,0018) UI [1.2.826.0.1.3680043.10.543.7.$1]"
  echo "(0008,0060) CS [OT]"
  echo "(0028,0010) US $2"
  echo "(0028,0011) US $3"
  echo "(0028,0100) US 8"
  echo "(0028,0101) US 8"
  echo "(0028,0102) US 7"
  echo "(0028,0103) US 0"
}
{
  common 1 3 5
  echo "(0028,0002) US 3"
  echo "(0028,0004) CS [RGB]"
  echo "(0028,0006) US 1"
  echo "(7fe0,0010) OB =$work/planar.raw"
} >"$work/planar.dump"
dump2dcm -q "$work/planar.dump" "$out/rgb_planar.dcm"
{
  common 2 2 4
  echo "(0028,0002) US 1"
  echo "(0028,0004) CS [PALETTE COLOR]"
  for t in 1101 1102 1103; do echo "(0028,$t) US 256\\0\\16"; done
  echo "(0028,1201) OW =$work/red.raw"
  echo "(0028,1202) OW =$work/green.raw"
  echo "(0028,1203) OW =$work/blue.raw"
  echo "(7fe0,0010) OB =$work/indices.raw"
} >"$work/palette.dump"
dump2dcm -q "$work/palette.dump" "$out/palette.dcm"

# image NUMBER ROWS COLUMNS SAMPLES PHOTOMETRIC ALLOCATED STORED FRAMES RAW
image() {
  echo "(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7]"
  echo "(0008,0018) UI [1.2.826.0.1.3680043.10.543.7.$1]"
  echo "(0008,0060) CS [OT]"
  echo "(0028,0002) US $4"
  echo "(0028,0004) CS [$5]"
  if [ "$4" -gt 1 ]; then echo "(0028,0006) US 0"; fi
  echo "(0028,0008) IS [$8]"
  echo "(0028,0010) US $2"
  echo "(0028,0011) US $3"
  echo "(0028,0100) US $6"
  echo "(0028,0101) US $7"
  echo "(0028,0102) US $(($7 - 1))"
  echo "(0028,0103) US 0"
  if [ "$6" -gt 8 ]; then echo "(7fe0,0010) OW =$9"; else echo "(7fe0,0010) OB =$9"; fi
}
image 3 64 64 1 MONOCHROME2 16 12 3 "$work/multi_grey.raw" >"$work/multi_grey.dump"
image 4 32 40 3 RGB 8 8 3 "$work/multi_rgb.raw" >"$work/multi_rgb.dump"
image 5 24 32 1 MONOCHROME2 8 8 1 "$work/grey8.raw" >"$work/grey8.dump"
for name in multi_grey multi_rgb grey8; do
  dump2dcm -q "$work/$name.dump" "$out/$name.dcm"
done
for name in multi_grey multi_rgb; do
  dcmcjpeg +el +fs 1 -ot "$out/$name.dcm" "$out/${name}_jpeg.dcm"
done
dcmcjpeg +el "$out/multi_grey.dcm" "$work/multi_grey_table.dcm"
dcmcjpeg +eb +fs 1 "$out/multi_rgb.dcm" "$work/multi_rgb_baseline.dcm"
for n in 1 2 3; do
  dcmj2pnm +F "$n" "$work/multi_rgb_baseline.dcm" "$out/multi_rgb_baseline.$n.ppm"
done
# Every entry of the offset table moved 3 bytes on (the file is explicit little-endian, its
# pixel data the last element).
python3 - "$work" "$out" <<'PY'
import struct, sys
work, out = sys.argv[1:]
for source, target in (("multi_grey_table", "multi_grey_jpeg_table_off"),
                       ("multi_rgb_baseline", "multi_rgb_baseline_table_off")):
    data = bytearray(open(f"{work}/{source}.dcm", "rb").read())
    at = data.rindex(b"\xe0\x7f\x10\x00OB\0\0\xff\xff\xff\xff") + 12
    assert data[at:at + 4] == b"\xfe\xff\x00\xe0"
    length = struct.unpack_from("<I", data, at + 4)[0]
    assert length == 12
    for k in range(length // 4):
        entry = at + 8 + 4 * k
        struct.pack_into("<I", data, entry, struct.unpack_from("<I", data, entry)[0] + 3)
    open(f"{out}/{target}.dcm", "wb").write(data)
PY
dcmcjpeg +el "$out/grey8.dcm" "$out/grey8_in16_jpeg_lossless.dcm"
dcmcjpls "$out/grey8.dcm" "$out/grey8_in16_jpeg_ls.dcm"
gdcmconv --j2k "$out/grey8.dcm" "$out/grey8_in16_j2k.dcm"
for name in jpeg_lossless jpeg_ls j2k; do
  dcmodify -q -nb -m "(0028,0100)=16" "$out/grey8_in16_$name.dcm"
done

for f in SC_rgb_jpeg_dcmtk SC_rgb_dcmtk_+eb+cy+s2 SC_jpeg_no_color_transform \
  SC_ybr_full_422_uncompressed SC_rgb_jpeg_gdcm SC_rgb_rle SC_rgb_rle_16bit; do
  dcmj2pnm "$files/$f.dcm" "$out/$f.ppm"
done
dcmj2pnm +F 2 "$files/SC_rgb_rle_2frame.dcm" "$out/SC_rgb_rle_2frame.2.ppm"
for f in rgb_big_endian rgb_planar palette; do dcmj2pnm "$out/$f.dcm" "$out/$f.ppm"; done
gdcmconv --raw "$files/GDCMJ2K_TextGBR.dcm" "$work/j2k_rgb.dcm"
dcmj2pnm "$work/j2k_rgb.dcm" "$out/GDCMJ2K_TextGBR.ppm"

# pydicom's own reading of files dcmj2pnm cannot read (an implicit VR data set under
# JPEG Baseline), its pixels as a picture: pydicom.NAME.ppm; and of JPEG2000.dcm, its
# signed 16-bit samples, little-endian: pydicom.JPEG2000.raw.
/usr/bin/python3 - "$files" "$out" <<'PY'
import sys
import warnings
import numpy
import pydicom
files, out = sys.argv[1:]
for name in ["SC_rgb_jpeg"]:
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # "Expected explicit VR, but found implicit VR"
        pixels = pydicom.dcmread(f"{files}/{name}.dcm").pixel_array.astype(numpy.uint8)
    height, width = pixels.shape[:2]
    with open(f"{out}/pydicom.{name}.ppm", "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height) + pixels.tobytes())
with open(f"{out}/pydicom.JPEG2000.raw", "wb") as f:
    f.write(pydicom.dcmread(f"{files}/JPEG2000.dcm").pixel_array.astype("<i2").tobytes())
PY
