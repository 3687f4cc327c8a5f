# A module is one library built from every source file under its folder, so
# adding a file pair needs no edit here.
function(pemzo_module name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(FILTER sources EXCLUDE REGEX "/CMakeLists.txt$")
  set(compiled ${sources})
  list(FILTER compiled INCLUDE REGEX "\\.(cpp|c)$")
  if(compiled)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/Sources)
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
    # A new file must make moc run again; with Ninja, CMake 3.25's moc step
    # watches only the headers it already knew, so drop its stamp on a change.
    set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_sources.txt)
    set(previous "")
    if(EXISTS ${list_file})
      file(READ ${list_file} previous)
    endif()
    if(NOT previous STREQUAL "${sources}")
      file(WRITE ${list_file} "${sources}")
      file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/timestamp)
    endif()
  else()
    # A module with no code yet still links, so its dependents need no change.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/Sources)
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
  endif()
endfunction()

# Each Tests/<Module>/[<Folder>/]Test<Type>.cpp becomes one test program registered with ctest.
function(pemzo_tests module)
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS;DEPENDS" ${ARGN})
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/Test*.cpp)
  foreach(test_source ${tests})
    get_filename_component(test_name ${test_source} NAME_WE)
    set(target ${module}_${test_name})
    add_executable(${target} ${test_source})
    target_link_libraries(${target} PRIVATE ${module} PemzoTestSupport Qt6::Test ${ARG_LIBS})
    if(ARG_DEPENDS)
      add_dependencies(${target} ${ARG_DEPENDS})
    endif()
    add_test(NAME ${module}.${test_name} COMMAND ${target})
    set_tests_properties(${module}.${test_name} PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;PEMZO_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
      TIMEOUT 300)
  endforeach()
endfunction()

# Tests that decode with the generated models: the ctest fixture makes them first.
function(pemzo_voice_model_tests)
  set_tests_properties(${ARGN} PROPERTIES FIXTURES_REQUIRED VoiceModels)
endfunction()

# Tests with the real local model server over the tiny model: the ctest
# fixture makes the model first.
function(pemzo_llama_model_tests)
  set_tests_properties(${ARGN} PROPERTIES FIXTURES_REQUIRED LlamaModel)
endfunction()

# Tests that bound how late the main thread may be run alone, so that the
# other tests' load doesn't count against them.
function(pemzo_latency_tests)
  set_tests_properties(${ARGN} PROPERTIES RUN_SERIAL TRUE)
endfunction()
