# Turns a file into a C++ source that defines the file's bytes as a constant,
# so that nothing is read from disk at run time.
set(QEL_EMBEDDED_DATA_SOURCES "")

function(qel_embed_binary file symbol)
  set(out ${CMAKE_BINARY_DIR}/generated/${symbol}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DSYMBOL=${symbol} -P ${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake
    DEPENDS ${file} ${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake
    VERBATIM)
  set(QEL_EMBEDDED_DATA_SOURCES ${QEL_EMBEDDED_DATA_SOURCES} ${out} PARENT_SCOPE)
endfunction()

function(qel_embed_text file symbol)
  qel_embed_binary(${file} ${symbol})
  set(QEL_EMBEDDED_DATA_SOURCES ${QEL_EMBEDDED_DATA_SOURCES} PARENT_SCOPE)
endfunction()
