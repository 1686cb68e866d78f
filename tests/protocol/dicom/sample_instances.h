#pragma once

// Instances made up for the tests: one full record and axial slices.

#include <string>
#include <vector>

#include "protocol/dicom/instance.h"

namespace lumivane::dicom::sample {

inline const std::string kHash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// Every field set, every text different.
inline Instance full_instance() {
  Instance i;
  i.sopUID = "1.2.840.113619.2.55.3.1";
  i.studyUID = "1.2.840.113619.2.55.3";
  i.seriesUID = "1.2.840.113619.2.55.3.0";
  i.stackKey = "1.2.840.113619.2.55.3.0#1";
  i.fileName = "IM0001.dcm";
  i.hash = kHash;
  i.size = 526336;
  i.modality = "CT";
  i.patientName = "Müller^Jürgen";
  i.patientId = "PID-7";
  i.studyDescription = "CT THORAX \"low dose\"";
  i.seriesDescription = "Lung 1.25mm\\AX";
  i.studyDate = "20240131";
  i.seriesNumber = 3;
  i.instanceNumber = 12.5;
  i.rows = 512;
  i.columns = 512;
  i.frames = 1;
  i.orientation = {1, 0, 0, 0, 1, 0};
  i.position = {-175.5, -180, 42.25};
  i.spacing = {0.683594, 0.683594};
  i.frameOfReference = "1.2.840.113619.2.55.3.9";
  i.transferSyntax = "1.2.840.10008.1.2.1";
  i.photometric = "MONOCHROME2";
  i.intensityUnit = "HU";
  i.sliceThickness = 1.25;
  i.sliceLocation = 42.25;
  return i;
}

// An axial slice at height z with the given instance number and SOP instance UID.
inline Instance axial(double z, double instance_number, std::string sop_uid) {
  Instance i;
  i.sopUID = std::move(sop_uid);
  i.hash = kHash;
  i.instanceNumber = instance_number;
  i.orientation = {1, 0, 0, 0, 1, 0};
  i.position = {0, 0, z};
  i.spacing = {1, 1};
  return i;
}

}  // namespace lumivane::dicom::sample
