#!/usr/bin/env bash
# Writes COUNT CT images of SIZE × SIZE 16-bit pixels (SIZE 512 by default: about 513 KiB
# each) with a typical scanner header into DIR, with DCMTK's dump2dcm; a SERIES number
# makes them another series of the same study. The pixels are random, signed 16-bit by
# default; BITS 12 makes them unsigned 12-bit, as a CT scanner stores them (-1024 to 3071
# after the rescale):
#   make_ct_files.sh DUMP2DCM DIR COUNT [SIZE [SERIES [BITS]]]
set -euo pipefail
dump2dcm=$1
out=$2
count=$3
size=${4:-512}
series=${5:+.$5}
bits=${6:-16}
if [ "$bits" != 12 ] && [ "$bits" != 16 ]; then
  echo "make_ct_files.sh: BITS is 12 or 16, not $bits" >&2
  exit 2
fi
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c $((size * size * 2)) /dev/urandom >"$work/pixels.raw"
if [ "$bits" = 12 ]; then
  python3 -c 'import sys; b = bytearray(open(sys.argv[1], "rb").read()); b[1::2] = bytes(x & 15 for x in b[1::2]); open(sys.argv[1], "wb").write(b)' "$work/pixels.raw"
  pixel_representation=0
else
  pixel_representation=1
fi
root=1.2.826.0.1.3680043.10.543.7
for ((n = 1; n <= count; n++)); do
  z=$(printf '%d.%d' $((n * 5 / 4)) $((n * 5 % 4 * 25)))
  cat >"$work/ct.dump" <<DUMP
(0008,0005) CS [ISO_IR 100]
(0008,0008) CS [ORIGINAL\\PRIMARY\\AXIAL]
(0008,0012) DA [20240131]
(0008,0013) TM [101500]
(0008,0016) UI [1.2.840.10008.5.1.4.1.1.2]
(0008,0018) UI [$root.3$series.$n]
(0008,0020) DA [20240131]
(0008,0021) DA [20240131]
(0008,0022) DA [20240131]
(0008,0023) DA [20240131]
(0008,0030) TM [101000]
(0008,0031) TM [101200]
(0008,0032) TM [101230.5]
(0008,0033) TM [101231]
(0008,0050) SH [A123456]
(0008,0060) CS [CT]
(0008,0070) LO [Synthetic Scanners]
(0008,0080) LO [Bench Hospital]
(0008,0090) PN [Doctor^Referring]
(0008,1010) SH [CT01]
(0008,1030) LO [CT THORAX ABDOMEN]
(0008,103e) LO [Thorax 1.25mm]
(0008,1090) LO [Model 64]
(0009,0010) LO [ACME_PRIVATE]
(0009,1001) LO [private value]
(0010,0010) PN [Bench^Patient]
(0010,0020) LO [BENCH-0001]
(0010,0030) DA [19600101]
(0010,0040) CS [O]
(0010,1010) AS [064Y]
(0018,0015) CS [CHEST]
(0018,0050) DS [1.25]
(0018,0060) DS [120]
(0018,0088) DS [1.25]
(0018,0090) DS [500]
(0018,1020) LO [1.0]
(0018,1100) DS [350]
(0018,1120) DS [0]
(0018,1130) DS [160]
(0018,1150) IS [500]
(0018,1151) IS [250]
(0018,1152) IS [125]
(0018,1210) SH [STANDARD]
(0018,5100) CS [FFS]
(0020,000d) UI [$root.1]
(0020,000e) UI [$root.2$series]
(0020,0010) SH [1]
(0020,0011) IS [${5:-3}]
(0020,0012) IS [1]
(0020,0013) IS [$n]
(0020,0032) DS [-175.000\\-175.000\\-$z]
(0020,0037) DS [1.000000\\0.000000\\0.000000\\0.000000\\1.000000\\0.000000]
(0020,0052) UI [$root.4]
(0020,1040) LO []
(0020,1041) DS [-$z]
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US $size
(0028,0011) US $size
(0028,0030) DS [0.683594\\0.683594]
(0028,0100) US 16
(0028,0101) US $bits
(0028,0102) US $((bits - 1))
(0028,0103) US $pixel_representation
(0028,1050) DS [40\\400]
(0028,1051) DS [400\\1500]
(0028,1052) DS [-1024]
(0028,1053) DS [1]
(0028,1054) LO [HU]
(7fe0,0010) OW =$work/pixels.raw
DUMP
  "$dump2dcm" -q "$work/ct.dump" "$out/ct_$(printf '%04d' "$n").dcm"
done
