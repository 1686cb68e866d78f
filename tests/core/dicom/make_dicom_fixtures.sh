#!/usr/bin/env bash
# Writes the synthetic DICOM files of the intake and grouping tests with DCMTK's dump2dcm:
#   make_dicom_fixtures.sh DUMP2DCM OUT
# OUT/study/ holds one study of series that need real files to show:
#   series 1, dynamic: 4 locations × trigger times 0, 300, 600 ms (one stack)
#   series 2, temporal: 4 locations × temporal positions 1-3, acquired 10 s apart
#   series 3-5, gated: 4 CT slices each, described Cardiac 30%, Cardiac 40%, Cardiac 70%
#   series 6, uneven: 5 CT slices at 0, 1, 2, 4 and 5 mm
# and OUT/ the single files latin1.dcm (texts in Latin-1, no character set declared) and
# single_bit.dcm (a multi-frame single bit secondary capture: 3 frames of 8 × 8, packed
# bits).
set -euo pipefail
dump2dcm=$1
out=$2
rm -rf "$out"
mkdir -p "$out/study"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 32 /dev/zero >"$work/pixels16.raw"  # 4 × 4, 16 bits
# 3 frames of 8 × 8 at one bit a pixel: a checkerboard, 8 bytes a frame.
printf '\125\252%.0s' $(seq 12) >"$work/pixels1.raw"

root=1.2.826.0.1.3680043.10.543
study=$root.1
frame=$root.9

# image FILE SOP_CLASS MODALITY SERIES_NUMBER SERIES_UID INSTANCE Z [LINE...]: one 4 × 4
# axial image at height Z, with further dump lines.
image() {
  local file=$1 class=$2 modality=$3 number=$4 series=$5 instance=$6 z=$7
  shift 7
  {
    echo "(0008,0016) UI [$class]"
    echo "(0008,0018) UI [$series.$instance]"
    echo "(0008,0020) DA [20240131]"
    echo "(0008,0060) CS [$modality]"
    echo "(0010,0010) PN [Synthetic^Series]"
    echo "(0010,0020) LO [SYN-1]"
    echo "(0020,000d) UI [$study]"
    echo "(0020,000e) UI [$series]"
    echo "(0020,0011) IS [$number]"
    echo "(0020,0013) IS [$instance]"
    echo "(0020,0032) DS [0\\0\\$z]"
    echo "(0020,0037) DS [1\\0\\0\\0\\1\\0]"
    echo "(0020,0052) UI [$frame]"
    echo "(0028,0002) US 1"
    echo "(0028,0004) CS [MONOCHROME2]"
    echo "(0028,0010) US 4"
    echo "(0028,0011) US 4"
    echo "(0028,0030) DS [1\\1]"
    echo "(0028,0100) US 16"
    echo "(0028,0101) US 16"
    echo "(0028,0102) US 15"
    echo "(0028,0103) US 0"
    echo "(7fe0,0010) OW =$work/pixels16.raw"
    printf '%s\n' "$@"
  } >"$work/image.dump"
  "$dump2dcm" -q "$work/image.dump" "$out/$file"
}

mr=1.2.840.10008.5.1.4.1.1.4
ct=1.2.840.10008.5.1.4.1.1.2

n=0
for trigger in 0 300 600; do
  for z in 0 5 10 15; do
    n=$((n + 1))
    image "study/dynamic_$n.dcm" $mr MR 1 $root.2.1 $n $z "(0018,1060) DS [$trigger]" \
      "(0008,1030) LO [Synthetic study]" "(0008,103e) LO [Dynamic]"
  done
done

n=0
for position in 1 2 3; do
  for z in 0 5 10 15; do
    n=$((n + 1))
    image "study/temporal_$n.dcm" $mr MR 2 $root.2.2 $n $z "(0020,0100) IS [$position]" \
      "(0008,0032) TM [1200$((position - 1))0]" "(0008,103e) LO [Perfusion]"
  done
done

number=3
for percent in 30 40 70; do
  for z in 0 1 2 3; do
    image "study/gated_${percent}_$z.dcm" $ct CT $number $root.2.$number $((z + 1)) $z \
      "(0008,103e) LO [Cardiac $percent%]" "(0028,1052) DS [-1024]" "(0028,1053) DS [1]"
  done
  number=$((number + 1))
done

for z in 0 1 2 4 5; do
  image "study/uneven_$z.dcm" $ct CT 6 $root.2.6 $((z + 1)) $z "(0008,103e) LO [Uneven]"
done

# Patient's Name Müller^Jürgen and Study Description Schädel in ISO 8859-1 bytes,
# without (0008,0005).
latin1_name=$(printf 'M\xfcller^J\xfcrgen')
latin1_study=$(printf 'Sch\xe4del')
image latin1.dcm $ct CT 7 $root.2.7 1 0 "(0008,1030) LO [$latin1_study]"
sed -i "s/Synthetic^Series/$latin1_name/" "$work/image.dump"
"$dump2dcm" -q "$work/image.dump" "$out/latin1.dcm"

{
  echo "(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7.1]"
  echo "(0008,0018) UI [$root.3.1]"
  echo "(0008,0060) CS [SC]"
  echo "(0008,1030) LO [Scanned form]"
  echo "(0010,0010) PN [Single^Bit]"
  echo "(0020,000d) UI [$root.3]"
  echo "(0020,000e) UI [$root.3.0]"
  echo "(0028,0002) US 1"
  echo "(0028,0004) CS [MONOCHROME2]"
  echo "(0028,0008) IS [3]"
  echo "(0028,0010) US 8"
  echo "(0028,0011) US 8"
  echo "(0028,0100) US 1"
  echo "(0028,0101) US 1"
  echo "(0028,0102) US 0"
  echo "(0028,0103) US 0"
  echo "(7fe0,0010) OB =$work/pixels1.raw"
} >"$work/bit.dump"
"$dump2dcm" -q "$work/bit.dump" "$out/single_bit.dcm"
