"""A stand-in for TotalSegmentator in the segmentation server tests: the calls the
server script makes, with a tiny class map and a segmentation by threshold."""

__version__ = "2.18.0"
