# What the build itself enforces: every warning is an error (CMAKE_COMPILE_WARNING_AS_ERROR, set in
# the top CMakeLists.txt), product code is held to stricter warnings than tests, and the sanitizer
# build (BL_SANITIZE) gives every program its sanitizer settings.

# The warnings product code is held to beyond -Wall -Wextra: a local that hides another name, and an
# implicit conversion that may change a value or its sign. Tests and benchmarks are not held to them.
set(BL_PRODUCT_WARNINGS -Wshadow -Wconversion -Wsign-conversion)

# Appends to `out` the build targets defined in folder `dir` and in the folders below it.
function(bl_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    bl_targets_below(${sub} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Holds every compiled target in the given source folders (the product modules) to BL_PRODUCT_WARNINGS.
function(bl_product_warnings)
  foreach(dir IN LISTS ARGN)
    bl_targets_below(${PROJECT_SOURCE_DIR}/${dir} targets)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
        target_compile_options(${target} PRIVATE ${BL_PRODUCT_WARNINGS})
      endif()
    endforeach()
  endforeach()
endfunction()

# The sanitizer build: AddressSanitizer and UndefinedBehaviorSanitizer in every target, stopping at
# the first finding. Call before any target is defined.
# gcc's -Wmaybe-uninitialized is off in this build only: with the sanitizers' instrumentation it
# reports values that are always set (an optional holding a variant, in the station store); the
# plain build keeps the warning, as an error.
macro(bl_sanitize_everything)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
                      -Wno-maybe-uninitialized)
  add_link_options(-fsanitize=address,undefined)
endmacro()

# Links the sanitizer settings (tests/support/SanitizerOptions.cpp) into every program of the build,
# tests and the programs they start alike, so that each one runs the same way however it is started.
# Libraries get none: they run inside a program that has them. Call after every target is defined.
function(bl_sanitizer_options_in_every_program)
  add_library(bl_sanitizer_options OBJECT ${PROJECT_SOURCE_DIR}/tests/support/SanitizerOptions.cpp)
  target_compile_definitions(bl_sanitizer_options PRIVATE
    BL_LSAN_SUPPRESSIONS="${PROJECT_SOURCE_DIR}/tests/support/lsan-suppressions.txt")
  bl_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_sources(${target} PRIVATE $<TARGET_OBJECTS:bl_sanitizer_options>)
    endif()
  endforeach()
endfunction()
