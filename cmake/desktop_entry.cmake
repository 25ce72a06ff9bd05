# Runs when the program is installed (cmake --install), once the prefix it lands under is
# known: writes the desktop entry "<identifier>.desktop" into <prefix>/share/applications.
# Its Exec names the installed program with the URL the desktop opens it with (%u), and
# its MimeType makes the program the handler of "kelo-pair" links, which is how a package
# on Linux declares the scheme. Expects kelo_identifier and kelo_stage (a folder of the
# build to write the file in before it is installed).

# The desktop runs the entry from any folder, so the program is named by its absolute
# path: a prefix given relative to the folder the install runs in (`cmake --install build
# --prefix dist`) is made absolute against that folder, as the files are laid out there.
cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_PREFIX NORMALIZE OUTPUT_VARIABLE kelo_prefix)
cmake_path(APPEND kelo_prefix "Kelowyn.app" "kelowyn" OUTPUT_VARIABLE argument)
# The rules of the Exec key: a literal percent sign is doubled; an argument holding a
# reserved character is quoted, with the quote, backtick, dollar sign and backslash
# escaped inside the quotes by a backslash.
string(REPLACE "%" "%%" argument "${argument}")
if(argument MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`]")
  string(REPLACE "\\" "\\\\" argument "${argument}")
  string(REPLACE "\"" "\\\"" argument "${argument}")
  string(REPLACE "`" "\\`" argument "${argument}")
  string(REPLACE "$" "\\$" argument "${argument}")
  set(argument "\"${argument}\"")
endif()
# Then the key's value is a string like any other, with its own escapes on top.
string(REPLACE "\\" "\\\\" argument "${argument}")
string(REPLACE "\n" "\\n" argument "${argument}")
string(REPLACE "\t" "\\t" argument "${argument}")
string(REPLACE "\r" "\\r" argument "${argument}")

file(WRITE "${kelo_stage}/${kelo_identifier}.desktop" "[Desktop Entry]
Type=Application
Version=1.4
Name=Kelowyn
Comment=AI agent platform
Exec=${argument} %u
Icon=${kelo_identifier}
Terminal=false
Categories=Utility;
MimeType=x-scheme-handler/kelo-pair;
")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE
     FILES "${kelo_stage}/${kelo_identifier}.desktop")
