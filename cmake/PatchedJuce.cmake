# Finds JUCE 7.0.5 and, on Linux, mends its plug-in wrappers with the patches in patches/juce/.
#
# Debian's JUCE 7.0.5 is the framework the Linux build uses, and no newer release is packaged.
# Where a fault that a user meets lies in the framework's wrapper, we carry a small patch of our
# own (each one is described at its top and listed in the README). At configure time the installed
# modules are copied into the build tree, the patches are applied to the copy, and the framework's
# package configuration is pointed at the copy, the way a distribution patches an upstream source.
# A JUCE other than Debian's layout, or a macOS build, uses the framework as it is installed.

file(GLOB pellar_juce_patches "${CMAKE_CURRENT_SOURCE_DIR}/patches/juce/*.patch")
list(SORT pellar_juce_patches)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/patches/juce" ${pellar_juce_patches})

find_file(PELLAR_INSTALLED_JUCE_CONFIG JUCEConfig.cmake
    PATH_SUFFIXES "lib/${CMAKE_LIBRARY_ARCHITECTURE}/cmake/JUCE-7.0.5" "lib/cmake/JUCE-7.0.5"
    DOC "The installed JUCE 7.0.5 package configuration whose modules are patched")

set(pellar_installed_juce_modules "")
if(PELLAR_INSTALLED_JUCE_CONFIG AND NOT APPLE)
    file(READ "${PELLAR_INSTALLED_JUCE_CONFIG}" pellar_juce_config_text)
    if(pellar_juce_config_text MATCHES "set\\(JUCE_MODULES_DIR \"([^\"]+)\"")
        set(pellar_installed_juce_modules "${CMAKE_MATCH_1}")
    endif()
endif()

if(pellar_installed_juce_modules STREQUAL "" OR NOT pellar_juce_patches)
    if(pellar_juce_patches AND NOT APPLE)
        message(WARNING "JUCE's modules were not found in Debian's layout; building without the wrapper patches")
    endif()
    if(PELLAR_INSTALLED_JUCE_CONFIG)
        get_filename_component(pellar_installed_juce_cmake "${PELLAR_INSTALLED_JUCE_CONFIG}" DIRECTORY)
        set(JUCE_DIR "${pellar_installed_juce_cmake}" CACHE PATH "JUCE package configuration" FORCE)
    endif()
    find_package(JUCE 7.0.5 CONFIG REQUIRED)
    return()
endif()

get_filename_component(pellar_installed_juce_cmake "${PELLAR_INSTALLED_JUCE_CONFIG}" DIRECTORY)
set(pellar_juce_root "${CMAKE_BINARY_DIR}/patched-juce")
set(pellar_juce_modules "${pellar_juce_root}/modules")

# The copy is made again whenever a patch, or the installed framework, changes.
set(pellar_juce_stamp_text "${pellar_installed_juce_modules}\n")
foreach(patch IN LISTS pellar_juce_patches)
    file(SHA256 "${patch}" patch_hash)
    string(APPEND pellar_juce_stamp_text "${patch} ${patch_hash}\n")
endforeach()
file(SHA256 "${PELLAR_INSTALLED_JUCE_CONFIG}" config_hash)
string(APPEND pellar_juce_stamp_text "${config_hash}\n")

set(pellar_juce_stamp "${pellar_juce_root}/stamp.txt")
set(pellar_juce_old_stamp_text "")
if(EXISTS "${pellar_juce_stamp}")
    file(READ "${pellar_juce_stamp}" pellar_juce_old_stamp_text)
endif()

if(NOT pellar_juce_old_stamp_text STREQUAL pellar_juce_stamp_text)
    message(STATUS "Patching a copy of JUCE's modules in ${pellar_juce_root}")
    file(REMOVE_RECURSE "${pellar_juce_root}")
    file(COPY "${pellar_installed_juce_modules}/" DESTINATION "${pellar_juce_modules}")
    file(COPY "${pellar_installed_juce_cmake}/" DESTINATION "${pellar_juce_root}/cmake")

    # Fresh modification times, so that a build tree made before a patch changed is rebuilt.
    file(GLOB_RECURSE pellar_juce_files "${pellar_juce_modules}/*")
    file(TOUCH_NOCREATE ${pellar_juce_files})

    string(REPLACE "${pellar_installed_juce_modules}" "${pellar_juce_modules}"
        pellar_juce_config_text "${pellar_juce_config_text}")
    file(WRITE "${pellar_juce_root}/cmake/JUCEConfig.cmake" "${pellar_juce_config_text}")

    find_program(PELLAR_PATCH_PROGRAM patch REQUIRED)
    foreach(patch IN LISTS pellar_juce_patches)
        execute_process(
            COMMAND "${PELLAR_PATCH_PROGRAM}" -p1 --batch --forward --no-backup-if-mismatch -i "${patch}"
            WORKING_DIRECTORY "${pellar_juce_modules}"
            RESULT_VARIABLE patch_result
            OUTPUT_VARIABLE patch_output
            ERROR_VARIABLE patch_output)
        if(NOT patch_result EQUAL 0)
            file(REMOVE_RECURSE "${pellar_juce_root}")
            message(FATAL_ERROR "The JUCE patch ${patch} does not apply:\n${patch_output}")
        endif()
        message(STATUS "  applied ${patch}")
    endforeach()

    file(WRITE "${pellar_juce_stamp}" "${pellar_juce_stamp_text}")
endif()

set(JUCE_DIR "${pellar_juce_root}/cmake" CACHE PATH "JUCE package configuration (the patched copy)" FORCE)
find_package(JUCE 7.0.5 CONFIG REQUIRED PATHS "${pellar_juce_root}/cmake" NO_DEFAULT_PATH)
