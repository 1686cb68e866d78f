// The built-in local pack catalogue, format version 1.
//
// Values that only their publishers can give are not yet recorded, and stand as null:
// the download address and SHA-256 digest of every file, and the size of each wheel of
// "totalsegmentator-env" (the 83 wheels for windows-x86_64 come to 343,499,745 bytes in
// all). The wheels of that part for linux-x86_64 (82, 467,905,412 bytes) and
// macos-aarch64 (82, 321,590,307 bytes) are not listed yet, because their file names
// carry platform tags that only the publishers' indexes give; until they are, the
// segmentation pack has no files for those platforms. The download addresses must name
// these same published files: the llama.cpp release b12359, the two GGUF repositories
// at one fixed revision each, python-build-standalone release 20261110, the PyTorch CPU
// wheel index for torch and torchvision, the Python Package Index for every other
// wheel, and the TotalSegmentator release of the weights.

#include "protocol/local/catalog.h"

namespace lumivane::local {

namespace {

constexpr std::string_view kCatalog = R"catalog({
 "schema": 1,
 "packs": [
  {
   "id": "qwen3.5-4b",
   "kind": "assistant",
   "name": "Qwen3.5 4B",
   "maker": "Qwen team, Alibaba Cloud \u00b7 GGUF by ggml-org",
   "summary": "A small vision-language model: looks at the image on screen, answers questions about it and drives the viewer with its tools. The default for computers with 16 GB of memory. In testing it read all five reference images correctly, but it is far less reliable than cloud models.",
   "licence": {
    "name": "Apache-2.0",
    "url": "https://spdx.org/licenses/Apache-2.0.html",
    "commercial": true
   },
   "ramBytes": 5700000000,
   "parts": [
    "llama-server",
    "qwen3.5-4b-weights"
   ],
   "speed": "On a 4-core laptop processor: about 7 words a second, 13-19 seconds to look at an image.",
   "model": {
    "server": "llama-server",
    "part": "qwen3.5-4b-weights",
    "gguf": "Qwen3.5-4B-Q4_K_M.gguf",
    "mmproj": "mmproj-Qwen3.5-4B-Q8_0.gguf",
    "contextTokens": 8192,
    "imageMaxTokens": 256
   },
   "rank": 2
  },
  {
   "id": "qwen3.5-2b",
   "kind": "assistant",
   "name": "Qwen3.5 2B",
   "maker": "Qwen team, Alibaba Cloud \u00b7 GGUF by Unsloth",
   "summary": "The smaller version, for computers with 8 GB of memory. Use it to drive the viewer and for rough descriptions only: in testing it put a kidney tumour on the wrong side and invented a line on a chest X-ray.",
   "licence": {
    "name": "Apache-2.0",
    "url": "https://spdx.org/licenses/Apache-2.0.html",
    "commercial": true
   },
   "ramBytes": 3000000000,
   "parts": [
    "llama-server",
    "qwen3.5-2b-weights"
   ],
   "speed": "On a 4-core laptop processor: about 17 words a second, 8 seconds to look at an image.",
   "model": {
    "server": "llama-server",
    "part": "qwen3.5-2b-weights",
    "gguf": "Qwen3.5-2B-Q4_K_M.gguf",
    "mmproj": "mmproj-F16.gguf",
    "contextTokens": 8192,
    "imageMaxTokens": 256
   },
   "rank": 1
  },
  {
   "id": "totalsegmentator",
   "kind": "segmentation",
   "name": "TotalSegmentator",
   "maker": "University Hospital Basel (Wasserthal et al.)",
   "summary": "Finds and outlines organs and vessels on CT (\"show me the liver\"): liver, spleen, kidneys, pancreas, aorta and more, with their volumes. The same model as the cloud service, at its fast 3 mm setting.",
   "licence": {
    "name": "Apache-2.0",
    "url": "https://spdx.org/licenses/Apache-2.0.html",
    "commercial": true,
    "notes": "The task used here (total) is Apache-2.0; other TotalSegmentator tasks are not included."
   },
   "ramBytes": 3800000000,
   "parts": [
    "python-3.12",
    "totalsegmentator-env",
    "totalsegmentator-weights-fast"
   ],
   "speed": "About 10-15 seconds per CT on a 4-core laptop processor, after a one-time install of about 2 GB.",
   "segmentation": {
    "env": "totalsegmentator-env",
    "weights": "totalsegmentator-weights-fast"
   },
   "rank": 1
  }
 ],
 "parts": [
  {
   "id": "llama-server",
   "name": "llama.cpp server (b12359)",
   "licence": {
    "name": "MIT",
    "url": "https://spdx.org/licenses/MIT.html",
    "commercial": true
   },
   "install": "unpack",
   "files": {
    "linux-x86_64": [
     {
      "name": "llama-b12359-bin-ubuntu-x64.tar.gz",
      "url": null,
      "bytes": 23311084,
      "sha256": null
     }
    ],
    "macos-aarch64": [
     {
      "name": "llama-b12359-bin-macos-arm64.tar.gz",
      "url": null,
      "bytes": 16907811,
      "sha256": null
     }
    ],
    "macos-x86_64": [
     {
      "name": "llama-b12359-bin-macos-x64.tar.gz",
      "url": null,
      "bytes": 12661621,
      "sha256": null
     }
    ],
    "windows-x86_64": [
     {
      "name": "llama-b12359-bin-win-cpu-x64.zip",
      "url": null,
      "bytes": 25097509,
      "sha256": null
     }
    ]
   },
   "entry": {
    "linux-x86_64": "llama-b12359/llama-server",
    "macos-aarch64": "llama-b12359/llama-server",
    "macos-x86_64": "llama-b12359/llama-server",
    "windows-x86_64": "llama-server.exe"
   }
  },
  {
   "id": "qwen3.5-4b-weights",
   "name": "Qwen3.5 4B weights (ggml-org/Qwen3.5-4B-GGUF)",
   "licence": {
    "name": "Apache-2.0",
    "url": "https://spdx.org/licenses/Apache-2.0.html",
    "commercial": true
   },
   "install": "none",
   "files": {
    "any": [
     {
      "name": "Qwen3.5-4B-Q4_K_M.gguf",
      "url": null,
      "bytes": 3032091584,
      "sha256": null
     },
     {
      "name": "mmproj-Qwen3.5-4B-Q8_0.gguf",
      "url": null,
      "bytes": 366894560,
      "sha256": null
     }
    ]
   }
  },
  {
   "id": "qwen3.5-2b-weights",
   "name": "Qwen3.5 2B weights (unsloth/Qwen3.5-2B-GGUF)",
   "licence": {
    "name": "Apache-2.0",
    "url": "https://spdx.org/licenses/Apache-2.0.html",
    "commercial": true
   },
   "install": "none",
   "files": {
    "any": [
     {
      "name": "Qwen3.5-2B-Q4_K_M.gguf",
      "url": null,
      "bytes": 1280835840,
      "sha256": null
     },
     {
      "name": "mmproj-F16.gguf",
      "url": null,
      "bytes": 668227264,
      "sha256": null
     }
    ]
   }
  },
  {
   "id": "python-3.12",
   "name": "Python 3.12.16 (python-build-standalone 20261110)",
   "licence": {
    "name": "PSF-2.0",
    "url": "https://spdx.org/licenses/PSF-2.0.html",
    "commercial": true
   },
   "install": "unpack",
   "files": {
    "linux-x86_64": [
     {
      "name": "cpython-3.12.16+20261110-x86_64-unknown-linux-gnu-install_only_stripped.tar.gz",
      "url": null,
      "bytes": 34709145,
      "sha256": null
     }
    ],
    "macos-aarch64": [
     {
      "name": "cpython-3.12.16+20261110-aarch64-apple-darwin-install_only_stripped.tar.gz",
      "url": null,
      "bytes": 25237581,
      "sha256": null
     }
    ],
    "windows-x86_64": [
     {
      "name": "cpython-3.12.16+20261110-x86_64-pc-windows-msvc-install_only_stripped.tar.gz",
      "url": null,
      "bytes": 22365213,
      "sha256": null
     }
    ]
   },
   "entry": {
    "linux-x86_64": "python/bin/python3.12",
    "macos-aarch64": "python/bin/python3.12",
    "windows-x86_64": "python/python.exe"
   }
  },
  {
   "id": "totalsegmentator-env",
   "name": "TotalSegmentator 2.18.0 with PyTorch 2.15 (CPU)",
   "licence": {
    "name": "Apache-2.0",
    "url": "https://spdx.org/licenses/Apache-2.0.html",
    "commercial": true,
    "notes": "Includes PyTorch (BSD-3-Clause), nnU-Net (Apache-2.0) and their dependencies, each under its own licence."
   },
   "install": "wheels",
   "files": {
    "windows-x86_64": [
     {
      "name": "acvl_utils-0.2.7-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "annotated_types-0.8.0-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "anyio-4.16.0-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "batchgenerators-0.25.6-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "batchgeneratorsv2-0.3.8-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "blosc-1.11.4-cp312-cp312-win_amd64.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "blosc2-4.15.0-cp311-abi3-win_amd64.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "certifi-2026.10.23-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "charset_normalizer-3.5.2-cp312-cp312-win_amd64.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "click-8.5.1-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "cloudpickle-3.1.2-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "colorama-0.4.6-py2.py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "connected_components_3d-4.1.1-cp312-cp312-win_amd64.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "contourpy-1.4.0-cp312-cp312-win_amd64.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "cycler-0.12.1-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "dicom2nifti-2.6.2-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "dynamic_network_architectures-0.4.4-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "einops-0.8.2-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "filelock-4.2.10-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "fonttools-4.68.0-cp312-cp312-win_amd64.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "fsspec-2026.9.0-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "graphviz-0.21-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "h11-0.16.0-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "hf_xet-1.8.0-cp38-abi3-win_amd64.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "httpcore-1.0.9-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "httpcore2-2.16.2-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "httpx-0.28.1-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "httpx2-2.16.2-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "huggingface_hub-2.4.0-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "idna-3.20-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "imagecodecs-2026.11.11-cp312-abi3-win_amd64.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "imageio-2.38.2-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "jinja2-3.1.6-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "joblib-1.6.0-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "kiwisolver-1.5.1-cp312-cp312-win_amd64.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "lazy_loader-0.6-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "markdown_it_py-4.3.0-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "markupsafe-3.0.4-cp312-cp312-win_amd64.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "matplotlib-3.11.2-cp312-cp312-win_amd64.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "mdurl-0.1.2-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "mpmath-1.3.0-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "msgpack-1.2.4-cp312-cp312-win_amd64.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "narwhals-2.28.0-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "ndindex-1.10.1-cp312-cp312-win_amd64.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "networkx-3.7-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "nibabel-5.5.0-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "nnunetv2-2.8.1-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "numpy-2.5.5-cp312-cp312-win_amd64.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "packaging-26.3-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "pandas-3.1.1-cp312-cp312-win_amd64.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "pillow-13.0.0-cp312-cp312-win_amd64.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "pydantic-2.14.3-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "pydantic_core-2.50.4-cp312-cp312-win_amd64.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "pydicom-3.0.2-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "pygments-2.21.0-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "pyparsing-3.3.3-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "python_dateutil-4.0.0-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "python_gdcm-3.2.6-cp312-cp312-win_amd64.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "pyyaml-6.0.3-cp312-cp312-win_amd64.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "requests-2.34.2-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "rich-15.0.0-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "safetensors-0.8.0-cp310-abi3-win_amd64.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "scikit_image-0.26.0-cp312-cp312-win_amd64.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "scikit_learn-1.9.1-cp312-cp312-win_amd64.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "scipy-1.18.1-cp312-cp312-win_amd64.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "seaborn-0.13.2-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "setuptools-84.2.1-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "simpleitk-2.5.7-cp311-abi3-win_amd64.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "sympy-1.14.0-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "threadpoolctl-3.8.0-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "tifffile-2026.11.12-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "timm-1.0.22-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "torch-2.15.0+cpu-cp312-cp312-win_amd64.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "torchvision-0.29.2+cpu-py3-none-win_amd64.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "totalsegmentator-2.18.0-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "tqdm-4.70.1-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "truststore-0.10.5-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "typing_extensions-4.16.0-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "typing_inspection-0.4.5-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "tzdata-2026.6-py2.py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "urllib3-2.8.0-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "xmltodict-1.0.4-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     },
     {
      "name": "yacs-0.1.8-py3-none-any.whl",
      "url": null,
      "bytes": null,
      "sha256": null
     }
    ]
   },
   "python": "python-3.12"
  },
  {
   "id": "totalsegmentator-weights-fast",
   "name": "TotalSegmentator weights, task 297 (total, fast, 3 mm)",
   "licence": {
    "name": "Apache-2.0",
    "url": "https://spdx.org/licenses/Apache-2.0.html",
    "commercial": true,
    "notes": "Task total is openly available for any usage under the Apache-2.0 licence. Cite: Wasserthal J. et al., TotalSegmentator: Robust Segmentation of 104 Anatomic Structures in CT Images, Radiology: Artificial Intelligence, 2023."
   },
   "install": "unpack",
   "files": {
    "any": [
     {
      "name": "Dataset297_TotalSegmentator_total_3mm_1559subj.zip",
      "url": null,
      "bytes": 135386075,
      "sha256": null
     }
    ]
   }
  }
 ]
}
)catalog";

}  // namespace

// Gives the text to load_local_catalog, which parses it and runs check_catalog on the result at
// first use. An edit to the text that breaks the JSON or a cross-reference therefore shows up when
// the program first asks for the catalogue, not when it is built. A null address or digest passes
// those checks, but one that is filled in must be an https address or 64 lower-case hexadecimal
// digits. File names must be unique within each platform's list, and each "entry" path must stay
// inside its part's folder.
std::string_view builtin_catalog_text() {
  // The view refers to a string literal, which lives as long as the program, so callers may keep
  // it without copying. Its length is fixed at compile time and leaves out the terminating zero.
  return kCatalog;
}

}  // namespace lumivane::local
