#!/usr/bin/env bash
# Writes one 512 × 512 16-bit CT slice (a phantom of soft tissue, bone and air with
# noise, so that it compresses like a scan) in every transfer syntax the benchmarks
# measure, with DCMTK's and GDCM's tools:
#   make_frame_files.sh DIR
# DIR/NAME.dcm for NAME in explicit_le, big_endian, deflate, rle, jpeg_lossless,
# jpeg_extended, jpeg_ls, jpeg_ls_near, j2k, j2k_lossy.
set -euo pipefail
out=$1
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work/pixels.raw" <<'PY'
import math, random, struct, sys
random.seed(7)
n = 512
values = []
for y in range(n):
    for x in range(n):
        dx, dy = (x - 256) / 230.0, (y - 256) / 180.0
        if dx * dx + dy * dy > 1:
            hu = -1000  # air
        elif (x - 180) ** 2 + (y - 250) ** 2 < 50 ** 2 or (x - 330) ** 2 + (y - 250) ** 2 < 50 ** 2:
            hu = -800  # lungs
        elif (x - 256) ** 2 + (y - 380) ** 2 < 18 ** 2:
            hu = 900  # bone
        else:
            hu = 40 + int(20 * math.sin(x / 17.0) * math.cos(y / 23.0))
        values.append(hu + 1024 + int(random.gauss(0, 12)))
open(sys.argv[1], "wb").write(struct.pack("<%dH" % len(values), *[max(0, min(4095, v)) for v in values]))
PY
cat >"$work/ct.dump" <<DUMP
(0008,0016) UI [1.2.840.10008.5.1.4.1.1.2]
(0008,0018) UI [1.2.826.0.1.3680043.10.543.8.1]
(0008,0060) CS [CT]
(0010,0010) PN [Bench^Frames]
(0020,000d) UI [1.2.826.0.1.3680043.10.543.8.2]
(0020,000e) UI [1.2.826.0.1.3680043.10.543.8.3]
(0020,0032) DS [-175\\-175\\0]
(0020,0037) DS [1\\0\\0\\0\\1\\0]
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US 512
(0028,0011) US 512
(0028,0030) DS [0.683594\\0.683594]
(0028,0100) US 16
(0028,0101) US 12
(0028,0102) US 11
(0028,0103) US 0
(0028,1050) DS [40]
(0028,1051) DS [400]
(0028,1052) DS [-1024]
(0028,1053) DS [1]
(7fe0,0010) OW =$work/pixels.raw
DUMP
dump2dcm -q "$work/ct.dump" "$out/explicit_le.dcm"
ct=$out/explicit_le.dcm
dcmconv +tb "$ct" "$out/big_endian.dcm"
dcmconv +td "$ct" "$out/deflate.dcm"
dcmcrle "$ct" "$out/rle.dcm"
dcmcjpeg +e1 "$ct" "$out/jpeg_lossless.dcm"
dcmcjpeg +ee "$ct" "$out/jpeg_extended.dcm"
dcmcjpls "$ct" "$out/jpeg_ls.dcm"
dcmcjpls +en +md 2 "$ct" "$out/jpeg_ls_near.dcm"
gdcmconv --j2k "$ct" "$out/j2k.dcm"
gdcmconv --j2k --lossy -q 100 "$ct" "$out/j2k_lossy.dcm" >/dev/null 2>&1
