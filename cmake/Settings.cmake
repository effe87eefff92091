# qv_settings: the language level, warnings and sanitizers every target links privately.
add_library(qv_settings INTERFACE)
target_compile_features(qv_settings INTERFACE cxx_std_20)
target_include_directories(qv_settings INTERFACE ${PROJECT_SOURCE_DIR}/src)

if(DEFINED ENV{CI})
  set(qv_werror_default ON)
else()
  set(qv_werror_default OFF)
endif()
option(QV_WERROR "Treat warnings as errors" ${qv_werror_default})
set(QV_SANITIZE "" CACHE STRING "Comma-separated sanitizers, e.g. address,undefined")
option(QV_FUZZ "Build the fuzz targets with libFuzzer (clang only)" OFF)
option(QV_FUZZ_TARGETS "Build the fuzz targets with a replay main, for ctest" OFF)
option(QV_CLANG_TIDY "Run clang-tidy while building" OFF)
# The C++ run-time libraries linked into the programs: the loader then maps and relocates
# only the C library, which saves a good part of a short run's start (bench/startup). The
# release preset, and with it the package, turns it on.
option(QV_STATIC_CXX_RUNTIME "Link libstdc++ and libgcc statically into the programs" OFF)
# Off by default, so that no build a user installs has them; the test presets turn it on.
option(QV_TEST_HOOKS "Build the pause points the end-to-end tests drive (never for installing)"
       OFF)

target_compile_options(qv_settings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast
  -Wnon-virtual-dtor -Wnull-dereference
  $<$<CONFIG:Debug>:-D_GLIBCXX_ASSERTIONS>)
# GCC 12 warns falsely about std::string assignments once they are inlined at -O2
# (its bug 105329); nothing of ours is behind those warnings.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(qv_settings INTERFACE -Wno-restrict)
endif()
if(QV_WERROR)
  target_compile_options(qv_settings INTERFACE -Werror)
endif()

if(QV_STATIC_CXX_RUNTIME)
  target_link_options(qv_settings INTERFACE -static-libstdc++ -static-libgcc)
endif()

if(QV_SANITIZE)
  set(qv_sanitize_flags -fsanitize=${QV_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_compile_options(qv_settings INTERFACE ${qv_sanitize_flags})
  target_link_options(qv_settings INTERFACE ${qv_sanitize_flags})
endif()

if(QV_FUZZ)
  # Coverage for libFuzzer in every library; the fuzz targets add the driver itself.
  target_compile_options(qv_settings INTERFACE -fsanitize=fuzzer-no-link,address,undefined
                         -fno-omit-frame-pointer)
  target_link_options(qv_settings INTERFACE -fsanitize=address,undefined)
endif()

if(QV_CLANG_TIDY)
  find_program(QV_CLANG_TIDY_EXE NAMES clang-tidy-14 clang-tidy REQUIRED)
  # clang-tidy parses as clang, which does not know every GCC warning option.
  set(CMAKE_CXX_CLANG_TIDY ${QV_CLANG_TIDY_EXE} --extra-arg=-Wno-unknown-warning-option)
endif()
