# The local model's server, llama.cpp's llama-server, which scripts/setup
# builds from source in third_party/llama.cpp. The program finds it in
# Helpers/llama beside itself; the tests' tiny model is written with the
# source's gguf-py.
set(PEMZO_LLAMA_DIR ${CMAKE_SOURCE_DIR}/third_party/llama.cpp)
set(PEMZO_LLAMA_SERVER ${PEMZO_LLAMA_DIR}/build/bin/llama-server)

# Makes target <name> copy the server into <folder>/Helpers/llama.
function(pemzo_llama_server name folder)
  if(NOT EXISTS ${PEMZO_LLAMA_SERVER})
    message(WARNING "${PEMZO_LLAMA_SERVER} is missing (run scripts/setup); polishing on this computer will report its engine missing")
    add_custom_target(${name})
    return()
  endif()
  set(target ${folder}/Helpers/llama/llama-server)
  add_custom_command(OUTPUT ${target}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}/Helpers/llama
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PEMZO_LLAMA_SERVER} ${target}
    DEPENDS ${PEMZO_LLAMA_SERVER} VERBATIM)
  add_custom_target(${name} DEPENDS ${target})
endfunction()
