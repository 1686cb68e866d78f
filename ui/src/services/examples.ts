// The example studies that the installation ships, as the library screen offers them and
// agents open them.
export interface Example {
  id: string;
  title: string;
  modality: string;
  size: string;
  images: number;
  timePoints?: number;
  thumbnail: string;
}

export const EXAMPLES: Example[] = [
  { id: "ct", title: "Lung CT", modality: "CT", size: "14.3 MB", images: 49, thumbnail: "lung-ct.png" },
  { id: "mr", title: "Breast MRI", modality: "MR", size: "2.7 MB", images: 60, thumbnail: "breast-mri.png" },
  { id: "cr", title: "Chest radiograph", modality: "CR", size: "3.1 MB", images: 1, thumbnail: "chest-cr.png" },
  { id: "brain", title: "Brain MRI 3D", modality: "MR", size: "8.3 MB", images: 176, thumbnail: "brain-mri-3d.png" },
  { id: "dce", title: "Breast DCE-MRI", modality: "MR", size: "17.4 MB", images: 500, timePoints: 25, thumbnail: "breast-dce.png" },
  { id: "4dct", title: "Lung 4D CT", modality: "CT", size: "24.0 MB", images: 110, timePoints: 10, thumbnail: "lung-4dct.png" },
  { id: "perfusion", title: "Brain perfusion MRI", modality: "MR", size: "17.6 MB", images: 900, timePoints: 45, thumbnail: "brain-perfusion.png" },
  { id: "hip", title: "Hip radiographs", modality: "CR", size: "10.6 MB", images: 2, thumbnail: "hip-xr.png" },
  { id: "shoulder", title: "Shoulder radiographs", modality: "DX", size: "13.7 MB", images: 3, thumbnail: "shoulder-xr.png" },
  { id: "lumbar", title: "Lumbar spine MRI", modality: "MR", size: "20.4 MB", images: 60, thumbnail: "lumbar-mri.png" },
  { id: "spine-ct", title: "Spine CT · metastases", modality: "CT", size: "8.9 MB", images: 221, thumbnail: "spine-ct.png" },
];
