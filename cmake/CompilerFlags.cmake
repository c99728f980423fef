# Warnings everywhere; errors in the project's own builds (scripts/test.sh, the presets, CI), where
# the compilers are the ones the code is kept clean for. A packager's or player's build with
# another compiler version still builds and prints its warnings. Sanitizers on request.
option(LAUNCHER_WARNINGS_AS_ERRORS
  "Treat compiler warnings as errors (on in scripts/test.sh, the presets and CI)" OFF)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-Wall -Wextra -Wpedantic)
  if(LAUNCHER_WARNINGS_AS_ERRORS)
    add_compile_options(-Werror)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # g++ 12 reports std::string copies, variant members and coroutine frames falsely at
    # -O2/-O3 (overlapping memcpy of impossible sizes, "may be used uninitialized",
    # mismatched new/delete of the frame).
    add_compile_options(-Wno-restrict -Wno-mismatched-new-delete -Wno-maybe-uninitialized)
    # g++ 12 at -O2 takes the reference count of a copied QPointer (QWeakPointer's copy
    # constructor inlined into a lambda's captures) for a use after the free of another copy.
    add_compile_options(-Wno-use-after-free)
  endif()
  if(LAUNCHER_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
    # Line tables only (-g1): the sanitizers' traces still name function, file and line, and the
    # objects and programs are much smaller. Programs not position independent: each
    # sanitizer check carries static data that points at its source location and types, which a
    # PIE program relocates at every start (millions of relocations in a test program).
    add_compile_options(-g1 -fno-pie)
    add_link_options(-no-pie)
  endif()
  # lld links the large sanitized test programs several times faster than the default linker.
  if(NOT CMAKE_CROSSCOMPILING)
    find_program(LAUNCHER_LLD ld.lld)
    if(LAUNCHER_LLD)
      add_link_options(-fuse-ld=lld)
    endif()
  endif()
  # The largest sources (the game actor's coroutines) emit more sections than COFF's default
  # object format holds.
  if(MINGW)
    add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-Wa,-mbig-obj>)
  endif()
elseif(MSVC)
  # /utf-8: the Russian texts are UTF-8 literals, which MSVC would otherwise read in the system's
  # code page. /bigobj: more sections than COFF's default object format holds.
  # /Zc:__cplusplus: the true language version in __cplusplus. /permissive-: standard rules.
  # Only for C and C++: the resource compiler takes none of these.
  add_compile_options(
    "$<$<COMPILE_LANGUAGE:C,CXX>:/W4;/permissive-;/utf-8;/bigobj;/Zc:__cplusplus;/EHsc>")
  if(LAUNCHER_WARNINGS_AS_ERRORS)
    add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:/WX>")
  endif()
endif()

# Hooks that only the tests use (the message boxes written to the file LAUNCHER_DIALOG_LOG in
# place of the screen): compiled into every program of a build that builds the tests, never into
# a player's program. The release preset turns them off, and `package` refuses a build that has
# them.
if(DEFINED LAUNCHER_BUILD_TESTS)
  set(launcher_test_hooks_default ${LAUNCHER_BUILD_TESTS})
else()
  set(launcher_test_hooks_default ON)
endif()
option(LAUNCHER_TEST_HOOKS
  "Compile the test-only hooks into the programs (on with the tests; never in a release)"
  ${launcher_test_hooks_default})
if(LAUNCHER_TEST_HOOKS)
  add_compile_definitions(LAUNCHER_TEST_HOOKS)
endif()
