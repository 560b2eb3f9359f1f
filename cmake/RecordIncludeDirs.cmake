# Given to the product's configure by CheckTargetGraph.cmake as CMAKE_PROJECT_INCLUDE: once the top folder is read,
# it records every target's own include directories (as its CMake files set them, before links add their usage
# requirements), folder and sources (in the order of its list) in KORVO_INCLUDE_RECORD, a file that the check reads
# back with include().
if(NOT KORVO_INCLUDE_RECORD)
    message(FATAL_ERROR "KORVO_INCLUDE_RECORD is required")
endif()

function(korvo_record_include_dirs)
    set(text "")
    set(folders "${CMAKE_SOURCE_DIR}")
    while(folders)
        list(POP_FRONT folders folder)
        get_property(subfolders DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)
        list(APPEND folders ${subfolders})
        get_property(targets DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS targets)
            set(dirs)
            foreach(property INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES)
                get_target_property(value ${target} ${property})
                if(value)
                    list(APPEND dirs ${value})
                endif()
            endforeach()
            get_target_property(sources ${target} SOURCES)
            if(NOT sources)
                set(sources)
            endif()
            # Bracket arguments keep generator expressions and list separators as they are.
            string(APPEND text "list(APPEND recorded_targets ${target})\n"
                               "set(folder_${target} [==[${folder}]==])\n"
                               "set(includes_${target} [==[${dirs}]==])\n"
                               "set(sources_${target} [==[${sources}]==])\n")
        endforeach()
    endwhile()
    file(WRITE "${KORVO_INCLUDE_RECORD}" "${text}")
endfunction()

cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL korvo_record_include_dirs)
