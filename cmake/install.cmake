# Installing: the program, its manual page, and under share/doc/ringbak the
# README and the example BBS folder's own files (scripts/examples list: what
# git tracks, never what a run left there). make install and make uninstall
# go through scripts/install; make deb packs the same files with CPack.
include(GNUInstallDirs)

option(RINGBAK_PACKAGE "Lay the files out for the Debian package (make deb)" OFF)
set(RINGBAK_MAINTAINER "Ringbak developers <dev@ringbak.invalid>" CACHE STRING
    "Maintainer named in the Debian package")

set(ringbak_man1 ${CMAKE_INSTALL_MANDIR}/man1)
set(ringbak_examples ${CMAKE_INSTALL_DOCDIR}/examples)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The example files; a file coming or going in the folder configures again.
file(GLOB_RECURSE ringbak_example_present CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/examples/bbs/*)
execute_process(COMMAND sh ${CMAKE_SOURCE_DIR}/scripts/examples list
                OUTPUT_VARIABLE ringbak_example_files OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE ringbak_examples_listed)
if(NOT ringbak_examples_listed EQUAL 0 OR ringbak_example_files STREQUAL "")
  message(FATAL_ERROR "scripts/examples list found no example files")
endif()
string(REPLACE "\n" ";" ringbak_example_files "${ringbak_example_files}")

# Every folder the install puts files in, so that the record can note the
# ones it had to make.
set(ringbak_dest_dirs ${CMAKE_INSTALL_BINDIR} ${ringbak_man1} ${CMAKE_INSTALL_DOCDIR}
    ${ringbak_examples}/bbs)
foreach(f IN LISTS ringbak_example_files)
  get_filename_component(d ${f} DIRECTORY)
  if(d)
    list(APPEND ringbak_dest_dirs ${ringbak_examples}/bbs/${d})
  endif()
endforeach()
list(REMOVE_DUPLICATES ringbak_dest_dirs)

if(NOT RINGBAK_PACKAGE)
  install(CODE "set(ringbak_record_default \"${CMAKE_BINARY_DIR}/install_record.txt\")
set(ringbak_dest_dirs \"${ringbak_dest_dirs}\")
include(\"${CMAKE_SOURCE_DIR}/cmake/install_record.cmake\")
ringbak_note_new_dirs()")
endif()

install(TARGETS ringbak RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
foreach(f IN LISTS ringbak_example_files)
  get_filename_component(d ${f} DIRECTORY)
  install(FILES examples/bbs/${f} DESTINATION ${ringbak_examples}/bbs/${d})
endforeach()

if(RINGBAK_PACKAGE)
  # Debian wants manual pages and the changelog compressed, and a copyright
  # file beside the documentation.
  file(STRINGS packaging/changelog top LIMIT_COUNT 1)
  if(NOT top MATCHES "^ringbak \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/changelog starts with '${top}', not version ${PROJECT_VERSION}")
  endif()
  find_program(GZIP gzip REQUIRED)
  foreach(f doc/ringbak.1 packaging/changelog)
    get_filename_component(name ${f} NAME)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${name}.gz
                       COMMAND ${GZIP} -9nc ${CMAKE_SOURCE_DIR}/${f} > ${CMAKE_BINARY_DIR}/${name}.gz
                       DEPENDS ${CMAKE_SOURCE_DIR}/${f} VERBATIM)
    list(APPEND ringbak_gz ${CMAKE_BINARY_DIR}/${name}.gz)
  endforeach()
  add_custom_target(ringbak_compressed_docs ALL DEPENDS ${ringbak_gz})
  install(FILES ${CMAKE_BINARY_DIR}/ringbak.1.gz DESTINATION ${ringbak_man1})
  install(FILES ${CMAKE_BINARY_DIR}/changelog.gz packaging/copyright
          DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # The package's program is built as Debian builds its own.
  target_compile_options(ringbak PRIVATE -fstack-protector-strong -D_FORTIFY_SOURCE=2)
  target_link_options(ringbak PRIVATE -Wl,-z,relro -Wl,-z,now)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME ringbak)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_CONTACT ${RINGBAK_MAINTAINER})
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "callback-verification door for dial-up BBSes")
  string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Ringbak is a door that a dial-up bulletin board system runs while a caller\n"
    "is on line through a Hayes modem. It checks whether the caller may use it,\n"
    "asks whether to call back, takes a telephone number, hangs up, dials the\n"
    "number, waits for the carrier, asks the door's password again and returns\n"
    "to the BBS with an exit status the BBS can act on.\n"
    "\n"
    "The sysop watches a status bar on the local console and can chat with the\n"
    "caller, open a shell, change the caller's time or send the caller back at\n"
    "any moment. The modem is a serial device, the tty the BBS started the door\n"
    "on (as under mgetty) or an RFC 2217 network serial port such as ser2net\n"
    "serves; a simulated modem and caller show the whole callback without one.")
  set(CPACK_DEBIAN_PACKAGE_SECTION comm)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
      GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  include(CPack)
else()
  install(FILES doc/ringbak.1 DESTINATION ${ringbak_man1})
  install(CODE "ringbak_write_record()")
endif()

if(RINGBAK_TESTS AND NOT RINGBAK_FUZZ)
  add_test(NAME Install.IntoDestdirAndOutAgain
           COMMAND sh ${CMAKE_SOURCE_DIR}/tests/install/install_test.sh ${CMAKE_SOURCE_DIR}
                   ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
  # Its door's closing pause alone is three seconds: among the first to start.
  set_tests_properties(Install.IntoDestdirAndOutAgain PROPERTIES RESOURCE_GROUPS heavy:1 COST 3)
  add_test(NAME Install.ManPageRendersWithoutWarnings
           COMMAND sh ${CMAKE_SOURCE_DIR}/tests/install/man_page_test.sh
                   ${CMAKE_SOURCE_DIR}/doc/ringbak.1 $<TARGET_FILE:ringbak>)
endif()
