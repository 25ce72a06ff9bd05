# Text files compiled into the program, such as the JavaScript sources that the host
# injects into web pages. The sources stay ordinary files beside the code that uses them,
# so that they can be read, linted and tested as they are.
#
# kelo_embed_text(<out_var> NAMESPACE <ns> NAME <identifier> FILE <path>)
#   Generates, at build time, a C++ source that defines
#     extern const std::string_view <ns>::<identifier>;
#   holding the file's bytes exactly, and sets <out_var> to that source's path, to be
#   listed among a module's sources. The user declares the same name itself. The source is
#   generated again whenever the file changes.
#
# Run as a script (cmake -P this file) with INPUT, OUTPUT, NAMESPACE and NAME set, it
# writes the source.

if(CMAKE_SCRIPT_MODE_FILE)
  # Bytes as hexadecimal escapes in a character array, so that no content of the file
  # (quotes, backslashes, a raw string's delimiter) can end the literal early.
  file(READ "${INPUT}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  # One line of the array per line of the file keeps the generated source readable.
  string(REPLACE "'\\x0a'," "'\\x0a',\n" bytes "${bytes}")
  file(WRITE "${OUTPUT}"
    "// Generated at build time from ${INPUT}; edit that file instead.\n"
    "#include <string_view>\n\n"
    "namespace ${NAMESPACE} {\n\n"
    "namespace {\n"
    "constexpr char bytes_of_${NAME}[${size} + 1] = {\n${bytes}0};\n"
    "}  // namespace\n\n"
    "extern const std::string_view ${NAME};\n"
    "const std::string_view ${NAME}(bytes_of_${NAME}, ${size});\n\n"
    "}  // namespace ${NAMESPACE}\n")
  return()
endif()

set(KELO_EMBED_TEXT_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(kelo_embed_text out_var)
  cmake_parse_arguments(E "" "NAMESPACE;NAME;FILE" "" ${ARGN})
  string(REPLACE "::" "_" prefix "${E_NAMESPACE}")
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded_${prefix}_${E_NAME}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${E_FILE} -DOUTPUT=${output} -DNAMESPACE=${E_NAMESPACE} -DNAME=${E_NAME}
            -P ${KELO_EMBED_TEXT_SCRIPT}
    DEPENDS ${E_FILE} ${KELO_EMBED_TEXT_SCRIPT}
    COMMENT "Embedding ${E_FILE}"
    VERBATIM)
  set(${out_var} ${output} PARENT_SCOPE)
endfunction()
