# Every fuzz target, listed once for both builds that make it: the libFuzzer build of
# this folder (fuzz/CMakeLists.txt) and the suite's own test build, where each target
# is a plain program that runs its seeds and a few thousand mutations of them as a
# CTest test (fuzz/smoke.cmake). Both make it by program.cmake.
#
#   fuzz_target(<name>
#     [LIBS <lib>...]        the suite's library targets that hold the code under test
#     [SOURCES <file>...]    test-support units (tests/ or fuzz/), which no library holds
#     [INCLUDES <dir>...]    further folders searched for includes
#     [SEEDS <maker.py>...]  seed makers of this folder, run as /usr/bin/python3 <maker> <folder>
#     [SEED_ENV <VAR>])      the target writes its own seeds into the folder named by VAR
#
# A new target joins both builds by a line here.

# Readers of the layer file and its side files; each checks integrity as well as memory.
fuzz_target(fuzz_layer_read LIBS Varnok SEEDS make_seeds.py)
fuzz_target(fuzz_layer_file LIBS Varnok SEEDS make_seeds.py SEED_ENV LAYER_FUZZ_SEEDS)
fuzz_target(fuzz_order_file LIBS Varnok SEEDS make_seeds.py)
fuzz_target(fuzz_display_cache LIBS Varnok Pellion SEEDS make_seeds.py)
fuzz_target(fuzz_tag_tree LIBS Varnok SEEDS make_seeds.py)
fuzz_target(fuzz_field_descriptions LIBS Varnok SEEDS make_seeds.py)
fuzz_target(fuzz_tag_params LIBS Varnok SEEDS make_seeds.py)

# The 3D engine's readers: the project file, the model text and the raster layer file.
fuzz_target(fuzz_project_file SOURCES ${SUITE_DIR}/tests/engine3d/RowProject.cpp LIBS engine3d
            INCLUDES ${SUITE_DIR}/tests/engine3d SEED_ENV PROJECT_FUZZ_SEEDS)
fuzz_target(fuzz_model_text LIBS engine3d INCLUDES ${SUITE_DIR}/tests/engine3d SEED_ENV MODEL_FUZZ_SEEDS)
fuzz_target(fuzz_3d_layer_file LIBS engine3d SEEDS make_seeds.py)

# The TIFF import of the conversion library, without its dialog.
fuzz_target(fuzz_tiff_file LIBS Mirvane SEEDS make_tiff_seeds.py)

# The pure parts of the ASCII import and the bitmap import.
fuzz_target(fuzz_ascii_points LIBS Mirvane SEED_ENV FUZZ_SEEDS)
fuzz_target(fuzz_bmp_file LIBS Mirvane SEED_ENV FUZZ_SEEDS)

# The vector overlay: DXF texts read in memory, and tag 500's payload.
fuzz_target(fuzz_dxf_vector LIBS Pellion SEED_ENV FUZZ_SEEDS)
fuzz_target(fuzz_vector_tag LIBS Pellion SEED_ENV FUZZ_SEEDS)

# The shell's command language and its channel's message reader.
fuzz_target(fuzz_shell_commands LIBS QuorvexCore SEED_ENV FUZZ_SEEDS)

# What a start reads from the user's state folder: the list of temporaries and the
# journals of sets of renames.
fuzz_target(fuzz_temporaries_list LIBS platformCore SEED_ENV FUZZ_SEEDS)

# The About link's reader of a desktop entry's Exec line and the command made from it.
fuzz_target(fuzz_desktop_exec LIBS QuorvexCore SEED_ENV FUZZ_SEEDS)

# The raw import's checks and reader, without its dialogs.
fuzz_target(fuzz_raw_import LIBS Mirvane SEED_ENV FUZZ_SEEDS)

# The file dialog's preview reader and the palette tag.
fuzz_target(fuzz_file_preview LIBS Pellion SEEDS make_preview_seeds.py)

# The CEOS import without its dialogs: descriptor, window import, leader tags and the
# information text.
fuzz_target(fuzz_ceos LIBS Mirvane SEEDS make_ceos_seeds.py)
