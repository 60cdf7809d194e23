# Installs a program's desktop entry naming the executable where this install puts it: the
# prefix is known only now (`cmake --install --prefix`, CPack). Set by the caller: program,
# template, work_dir.
get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(executable "${prefix}/${program}/${program}")
# Desktop entries escape these in a quoted Exec path twice over; a prefix holding one of them
# is refused rather than written in a form no launcher reads back the same.
if(executable MATCHES "[\"`$\\%\n]")
    message(FATAL_ERROR "Cannot write a desktop entry for ${executable}: choose an install "
                        "prefix without \", `, $, \\, % or a line break in it.")
endif()
set(exec "\"${executable}\"")
configure_file("${template}" "${work_dir}/${program}.desktop" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE
     FILES "${work_dir}/${program}.desktop")
