# The include graph between the folders of one library, read from the #include lines of its sources. Its folders (src/
# and those below it) stand in the order in which its source list first names them, lowest first, as the headings of
# its CMake file group them; no file includes a header of a higher folder. A public header belongs to the folder of
# the source of its name (include/<prefix>/name.h to .../name.cpp); one without a source of its own is the library's
# vocabulary, below every folder, and includes none of them. Included by CheckTargetGraph.cmake.

# The folder of a file of the library, given as a path from the library's folder; "include" for the vocabulary.
function(layer_of file sources result)
    if(file MATCHES "^include/")
        get_filename_component(name "${file}" NAME_WE)
        set(folder "include")
        foreach(source IN LISTS sources)
            get_filename_component(source_name "${source}" NAME_WE)
            if(source_name STREQUAL name AND source MATCHES "\\.cpp$")
                get_filename_component(folder "${source}" DIRECTORY)
                break()
            endif()
        endforeach()
    else()
        get_filename_component(folder "${file}" DIRECTORY)
    endif()
    set(${result} "${folder}" PARENT_SCOPE)
endfunction()

# Reads the library in the folder `root` whose source list is `sources` (paths from `root`, in the list's order): sets
# `<prefix>_layers` to "include" and its folders, lowest first, and `<prefix>_arrows` to one "file|header|from|to"
# for each #include line that names a header of the library.
function(read_folder_includes root sources prefix)
    set(layers include)
    foreach(source IN LISTS sources)
        if(source MATCHES "^src/.*\\.cpp$")
            get_filename_component(folder "${source}" DIRECTORY)
            list(APPEND layers "${folder}")
        endif()
    endforeach()
    list(REMOVE_DUPLICATES layers)
    file(GLOB_RECURSE files RELATIVE "${root}" "${root}/src/*.h" "${root}/src/*.cpp" "${root}/include/*.h")
    set(arrows)
    foreach(file IN LISTS files)
        layer_of("${file}" "${sources}" from)
        get_filename_component(dir "${root}/${file}" DIRECTORY)
        file(STRINGS "${root}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
        foreach(line IN LISTS lines)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" header "${line}")
            # As the compiler looks: beside the including file, then in the library's src/ and include/ folders.
            # A header found in none of them belongs to another library.
            foreach(base "${dir}" "${root}/src" "${root}/include")
                get_filename_component(path "${header}" ABSOLUTE BASE_DIR "${base}")
                if(EXISTS "${path}" AND NOT IS_DIRECTORY "${path}")
                    file(RELATIVE_PATH included "${root}" "${path}")
                    layer_of("${included}" "${sources}" to)
                    list(APPEND arrows "${file}|${included}|${from}|${to}")
                    break()
                endif()
            endforeach()
        endforeach()
    endforeach()
    set(${prefix}_layers ${layers} PARENT_SCOPE)
    set(${prefix}_arrows ${arrows} PARENT_SCOPE)
endfunction()

# Appends to `result` each arrow of `arrows` that runs from a lower folder of `layers` to a higher one, and each file
# in a folder that the source list does not name.
function(check_folder_arrows library layers arrows result)
    set(found)
    foreach(arrow IN LISTS arrows)
        string(REPLACE "|" ";" parts "${arrow}")
        list(GET parts 0 file)
        list(GET parts 1 header)
        list(GET parts 2 from)
        list(GET parts 3 to)
        list(FIND layers "${from}" from_rank)
        list(FIND layers "${to}" to_rank)
        if(from_rank EQUAL -1)
            list(APPEND found "${library}: ${file} lies in ${from}, a folder its source list does not name")
        elseif(to_rank EQUAL -1)
            list(APPEND found "${library}: ${header} lies in ${to}, a folder its source list does not name")
        elseif(from_rank LESS to_rank)
            list(APPEND found "${library}: ${file} includes ${header}, of ${to} above ${from}")
        endif()
    endforeach()
    list(REMOVE_DUPLICATES found)
    set(${result} ${${result}} ${found} PARENT_SCOPE)
endfunction()
