class_map = {
    "total": {1: "spleen", 5: "liver", 10: "lung_upper_lobe_left"},
    "vertebrae_mr": {1: "sacrum", 2: "vertebrae_L5"},
}
