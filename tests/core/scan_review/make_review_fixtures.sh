#!/usr/bin/env bash
# Writes the scan review's DICOM study with DCMTK's dump2dcm:
#   make_review_fixtures.sh DUMP2DCM OUT
# OUT/study/ holds one study of 8 × 8 images of 0.5 mm pixels, each frame dark but
# for the pixel in row 2, column 5 (value 100):
#   series 2 (secondary capture, as multi-frame images must be):
#             unplaced.dcm (one axial frame without a position, so without usable
#             plane geometry) and placed.dcm (a multi-frame image of three axial
#             frames at the origin);
#   series 3 (CT): one axial frame at z 5.
set -euo pipefail
dump2dcm=$1
out=$2
rm -rf "$out"
mkdir -p "$out/study"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work" <<'PY'
import struct, sys
frame = [0] * 64
frame[2 * 8 + 5] = 100
for count in (1, 3):
    with open("%s/pixels%d.raw" % (sys.argv[1], count), "wb") as f:
        f.write(struct.pack("<%dH" % (64 * count), *(frame * count)))
PY

root=1.2.826.0.1.3680043.10.543.9
# image FILE SOP_CLASS MODALITY SERIES_NUMBER INSTANCE FRAMES POSITION ORIENTATION (an empty
# POSITION leaves the tag out)
image() {
  local file=$1 class=$2 modality=$3 number=$4 instance=$5 frames=$6 orientation=$8 position=
  [[ -n $7 ]] && position="(0020,0032) DS [$7]"
  cat >"$work/image.dump" <<DUMP
(0008,0016) UI [$class]
(0008,0018) UI [$root.3.$number.$instance]
(0008,0020) DA [20240131]
(0008,0060) CS [$modality]
(0008,103e) LO [Series $number]
(0010,0010) PN [Review^Fixture]
(0010,0020) LO [REVIEW-1]
(0020,000d) UI [$root.1]
(0020,000e) UI [$root.2.$number]
(0020,0011) IS [$number]
(0020,0013) IS [$instance]
$position
(0020,0037) DS [$orientation]
(0020,0052) UI [$root.4]
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0008) IS [$frames]
(0028,0010) US 8
(0028,0011) US 8
(0028,0030) DS [0.5\\0.5]
(0028,0100) US 16
(0028,0101) US 16
(0028,0102) US 15
(0028,0103) US 0
(7fe0,0010) OW =$work/pixels$frames.raw
DUMP
  "$dump2dcm" -q "$work/image.dump" "$out/study/$file"
}

ct=1.2.840.10008.5.1.4.1.1.2
multiframe=1.2.840.10008.5.1.4.1.1.7.3  # multi-frame grayscale word secondary capture
image unplaced.dcm $multiframe SC 2 1 1 '' '1\0\0\0\1\0'
image placed.dcm $multiframe SC 2 2 3 '0\0\0' '1\0\0\0\1\0'
image series3.dcm $ct CT 3 1 1 '0\0\5' '1\0\0\0\1\0'
