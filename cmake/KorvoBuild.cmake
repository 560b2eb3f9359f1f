# Build settings shared by every target of the tree.

find_program(KORVO_CCACHE ccache)
if(KORVO_CCACHE)
    # Paths below the tree are hashed relative to it and the build folder is left out of the hash, so a fresh clone
    # of the same tree in another folder (CI's) reuses the objects of an earlier build on the machine. The suites'
    # precompiled header is cached too: its time stamp and the macros it defines are not the compiler's input.
    set(_korvo_launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1
        CCACHE_SLOPPINESS=pch_defines,time_macros ${KORVO_CCACHE})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${_korvo_launcher})
    set(CMAKE_C_COMPILER_LAUNCHER ${_korvo_launcher})
endif()

# Unity builds: the sources of a target are compiled in batches, so that the heavy Boost, Qt and GoogleTest headers
# are parsed and their templates instantiated once per batch rather than once per source; this halves the compile
# time of the tree. -DCMAKE_UNITY_BUILD=OFF builds source by source. Sources that cannot share a batch say so with
# SKIP_UNITY_BUILD_INCLUSION.
if(NOT DEFINED CMAKE_UNITY_BUILD)
    set(CMAKE_UNITY_BUILD ON)
endif()

# LLVM's lld links the tree's many sanitized test executables, each over large static libraries, several times
# faster than GNU ld, with the same checks (--no-undefined, version scripts, full RELRO). GNU ld where lld is
# missing, or with -DKORVO_LLD=OFF.
option(KORVO_LLD "Link with LLVM's lld where the compiler can use it" ON)
if(KORVO_LLD AND NOT APPLE)
    include(CheckLinkerFlag)
    check_linker_flag(CXX -fuse-ld=lld KORVO_HAVE_LLD)
    if(KORVO_HAVE_LLD)
        add_link_options(-fuse-ld=lld)
    endif()
endif()

if(KORVO_SANITIZE)
    string(REPLACE ";" "," _korvo_sanitizers "${KORVO_SANITIZE}")
    add_compile_options(-fsanitize=${_korvo_sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=${_korvo_sanitizers})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        # clang links its sanitizer runtime into executables only, and a plug-in built with it could not load into a
        # program built without it: the shared runtime, as GCC links it, found through the run path.
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-runtime-dir OUTPUT_VARIABLE _korvo_runtime_dir
                        OUTPUT_STRIP_TRAILING_WHITESPACE)
        add_link_options(-shared-libsan LINKER:-rpath,${_korvo_runtime_dir})
        # Sized deallocation as GCC has it: a test that replaces the global operators replaces the sized delete too.
        add_compile_options(-fsized-deallocation)
        if("undefined" IN_LIST KORVO_SANITIZE)
            add_compile_options(-fsanitize-ignorelist=${CMAKE_CURRENT_LIST_DIR}/ubsan_ignorelist.txt)
        endif()
    endif()
    # Sanitizer builds exist to run the tests: line tables are all their reports need, and full debug information
    # costs about a third of the compile time. Placed after the configuration's -g, so this level wins.
    add_compile_options(-g1)
    # -Og instead of the configuration's -O2: a quarter less compile time of the product than -O1, itself a fifth less
    # than -O2, and the suites take no more processor time than at -O1 (they mostly wait on child programs and
    # sockets). Debug builds keep their -O0.
    add_compile_options($<$<NOT:$<CONFIG:Debug>>:-Og>)
    if("thread" IN_LIST KORVO_SANITIZE)
        # GCC warns that ThreadSanitizer does not model the fences inside Asio; that is no fault of ours.
        add_compile_options(-Wno-tsan)
    endif()
endif()

# Plug-in file suffix and the platform unit are the only platform choices of the build.
if(APPLE)
    set(KORVO_PLATFORM macos)
    set(KORVO_PLUGIN_SUFFIX ".dylib")
else()
    set(KORVO_PLATFORM linux)
    set(KORVO_PLUGIN_SUFFIX ".so")
endif()

# Warnings, per target, deprecation warnings included: a source that must call a deprecated interface says so where
# it does. They stop the build only with KORVO_WERROR, which every tree of the test command sets; a user's build shows
# them and goes on, so that another compiler's new warning never keeps anyone from starting the host.
option(KORVO_WERROR "Treat warnings as errors (the test command's trees)" OFF)
function(korvo_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic $<$<BOOL:${KORVO_WERROR}>:-Werror>)
endfunction()

# Hardening of the product's own code, between korvo_product_flags(BEGIN) and korvo_product_flags(END) in the top
# CMakeLists.txt (the stand-ins and the tests are not the product): stack canaries in functions with arrays or
# address-taken locals, checked variants of the C library's copy and format calls where the compiler knows the sizes
# (_FORTIFY_SOURCE needs optimisation: not in Debug builds), and a relocation table made read-only once the program
# is loaded (full RELRO: every symbol bound at start-up).
function(korvo_product_flags step)
    if(step STREQUAL "BEGIN")
        get_directory_property(compile COMPILE_OPTIONS)
        get_directory_property(link LINK_OPTIONS)
        set_property(GLOBAL PROPERTY KORVO_SAVED_COMPILE_OPTIONS "${compile}")
        set_property(GLOBAL PROPERTY KORVO_SAVED_LINK_OPTIONS "${link}")
        add_compile_options(-fstack-protector-strong $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>
                            $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
        if(KORVO_BUILD_FUZZ)
            # libFuzzer's coverage and comparison hooks, so that the fuzz targets link the product's libraries of this
            # tree rather than a second build of them; in the suites' processes the sanitizer runtime's empty
            # defaults answer the hooks.
            add_compile_options(-fsanitize=fuzzer-no-link)
        endif()
        if(NOT APPLE)
            add_link_options(LINKER:-z,relro,-z,now)
        endif()
    else()
        get_property(compile GLOBAL PROPERTY KORVO_SAVED_COMPILE_OPTIONS)
        get_property(link GLOBAL PROPERTY KORVO_SAVED_LINK_OPTIONS)
        set_directory_properties(PROPERTIES COMPILE_OPTIONS "${compile}" LINK_OPTIONS "${link}")
    endif()
endfunction()

# korvo_stage_file(<target> <library target> <action> <folder> <name>): one build step that puts the library's file
# in <folder> as <name> with `cmake -E <action>` (create_symlink or copy_if_different) before <target> is built.
# Targets staging one file share its step: two steps writing one file at once in a parallel build race, and a link
# made twice fails with "File exists".
function(korvo_stage_file target library action folder name)
    string(MD5 key "${folder}/${name}")
    set(step korvo_stage_${key})
    if(TARGET ${step})
        get_target_property(staged ${step} KORVO_STAGED_LIBRARY)
        if(NOT staged STREQUAL library)
            message(FATAL_ERROR "${folder}/${name} is staged from ${staged}; ${target} asks for ${library} there")
        endif()
    else()
        add_custom_target(${step}
            COMMAND ${CMAKE_COMMAND} -E make_directory "${folder}"
            COMMAND ${CMAKE_COMMAND} -E ${action} $<TARGET_FILE:${library}> "${folder}/${name}"
            COMMENT "Staging ${library} in ${folder}"
            VERBATIM)
        set_property(TARGET ${step} PROPERTY KORVO_STAGED_LIBRARY ${library})
        add_dependencies(${step} ${library})
    endif()
    add_dependencies(${target} ${step})
endfunction()

# korvo_link_beside(<target> <library target> <file name>): a link named <file name> to the library's file in the
# folder of the target's executable, where the product looks for its libraries; a link, so that a rebuilt library is
# seen without relinking anything.
function(korvo_link_beside target library name)
    get_target_property(dir ${target} RUNTIME_OUTPUT_DIRECTORY)
    if(NOT dir)
        get_target_property(dir ${target} BINARY_DIR)
    endif()
    korvo_stage_file(${target} ${library} create_symlink "${dir}" ${name})
endfunction()

# korvo_copy_beside(<target> <folder> <library targets>...): copies of the libraries' files in <folder>, made before
# the target is linked.
function(korvo_copy_beside target folder)
    foreach(library ${ARGN})
        korvo_stage_file(${target} ${library} copy_if_different "${folder}" $<TARGET_FILE_NAME:${library}>)
    endforeach()
endfunction()

# A Qt plug-in module: a shared library named lib<name> that exports only Qt's plug-in entry points.
function(korvo_add_module target)
    add_library(${target} MODULE ${ARGN})
    set_target_properties(${target} PROPERTIES
        PREFIX "lib"
        SUFFIX "${KORVO_PLUGIN_SUFFIX}"
        AUTOMOC ON
        LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin/modules"
        INSTALL_RPATH "$ORIGIN/..;$ORIGIN")
    if(NOT APPLE)
        target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
    korvo_warnings(${target})
endfunction()
